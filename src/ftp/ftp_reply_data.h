#pragma once
// Reading the answers of single FTP commands (RFC 3659 MDTM time).

#include <QString>

#include "ftp/ftp_types.h"

namespace ftp {

// YYYYMMDDHHMMSS[.sss] as a date-time: 0 when the text is shorter than 14 characters or
// its month or day is out of range, -1 when the date or time does not exist.
TDateTime mdtmToDateTime(const QString& text);

}  // namespace ftp
