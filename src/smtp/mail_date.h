#pragma once
// The Date and Message-ID texts of a message (RFC 5322 3.3 and 3.6.4). The moment and
// the zone are parameters, so the texts can be checked for any zone.

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

namespace smtp {

// "-hhmm" / "+hhmm" from the zone bias (UTC minus local time, in minutes): west of UTC
// is "-", east "+", and UTC itself "+0000". No zone known gives "-0000" (RFC 5322 3.3).
QString ZoneOffsetText(std::optional<int> biasMinutes);

// "ddd, d mmm yyyy hh:mm:ss" with English day and month names, then a space and the
// zone text: "Tue, 5 Mar 2024 14:07:09 +0100". localTime's date and clock fields are
// taken as they are.
QString FormatMailDate(const QDateTime& localTime, std::optional<int> biasMinutes);

// The random part of a Message-ID: four numbers from 0 to kMessageIdRandomMax.
constexpr int kMessageIdRandomMax = 32766;
using MessageIdRandoms = std::array<int, 4>;

// "yyyymmddhhnnsszzz" of the UTC time (local time plus the bias), ".", the four numbers
// as four upper-case hexadecimal digits each, "@" and the host name.
QString MakeMessageId(const QDateTime& localTime, std::optional<int> biasMinutes,
                      const MessageIdRandoms& randoms, const QString& hostName);

}  // namespace smtp
