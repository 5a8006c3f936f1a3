#pragma once
// The AUTH mechanisms a server announces in its EHLO reply (RFC 4954 3), in both the
// standard "250-AUTH LOGIN PLAIN" form and the older "250-AUTH=LOGIN PLAIN" form, and
// the choice of the strongest one.

#include <QString>
#include <QStringList>

#include "smtp/smtp_types.h"

namespace smtp {

// Adds the mechanism names of one EHLO reply line to `mechanisms` (upper case, each
// once); other lines add nothing.
void ParseAuthLine(const QString& line, QStringList& mechanisms);

// The strongest announced mechanism, in the order CRAM-SHA1, CRAM-MD5, LOGIN, PLAIN;
// CRAM-MD5 when none of them was announced.
TSmtpAuthType AutoSelectMechanism(const QStringList& mechanisms);

}  // namespace smtp
