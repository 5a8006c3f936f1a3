#pragma once
// What a server announces in its EHLO reply: the AUTH mechanisms (RFC 4954 3), in both
// the standard "250-AUTH LOGIN PLAIN" form and the older "250-AUTH=LOGIN PLAIN" form,
// with the choice of the strongest one; and the other extensions by their keyword (RFC
// 5321 4.1.1.1), such as 8BITMIME.

#include <QString>
#include <QStringList>

#include "smtp/smtp_types.h"

namespace smtp {

// Adds the mechanism names of one EHLO reply line to `mechanisms` (upper case, each
// once); other lines add nothing.
void ParseAuthLine(const QString& line, QStringList& mechanisms);

// True when one EHLO reply line ("250-8BITMIME", "250 8BITMIME") announces the extension
// of that keyword, compared without case; its parameters do not matter.
bool AnnouncesExtension(const QString& line, const QString& keyword);

// The strongest announced mechanism, in the order CRAM-SHA1, CRAM-MD5, LOGIN, PLAIN;
// CRAM-MD5 when none of them was announced.
TSmtpAuthType AutoSelectMechanism(const QStringList& mechanisms);

}  // namespace smtp
