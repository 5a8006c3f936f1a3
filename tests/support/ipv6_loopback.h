#pragma once
// Whether this machine has the IPv6 loopback (::1): a test of IPv6 skips without it.
//
//   if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

constexpr const char* kNoIPv6Loopback =
    "this machine has no IPv6 loopback (::1): the IPv6 test is skipped";

inline bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

}  // namespace testsupport
