#include "platform/send_queue.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kInitialSendBuffer = 64 * 1024;

// A send of this size or more fills whole segments by itself, and corking it cost
// throughput: 1 GiB on loopback in 64 KiB blocks went at 0.74 to 0.84 of curl's rate
// corked and at 1.03 uncorked. Only smaller sends are corked.
constexpr int kCorkedSendLimit = 16 * 1024;

}  // namespace

void TSendQueue::reset() {
    FFd = -1;
    FHead = FTail = 0;
    FDataSentDue = false;
    FDataSentTimer.stop();
    FInDataSentBurst = false;
    FCorked = false;
}

void TSendQueue::append(const char* data, std::size_t len) {
    if (FTail + len > FBuf.size()) {
        const std::size_t used = FTail - FHead;
        if (FHead > 0) {
            std::memmove(FBuf.data(), FBuf.data() + FHead, used);
            FHead = 0;
            FTail = used;
        }
        if (FTail + len > FBuf.size())
            FBuf.resize(std::max({FBuf.size() * 2, FTail + len, kInitialSendBuffer}));
    }
    std::memcpy(FBuf.data() + FTail, data, len);
    FTail += len;
}

void TSendQueue::noteSentWhole() {
    FDataSentDue = true;
    if (!FDataSentTimer.isActive()) FDataSentTimer.start(0, Qt::PreciseTimer, FTimerReceiver);
}

void TSendQueue::noteDrained() {
    FHead = FTail = 0;
    FDataSentDue = false;
    setCorked(false);  // the stream waited for the peer; nothing is held back meanwhile
}

void TSendQueue::corkForSend(int len) {
    setCorked(FInDataSentBurst && len < kCorkedSendLimit);
}

// A handler that answers each data-sent with its next block streams small sends, and
// on loopback every send would otherwise be its own segment, transmitted, received and
// acknowledged inside the send call. While such a stream goes on, the kernel is told to
// fill whole segments (TCP_CORK); each Send still hands its bytes to the kernel before
// it returns and data-sent still follows each one. The cork comes off, which sends what
// it held, as soon as the stream stops: when a handler returns without sending, at a
// turn of the loop with nothing due, on Pause, before a Send from anywhere else, when a
// backlog of queued bytes has drained, on a half-close and with the handle. So the
// kernel holds bytes only while the next Send is at most a turn of the loop away.
void TSendQueue::setCorked(bool on) {
    if (FCorked == on || FFd < 0) return;
    const int value = on ? 1 : 0;
    if (::setsockopt(FFd, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0) FCorked = on;
}

}  // namespace platform
