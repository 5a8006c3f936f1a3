#pragma once
// TSessionClient: the batch's FTP client, with a way to run a request without blocking.
// The blocking calls of TFtpClient run the event loop until their own request ends; two
// of them cannot wait at once, because the second would run inside the first one's wait.
// Several sessions therefore start their requests with Begin and are looked at with Poll
// after each turn of the one event loop: every session's events run in that loop, and
// the job chains each session's next request from its result. Poll keeps the limits of
// the blocking wait exactly (15 s without progress, 5 minutes for the final reply after
// an upload's last byte), and names a limit that ran out in TimeLimitText as the blocking
// call does.

#include "ftp/ftp_sync_client.h"

namespace job {

class TSessionClient : public ftp::TFtpClient {
  public:
    enum class Outcome { Running, Succeeded, Failed };

    // Starts the request; its result comes from Poll.
    void Begin(TFtpRequestProc request);
    // Where the request begun last stands. A time limit that ran out aborts it, as the
    // blocking wait does, and makes it a failure.
    Outcome Poll();
    // A request is begun and Poll has not yet said how it ended.
    bool Busy() const { return FBusy; }

  private:
    bool FBusy = false;
    bool FStartFailed = false;
};

}  // namespace job
