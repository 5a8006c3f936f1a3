#pragma once
// The statistics line that closes a transfer: bytes moved and the time taken, with a
// rate once the transfer took 5 seconds or more.

#include <QString>
#include <cstdint>

namespace ftp {

// Below this many milliseconds the duration is shown in milliseconds and without rate.
constexpr std::int32_t kStatisticsSecondsFrom = 5000;

// "N bytes received/sent in D milliseconds", or "... in S seconds (R Bytes/sec)". The
// duration is endTick - startTick on the wrapping 32-bit tick, read as signed.
QString transferStatisticsText(std::int64_t byteCount, std::uint32_t startTick,
                               std::uint32_t endTick);

// Bytes per second in 32 bits: large counts are divided first so the product stays in
// range, small ones multiplied first so they keep their precision.
std::int32_t transferRate(std::int64_t byteCount, std::int32_t durationMs);

}  // namespace ftp
