// A SOCKS server's replies, as any server might send them, fed to the client's
// negotiation in reads of varying size. The first input byte picks the level, the
// target form and the authentication offer; the next bytes give the read sizes. A read
// may hold more than the current step needs: the negotiation takes what it needs for
// its steps, never more.
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/socket_errors.h"
#include "platform/socks_negotiation.h"

using platform::TSocksLevel;
using platform::TSocksNegotiation;
using Status = TSocksNegotiation::Status;

namespace {

// Method reply, authentication reply, and the longest connect reply.
constexpr int kMostReplyBytes = 2 + 2 + 4 + 1 + platform::kSocksFieldMax + 2;
constexpr int kReadSizes = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 + kReadSizes) return 0;
    const std::uint8_t mode = data[0];
    platform::TSocksRequest request;
    const int level = mode & 0x03;  // 0: SOCKS 4, 1: 4A, 2 and 3: 5
    request.level = level == 0 ? TSocksLevel::V4 : level == 1 ? TSocksLevel::V4A : TSocksLevel::V5;
    request.targetIsIp = (mode & 0x04) != 0;
    request.targetAddress = QHostAddress(0x7F000001u);
    request.targetHost = request.targetIsIp ? QByteArray("127.0.0.1") : QByteArray("example");
    request.targetPort = 2121;
    request.userPass = (mode & 0x08) != 0;
    request.user = "user";
    request.password = "password";
    FUZZ_CHECK(platform::socksRequestError(request) == 0);

    TSocksNegotiation n(request);
    FUZZ_CHECK(!n.start().isEmpty());
    const std::uint8_t* readSizes = data + 1;
    const char* replies = reinterpret_cast<const char*>(data + 1 + kReadSizes);
    const int total = static_cast<int>(size - 1 - kReadSizes);
    int offered = 0;
    int taken = 0;
    for (int read = 0; offered < total; ++read) {
        const Status before = n.status();
        const int wanted = n.wanted();
        FUZZ_CHECK((before == Status::Running) == (wanted > 0));
        FUZZ_CHECK(wanted <= kMostReplyBytes);
        // Reads of 1 to 256 bytes, as a socket might deliver them.
        const int chunk = std::min(total - offered, 1 + readSizes[read % kReadSizes]);
        QByteArray sent;
        const int got = n.feed(replies + offered, chunk, sent);
        FUZZ_CHECK(got >= 0 && got <= chunk);
        FUZZ_CHECK(sent.size() <= 3 + 2 * (1 + platform::kSocksFieldMax) + 4);
        if (before != Status::Running) FUZZ_CHECK(got == 0 && n.status() == before);
        taken += got;
        offered += chunk;
    }
    FUZZ_CHECK(taken <= kMostReplyBytes);
    if (n.status() == Status::Running) n.peerClosed();
    FUZZ_CHECK(n.status() != Status::Running);
    FUZZ_CHECK((n.status() == Status::Failed) == (n.error() != 0));
    return 0;
}
