#include "job/session_client.h"

#include "ftp/ftp_reply_codes.h"
#include "ftp/ftp_ticks.h"
#include "platform/event_loop.h"

namespace job {

namespace {
constexpr std::int64_t kMsPerSecond = 1000;
}

void TSessionClient::Begin(TFtpRequestProc request) {
    FUsageErrorSeen = false;
    FTimeLimitText.clear();
    FLastCommand.clear();
    FAwaitingFinalReply = false;
    FStartFailed = false;
    FBusy = true;
    try {
        (this->*request)();
    } catch (...) {
        // A handler that raised, a socket that could not be made: the request failed.
        FStartFailed = true;
    }
    FWaitDeadline = ftp::tickAfter(platform::tickCount(), FTimeout * kMsPerSecond);
}

TSessionClient::Outcome TSessionClient::Poll() {
    if (!FBusy) return FResultCode == 0 ? Outcome::Succeeded : Outcome::Failed;
    const auto failed = [this] {
        FBusy = false;
        return Outcome::Failed;
    };
    if (FStartFailed) return failed();
    if (FUsageErrorSeen) {
        StopAfterUsageError();
        return failed();
    }
    // Between two steps of a sequence the state passes through fssStepReady while the
    // request still runs; only fssReady is its end.
    if (FSessionState == ftp::fssReady) {
        FBusy = false;
        return FResultCode == 0 ? Outcome::Succeeded : Outcome::Failed;
    }
    if (FTimeout <= 0) return Outcome::Running;
    if (!FAwaitingFinalReply && UploadDataSent()) {
        FAwaitingFinalReply = true;
        const std::int64_t seconds = std::max(FFinalReplyTimeout, FTimeout);
        FWaitDeadline = ftp::tickAfter(platform::tickCount(), seconds * kMsPerSecond);
    }
    if (!ftp::tickPast(platform::tickCount(), FWaitDeadline)) return Outcome::Running;
    FTimeLimitText = ExpiredWaitText();
    Abort();
    FErrorMessage = QStringLiteral("426 Timeout");
    FReplyCode = ftp::reply::kTransferAborted;
    return failed();
}

}  // namespace job
