#include "job/ftp_job.h"

#include "platform/event_loop.h"

namespace job {

namespace {
constexpr std::int32_t kFtpTimeout = 15;  // seconds an FTP request may go without progress
constexpr std::int32_t kBandwidthLimit = 10000;
constexpr std::int32_t kBandwidthSampling = 1000;
// Nobody watches a batch's single blocks, and each block costs a send, a progress event
// and a turn of the event loop: on loopback 64 KiB blocks uploaded fastest (smaller
// ones spend the time per block, larger ones stop fitting in the processor's cache).
// Only the number of "Transferred" lines in the log changes with it.
constexpr std::int32_t kBatchSendBlockSize = 64 * 1024;
}  // namespace

TFtpJob::TFtpJob(TJobView& view) : FView(view) {
    ApplyFtpSettings();
    ApplySmtpSettings();
    AttachClientEvents();
}

// The clients may still say something while they close; by then nobody listens.
TFtpJob::~TFtpJob() {
    DetachClientEvents();
}

// The handled events, and no others: the FTP client's messages, errors and 64-bit
// progress count, and the SMTP client's completions.
void TFtpJob::AttachClientEvents() {
    ftpMain.OnDisplay = [this](ftp::TCustomFtpCli*, QString& msg) { HandleFtpDisplay(msg); };
    ftpMain.OnError = [this](ftp::TCustomFtpCli*, QString& msg) { HandleFtpError(msg); };
    ftpMain.OnLargeProgress = [this](ftp::TCustomFtpCli*, std::int64_t count, bool&) {
        HandleFtpProgress(count);
    };
    smtpMain.OnRequestDone = [this](smtp::TCustomSmtpClient*, smtp::TSmtpRequest rq,
                                    std::uint16_t code) { HandleSmtpRequestDone(rq, code); };
    smtpMain.OnCommand = [this](smtp::TCustomSmtpClient*, const QString& command) {
        HandleSmtpCommand(command);
    };
}

void TFtpJob::DetachClientEvents() {
    ftpMain.OnDisplay = nullptr;
    ftpMain.OnError = nullptr;
    ftpMain.OnLargeProgress = nullptr;
    smtpMain.OnRequestDone = nullptr;
    smtpMain.OnCommand = nullptr;
}

void TFtpJob::HandleFtpDisplay(const QString& Msg) {
    FView.AddLogLine(Msg);
}

// Errors go to the report only; the log list shows the conversation.
void TFtpJob::HandleFtpError(const QString& Msg) {
    FErrorLog << Msg;
    FCallError = Msg;
}

void TFtpJob::HandleFtpProgress(std::int64_t Count) {
    FView.ShowTransferProgress(Count);
    platform::processMessages();
}

// The fixed settings of the batch's FTP client. Binary matters: the job sends TYPE I
// before its uploads, so files arrive byte for byte whatever type the server starts in.
void TFtpJob::ApplyFtpSettings() {
    ApplyFixedFtpSettings(ftpMain);
}

void TFtpJob::ApplyFixedFtpSettings(ftp::TFtpClient& client) {
    client.SetTimeout(kFtpTimeout);
    client.SetMultiThreaded(false);
    client.SetPort(QStringLiteral("ftp"));
    client.SetDataPortRangeStart(0);
    client.SetDataPortRangeEnd(0);
    client.SetLocalAddr(QStringLiteral("0.0.0.0"));
    client.SetDisplayFileFlag(false);
    client.SetBinary(true);
    client.SetShareMode(ftp::ftpShareExclusive);
    client.SetOptions({ftp::ftpAcceptLF});
    client.SetConnectionType(ftp::ftpDirect);
    client.SetBandwidthLimit(kBandwidthLimit);
    client.SetBandwidthSampling(kBandwidthSampling);
    client.SetSendBlockSize(kBatchSendBlockSize);
    // A passive upload's STOR goes out with its PASV: one wait per file less, which is
    // most of what a batch of small files costs the client.
    client.SetStorBehindPasv(true);
}

// The fixed settings of the report's SMTP client: a plain-text message in ISO-8859-1.
void TFtpJob::ApplySmtpSettings() {
    smtpMain.Tag = 0;
    smtpMain.SetShareMode(smtp::smtpShareDenyWrite);
    smtpMain.LocalAddr = QStringLiteral("0.0.0.0");
    smtpMain.Port = QStringLiteral("smtp");
    smtpMain.AuthType = smtp::smtpAuthNone;
    smtpMain.ConfirmReceipt = false;
    smtpMain.HdrPriority = smtp::smtpPriorityNone;
    smtpMain.CharSet = QStringLiteral("iso-8859-1");
    smtpMain.SendMode = smtp::smtpToSocket;
    smtpMain.DefaultEncoding = smtp::smtpEnc7bit;
    smtpMain.Allow8bitChars = true;
    smtpMain.FoldHeaders = false;
    smtpMain.WrapMessageText = false;
    smtpMain.SetContentType(smtp::smtpPlainText);
    smtpMain.OwnHeaders = false;
}

}  // namespace job
