#pragma once
// The lines of FEAT (RFC 2389) and MLST (RFC 3659 section 7) replies as the client reads
// them, apart from the client so that they can be read from memory (tests, fuzzing).

#include <QString>
#include <optional>

#include "ftp/ftp_types.h"

namespace ftp {

// One line of a FEAT reply: the feature it announces, when it is one the client uses,
// goes into `features`; an "MLST" line's fact list (its characters 6 to 104, blanks and
// control characters trimmed) goes into `mlstFacts` when it has one.
void readFeatLine(const QString& line, TFtpFeatures& features, QString& mlstFacts);

// The fact line of an MLST reply: a line inside the 250 reply that begins with a space
// and holds more than the space and a few characters, trimmed; nothing otherwise.
std::optional<QString> mlstFactLine(const QString& line, int replyCode);

// Blanks and control characters (every character up to U+0020) removed at both ends.
QString trimControl(const QString& s);

}  // namespace ftp
