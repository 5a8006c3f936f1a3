#pragma once
// Bandwidth control of a data transfer. Bytes are counted as they are handed to the
// data socket; once the count passes one allowance the socket is paused, and the next
// sampling tick deducts one allowance and resumes it. A tick that finds the socket
// running deducts nothing, so the count only falls while sending is held back.

#include <cstdint>

namespace ftp {

struct TBandwidthMeter {
    std::int64_t Count = 0;      // bytes counted since the last deduction
    std::int64_t Allowance = 0;  // bytes allowed per sampling period
    bool Paused = false;         // the data socket is held back

    // limit: bytes per second; samplingMs: length of one period.
    void start(std::int32_t limit, std::int32_t samplingMs);

    // Count n bytes handed to the socket; true when the socket must be paused now
    // (only when the control is on).
    bool countBlock(int n, bool controlOn);

    // A sampling tick; true when the socket must be resumed now.
    bool tick();
};

}  // namespace ftp
