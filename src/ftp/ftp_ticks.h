#pragma once
// Deadlines on the 32-bit millisecond tick. The tick wraps after about 49.7 days, so a
// deadline is compared by the signed distance between the two ticks, which stays right
// across the wrap as long as the two are less than 24.8 days apart.

#include <cstdint>

namespace ftp {

constexpr std::uint32_t tickAfter(std::uint32_t now, std::int64_t ms) {
    return static_cast<std::uint32_t>(now + static_cast<std::uint32_t>(ms));
}

// True once `now` lies beyond `deadline`.
constexpr bool tickPast(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

}  // namespace ftp
