#pragma once
// TFtpClient: the FTP client with blocking calls. Each call starts one asynchronous
// request and keeps the thread's event loop running until the request has ended, so
// every event of the component (and of the application) runs inside the call. The wait
// has a time-out that every progress notification pushes back: a transfer that keeps
// moving never times out, a stalled one does. Only the final reply to an upload whose
// every byte went out gets a longer limit of its own: servers that scan, checksum or
// move a file before they answer take minutes where they are healthy. A limit that runs
// out is named in TimeLimitText, so the caller can say which wait ended and after what.

#include <cstdint>

#include "ftp/ftp_client.h"

namespace ftp {

constexpr std::int32_t kDefaultSyncTimeout = 15;  // seconds without progress
// Seconds the final reply to STOR (or APPE) may take after the upload's last byte.
constexpr std::int32_t kDefaultFinalReplyTimeout = 300;
constexpr int kWaitForInputMs = 1000;  // one pass of the wait, at most

class TFtpClient : public TCustomFtpCli {
  public:
    // An asynchronous request of the component, without arguments.
    using TFtpRequestProc = void (TCustomFtpCli::*)();

    TFtpClient();

    // Seconds a request may go without progress; 0 or less waits without limit.
    std::int32_t Timeout() const { return FTimeout; }
    void SetTimeout(std::int32_t v) { FTimeout = v; }
    // Seconds the final reply of an upload may take once its last byte is sent; it
    // applies only while Timeout is above 0, and never shortens the wait below Timeout.
    std::int32_t FinalReplyTimeout() const { return FFinalReplyTimeout; }
    void SetFinalReplyTimeout(std::int32_t v) { FFinalReplyTimeout = v; }
    // What the last call waited for when its time limit ran out ("No reply to STOR a.bin
    // within 300 s after its last byte", "No reply to CWD upload/ within 15 s"); empty
    // when it ended otherwise. Passwords are never part of it.
    const QString& TimeLimitText() const { return FTimeLimitText; }
    // With MultiThreaded the wait drives the loop through OnPumpMessages.
    bool MultiThreaded() const { return FMultiThreaded; }
    void SetMultiThreaded(bool v) { FMultiThreaded = v; }
    TNotifyEvent OnPumpMessages;

    // True when the request ended with code 0; false on failure, time-out, usage error or
    // exception. Nothing is thrown.
    bool Connect();
    bool Cwd();
    bool Put();
    bool Quit();
    // RETR into LocalFileName; LIST, NLST and MLSD into LocalFileName or, with
    // DisplayFileFlag, line by line through OnDisplayFile.
    bool Get();
    bool Dir();
    bool Ls();
    bool Mlsd();
    // The other single commands on the connected session; each reads the settings its
    // asynchronous request reads and leaves its result fields (RemoteSize, PathResult,
    // RemoteFileTime, ServerFeatures, ...). Rename is RNFR HostFileName, then RNTO
    // LocalFileName.
    bool Size();
    bool Mdtm();
    bool MdtmYY();
    bool Mfmt();
    bool Mlst();
    bool Md5();
    bool Feat();
    bool Mkd();
    bool Rmd();
    bool Dele();
    bool Rename();
    bool Pwd();
    bool CDup();
    bool Quote();
    bool Rest();
    bool ModeZ();
    bool Opts();
    // Restarted and whole-session transfers. RestGet sends REST (the local file's size,
    // or ResumeAt with ftpNoAutoResumeAt) and continues the local file from there;
    // RestartGet and RestartPut do the same inside a session of their own (connect,
    // log in, CWD, TYPE, transfer, QUIT), RestartPut from ResumeAt. Receive is that
    // session for a whole download; Directory (LIST) and List (NLST) for a listing.
    bool RestGet();
    bool RestartGet();
    bool RestartPut();
    bool Receive();
    bool Directory();
    bool List();

    virtual bool RunAndWait(TFtpRequestProc request);
    virtual bool AwaitRequestEnd();
    void PumpMessages();

    bool FireProgress() override;
    // Remembers the command for TimeLimitText, then sends it as the component does.
    void SendCommand(const QString& cmd) override;

  protected:
    // The text of TimeLimitText for a wait that ran out now.
    QString ExpiredWaitText() const;

    // A usage error reported through OnError ends the running call at once.
    void FireError(QString msg) override;
    // After such an error: a request still running is aborted, as on a time-out.
    void StopAfterUsageError();

    std::uint32_t FWaitDeadline = 0;
    std::int32_t FTimeout = kDefaultSyncTimeout;
    std::int32_t FFinalReplyTimeout = kDefaultFinalReplyTimeout;
    bool FAwaitingFinalReply = false;  // the running wait is the one after the last byte
    QString FLastCommand;              // the last command sent, a password left out
    QString FTimeLimitText;
    bool FMultiThreaded = false;
    bool FUsageErrorSeen = false;
};

}  // namespace ftp
