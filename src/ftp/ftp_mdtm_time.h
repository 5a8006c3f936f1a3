#pragma once
// The time format of MDTM and MFMT (RFC 3659 section 2.3): YYYYMMDDHHMMSS[.sss], read
// into and written from the component's date-time (days since 1899-12-30).

#include <QString>

#include "ftp/ftp_types.h"

namespace ftp {

// YYYYMMDDHHMMSS[.sss] as a date-time: 0 when the text is shorter than 14 characters, a
// field holds anything but digits, or the month or day is out of range; -1 when the date
// or time does not exist.
TDateTime mdtmToDateTime(const QString& text);

// The 14 digits "yyyymmddhhnnss" of a date-time, to the second (milliseconds rounded
// first, then dropped).
QString dateTimeToMdtm(TDateTime time);

}  // namespace ftp
