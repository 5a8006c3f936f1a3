// Storing a local file on the server: STOR and APPE (RFC 959, section 4.1.3) over the
// data connection, one block of SendBlockSize bytes per data-sent event, the end of the
// data signalled by a half-close, and the two ends of a transfer (the 226 reply and the
// data connection's close) awaited in either order. An upload cut off before its end resets the
// data connection: an orderly close would tell the server the file is complete.
#include <QBuffer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ftp/ftp_client.h"
#include "ftp/ftp_compression.h"
#include "ftp/ftp_data_address.h"
#include "ftp/ftp_reply_codes.h"
#include "ftp/ftp_ticks.h"
#include "platform/event_loop.h"
#include "platform/reply_lines.h"
#include "platform/socket_errors.h"

namespace ftp {

namespace {

constexpr int kDiscardBufferSize = 2048;
constexpr int kMsPerSecond = 1000;
constexpr int kShutDownSending = 1;

// What STOR and APPE arm: the go-ahead first, then the final reply.
constexpr std::initializer_list<int> kStorePreliminaryCodes = {reply::kFileStatusOkay,
                                                               reply::kDataConnectionAlreadyOpen};
constexpr std::initializer_list<int> kStoreFinalCodes = {reply::kClosingDataConnection,
                                                         reply::kFileActionOkay};

// A failed read of the local file; failure texts name it "EReadError".
class EReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

QString classNameOf(const std::exception& e) {
    if (dynamic_cast<const EReadError*>(&e)) return QStringLiteral("EReadError");
    return QString::fromLatin1(exceptionClassName(e));
}

}  // namespace

// ---- the block ----

void TCustomFtpCli::SetSendBlockSize(std::int32_t v) {
    FSendBlockSize = std::clamp<std::int32_t>(v, 1, kMaxSendBlockSize);
}

int TCustomFtpCli::UploadBlockSize() const {
    if (FSendBlockSize <= kSendBlockSize || !FOptions.contains(ftpBandwidthControl))
        return FSendBlockSize;
    // The meter pauses only once a block has taken the count past the allowance, so a
    // period may let through one block more than its allowance: a larger block must not
    // add more to that than the component's own block does.
    TBandwidthMeter meter;
    meter.start(FBandwidthLimit, FBandwidthSampling);
    return static_cast<int>(
        std::clamp<std::int64_t>(meter.Allowance, kSendBlockSize, FSendBlockSize));
}

// ---- the upload steps ----

void TCustomFtpCli::StorStep() {
    StartSendStep(ftpPutAsync);
}

void TCustomFtpCli::AppeStep() {
    StartSendStep(ftpAppendAsync);
}

void TCustomFtpCli::StartSendStep(TFtpRequest rqType) {
    FTransfer.append = rqType == ftpAppendAsync;
    // With STOR behind PASV the port step took the position already.
    if (!FTransfer.UploadPrepared()) {
        if (ClearHeldRestart()) return;
        TakeRestartPosition();
    }
    FCurrentRequest = rqType;
    // With STOR behind PASV the port step has prepared the upload already.
    if (FTransfer.TakePreparedUpload()) {
        FDoneReported = false;
        StartUploadConnection();
        return;
    }
    if (PrepareUpload()) StartUploadConnection();
}

bool TCustomFtpCli::PrepareUpload() {
    if (!FControlConnected) {
        RefuseUsage(QStringLiteral("STOR/APPE: not connected"));
        return false;
    }
    if (FLocalFileName.isEmpty()) {
        RefuseUsage(QStringLiteral("LocalFileName empty"));
        return false;
    }
    FTransfer.finalReplyIn = false;
    FDoneReported = false;
    FTransfer.direction = tdUpload;
    FTransfer.upload = upWaiting;
    FTransferStartTick = 0;
    FByteCount = 0;
    FDataSessionError = 0;
    FTransfer.uploadIncomplete.clear();
    FSendBuffer.resize(static_cast<std::size_t>(UploadBlockSize()));

    bool cancel = false;
    FireReadyToTransmit(cancel);
    if (cancel) {
        FailTransfer(reply::kTransferAborted,
                     QStringLiteral("426 Transmit cancelled by application"), fnShown);
        return false;
    }

    // When the server connected right after PORT, the accept runs inside the attach; a
    // failed accept ends the request there, and the SO_SNDBUF check may stop it with a
    // usage error. Either way nothing may be opened or sent after it.
    const TFtpSessionState stateBefore = FSessionState;
    const TFtpStep stepBefore = FCurrentStep;
    AttachIncomingHandler(
        [this](platform::TAsyncSocket* s, std::uint16_t e) { TransferSocketUploadIncoming(s, e); });
    if (FDoneReported || FSessionState != stateBefore || FCurrentStep != stepBefore) return false;

    try {
        CloseLocalFile();
        FLocalStream = std::make_unique<platform::TBufferedFileStream>(
            FLocalFileName, platform::fmOpenRead | FShareFlags, platform::kDefaultFileBufferSize);
        // The whole 64-bit offset: a file restarted beyond 2 GiB goes on where it stopped.
        const std::int64_t position = FResumeAt > 0 ? FLocalStream->Seek64(FResumeAt) : FResumeAt;
        if (position != FResumeAt) {
            FailTransfer(reply::kActionNotTaken,
                         QStringLiteral("Unable to set resume position in local file"));
            return false;
        }
    } catch (const std::exception& e) {
        FailTransfer(reply::kTransferAborted,
                     QStringLiteral("Unable to open local file ") + FLocalFileName +
                         QStringLiteral(": ") + QString::fromStdString(e.what()),
                     fnShown);
        return false;
    }

    // The size of the open's own look: a file that grows or shrinks from here is sent as
    // it is read, and a batch finds the change in the file's stamp after the upload.
    const std::int64_t remaining = FLocalStream->OpenedSize() - FLocalStream->Position();
    if (FActiveMode == tmDeflate) {
        try {
            FZBuffer = std::make_unique<QBuffer>();
            FZBuffer->open(QIODevice::ReadWrite);
            FZBufferRole = zbrUpload;
            deflateStream(*FLocalStream, *FZBuffer);
            FZBuffer->seek(0);
        } catch (const std::exception& e) {
            // A usage error for the application, and the request ends as a failed
            // transfer like any other: the text is its reason, the file is closed.
            const QString text =
                QStringLiteral("Failed to Compress Stream - ") + QString::fromStdString(e.what());
            RefuseUsage(text);
            FailTransfer(reply::kTransferAborted, text);
            return false;
        }
        FireDisplay(QStringLiteral("! Upload Size, Compressed %1 bytes, Uncompressed %2 bytes")
                        .arg(FZBuffer->size())
                        .arg(remaining));
    } else {
        FireDisplay(QStringLiteral("! Upload Size ") + QString::number(remaining));
    }
    return true;
}

void TCustomFtpCli::StartUploadConnection() {
    if (FPassiveMode) {
        QString addr, port;
        if (!PassiveDataPeer(addr, port)) return;
        SetupPassiveUpload(port, addr);
        if (FTransfer.StoreWentAhead()) {
            // The STOR is out already: its replies may come before the connection is made.
            AwaitReply(&TCustomFtpCli::HandleStoreResult, kStoreFinalCodes, kStorePreliminaryCodes,
                       &TCustomFtpCli::HandleStoreReply);
        }
        ConnectDataSocket(reply::kTransferAborted);
        // Unless it went with PASV, STOR follows once the connection is made
        // (TransferSocketUploadConnected).
        return;
    }
    SendStoreCommand();
}

QString TCustomFtpCli::StoreCommandText() const {
    return (FTransfer.append ? QStringLiteral("APPE ") : QStringLiteral("STOR ")) + FHostFileName;
}

void TCustomFtpCli::SendStoreCommand() {
    FTransfer.ServerPositionTaken();  // STOR and APPE take the server's position
    StartCommand(FCurrentStep, StoreCommandText(), &TCustomFtpCli::HandleStoreResult,
                 kStoreFinalCodes, kStorePreliminaryCodes, &TCustomFtpCli::HandleStoreReply);
}

// ---- the replies to STOR/APPE ----

void TCustomFtpCli::HandleStoreReply() {
    UploadClearedByServer();
    NoteTransferCommandAnswered();
    if (FPassiveMode) {
        // A STOR sent behind PASV can be answered before the connection is made; the
        // connect handler then starts the blocks.
        if (FTransfer.upload == upSending) StartFirstBlock();
    } else if (FTransfer.upload == upSending && FTransferStartTick == 0 && FWindow) {
        // The server connected before it answered; start from the queue, not from
        // inside the reply handler.
        FWindow->post(StartSendMessage);
    }
}

void TCustomFtpCli::HandleStoreResult() {
    FTransfer.StoreReplyRead();
    if (FResultCode == 0) {
        FTransfer.finalReplyIn = true;
        Next3PutAsync();
        return;
    }
    FailTransferReply(trFinalReply);
}

// ---- sending ----

void TCustomFtpCli::StartFirstBlock() {
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Send first block"));
    FTransferSocket->OnDataSent = [this](platform::TAsyncSocket* s, std::uint16_t e) {
        DataSocketPutDataSent(s, e);
    };
    DataSocketPutDataSent(FTransferSocket.get(), 0);
}

void TCustomFtpCli::HandleStartSendMessage() {
    FTransferStartTick = platform::tickCount();
    DataSocketPutDataSent(FTransferSocket.get(), 0);
}

bool TCustomFtpCli::FireProgress() {
    bool abort = false;
    const std::int64_t count = FByteCount + FResumeAt;
    if (OnProgress) OnProgress(this, static_cast<std::int32_t>(count), abort);
    if (OnLargeProgress) OnLargeProgress(this, count, abort);
    if (abort) {
        FireDisplay(QStringLiteral("! Abort requested"));
        if (ReceiveStepRunning())
            NoteDownloadIncomplete(QStringLiteral("abort requested"));
        else
            NoteUploadIncomplete(QStringLiteral("abort requested"));
        FTransferSocket->Abort();
    }
    return !abort;
}

// One block per call: the next is read only when the socket reports, as a separate
// event, that everything handed to it has gone out. This is the per-block path of
// every upload, so it reads straight into the one send buffer and does nothing else.
void TCustomFtpCli::DataSocketPutDataSent(platform::TAsyncSocket*, std::uint16_t error) {
    if (!FLocalStream) return;
    // Once the end of the data is out, the last progress event (the whole count) has
    // been fired where the end was sent.
    if (FTransfer.upload == upDataEnded || FTransfer.upload == upClosed) return;
    if (!FireProgress()) return;
    if (!FLocalStream) return;  // the progress handler may have ended the transfer
    platform::TAsyncSocket& data = *FTransferSocket;
    if (error != 0) {
        FireDisplay(QStringLiteral("! Error #") + QString::number(error) +
                    QStringLiteral(" sending data"));
        NoteUploadIncomplete(QStringLiteral("error #") + QString::number(error) +
                             QStringLiteral(" sending data"));
        data.Abort();
        return;
    }
    // Over TLS the file's first byte waits for the data connection's handshake.
    if ((FTransfer.upload != upSending && FTransfer.upload != upDraining) || !DataChannelReady())
        return;

    try {
        const int block = static_cast<int>(FSendBuffer.size());
        const int n = FZBufferRole == zbrUpload
                          ? static_cast<int>(FZBuffer->read(FSendBuffer.data(), block))
                          : FLocalStream->Read(FSendBuffer.data(), block);
        if (TraceEnabled(platform::loProtSpecInfo))
            TraceLog(platform::loProtSpecInfo,
                     QStringLiteral("DataSocketPutDataSent ") + QString::number(n));
        if (n < 0) {
            const int err = errno;
            throw EReadError(QStringLiteral("Read error in \"%1\": %2")
                                 .arg(FLocalFileName, QString::fromLocal8Bit(std::strerror(err)))
                                 .toStdString());
        }
        if (n == 0) {
            if (data.BufferedByteCount() == 0) {
                // Everything went out: the end of the data is told now, not a turn later.
                FTransfer.upload = upDataEnded;
                SetUploadLinger(false);
                data.ShutDown(kShutDownSending);
                return;
            }
            FDrainDeadline = tickAfter(platform::tickCount(), FDrainTimeout * kMsPerSecond);
            FTransfer.upload = upDraining;
            if (FWindow) FWindow->post(DrainCheckMessage);
            return;
        }
        FByteCount += n;
        // A short read is the end of the file: its bytes may wait in the kernel for the
        // half-close that the next call makes, and leave with it in one segment. Under a
        // bandwidth limit the next call may be a sampling period away, so they go now.
        const bool endFollows = n < block && !FOptions.contains(ftpBandwidthControl);
        const int sent = endFollows ? data.SendBeforeEnd(FSendBuffer.data(), n)
                                    : data.Send(FSendBuffer.data(), n);
        if (sent < 0) {
            NoteUploadIncomplete(QStringLiteral("the data connection was lost while sending"));
            data.Abort();
            return;
        }
        if (FBandwidth.countBlock(n, FOptions.contains(ftpBandwidthControl))) data.Pause();
        if (endFollows && ReadReachedEndOfFile() && data.BufferedByteCount() == 0) {
            // The kernel holds the whole file: the end goes now, in the segment of the
            // last bytes, instead of after a data-sent turn and a read that finds nothing.
            // No data-sent event need follow (the server may close first), so the last
            // progress event, with the whole count, is fired here.
            FTransfer.upload = upDataEnded;
            SetUploadLinger(false);
            data.ShutDown(kShutDownSending);
            FireProgress();
        }
    } catch (const std::exception& e) {
        const QString className = classNameOf(e);
        FireDisplay(QStringLiteral("! Error reading file ") + className + QStringLiteral(": ") +
                    QString::fromStdString(e.what()));
        NoteUploadIncomplete(QStringLiteral("error reading file ") + className +
                             QStringLiteral(": ") + QString::fromStdString(e.what()));
        data.Abort();
    }
}

// A short read of the local file at or past the size it had when opened: the file ended
// there. (Earlier, it shrank or the read was cut, and the next read tells.) A file that
// grows afterwards is sent as it was at that read; the batch finds the change in the
// file's stamp, as it does for growth after any end of file. Compressed data is read
// from memory, where a short read is always the end.
bool TCustomFtpCli::ReadReachedEndOfFile() const {
    if (FZBufferRole == zbrUpload) return FZBuffer->atEnd();
    return FLocalStream && FLocalStream->Position() >= FLocalStream->OpenedSize();
}

void TCustomFtpCli::HandleDrainCheckMessage() {
    // A wait left in the queue by an upload that has ended meanwhile must not shut down
    // the next upload's connection.
    if (FTransfer.upload != upDraining) return;
    platform::TAsyncSocket& data = *FTransferSocket;
    const int unsent = data.BufferedByteCount();
    if (unsent > 0 && !tickPast(platform::tickCount(), FDrainDeadline)) {
        if (FCommandSocket->State() == platform::wsConnected &&
            data.State() == platform::wsConnected && FWindow)
            FWindow->post(DrainCheckMessage);
        else
            FTransfer.upload =
                upSending;  // the wait ends; the close or the next data-sent event tells
        return;
    }
    FTransfer.upload = upDataEnded;
    if (unsent > 0) {
        // The rest never went out: a half-close now would end a truncated file in order.
        NoteUploadIncomplete(QStringLiteral("%1 bytes still unsent after %2 seconds")
                                 .arg(unsent)
                                 .arg(FDrainTimeout));
        data.Abort();
        return;
    }
    // The file is whole from here: an end of this process may now end it in order.
    SetUploadLinger(false);
    data.ShutDown(kShutDownSending);
}

void TCustomFtpCli::TransferSocketDiscardData(platform::TAsyncSocket*, std::uint16_t) {
    char discard[kDiscardBufferSize];
    FTransferSocket->Receive(discard, kDiscardBufferSize);
}

// ---- the two ends of an upload ----

void TCustomFtpCli::TransferSocketUploadClosed(platform::TAsyncSocket*, std::uint16_t error) {
    DataConnectionClosed();
    // A connection that ends before the end of the data was sent cannot hold the file.
    if (FTransfer.upload != upDataEnded && FLocalStream)
        NoteUploadIncomplete(
            QStringLiteral("the data connection closed after %1 bytes").arg(FByteCount));
    // A reset (or another error) ends the connection even after the end of the data had
    // gone out: what the server had not read yet is lost, and a 226 that follows cannot
    // tell. The reason names it, so such a failure never reads as the server's 226 alone.
    if (error != 0)
        NoteUploadIncomplete(QStringLiteral("the data connection ended with error #%1 (%2) after "
                                            "%3 bytes")
                                 .arg(error)
                                 .arg(platform::WSocketErrorDesc(error))
                                 .arg(FByteCount));
    CloseLocalFile();
    FTransfer.upload = upClosed;
    FDataSessionError = error;
    Next3PutAsync();
}

void TCustomFtpCli::Next3PutAsync() {
    if (TraceEnabled(platform::loProtSpecDump))
        TraceLog(platform::loProtSpecDump, QStringLiteral("! Next3PutAsync"));
    if (!FTransfer.finalReplyIn || FTransfer.upload != upClosed) return;
    FinishTransfer();
}

void TCustomFtpCli::FinishTransfer() {
    // A request that has ended already (a QUIT's close reported it) takes no late end.
    if (FDoneReported) return;
    FResumeAt = 0;
    FResultCode = FDataSessionError;
    if (TransferIncomplete()) {
        FailIncompleteTransfer();
        return;
    }
    // A byte count and a time read like a success: a failed transfer shows none.
    if (FResultCode == 0) ShowTransferStatistics();
    ReportRequestDone(FResultCode);
}

void TCustomFtpCli::DataConnectionClosed() {
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Data Session closed"));
    if (FBandwidthTimer && FBandwidthTimer->isActive()) {
        FBandwidthTimer->stop();
        FBandwidth.Paused = true;
    }
}

void TCustomFtpCli::UploadConnectionOpened() {
    if (FTransfer.upload == upWaiting)
        FTransfer.upload = upConnected;
    else if (FTransfer.upload == upCleared)
        FTransfer.upload = upSending;
}

void TCustomFtpCli::UploadClearedByServer() {
    if (FTransfer.upload == upWaiting)
        FTransfer.upload = upCleared;
    else if (FTransfer.upload == upConnected)
        FTransfer.upload = upSending;
}

void TCustomFtpCli::NoteUploadIncomplete(const QString& reason) {
    if (FTransfer.uploadIncomplete.isEmpty()) FTransfer.uploadIncomplete = reason;
}

bool TCustomFtpCli::TransferIncomplete() const {
    return !FTransfer.Incomplete().isEmpty();
}

void TCustomFtpCli::FailIncompleteTransfer() {
    const bool download = FTransfer.direction == tdDownload;
    QString& reason = FTransfer.Incomplete();
    // The server's reply stays in ReplyLine and ReplyCode; the request fails because
    // the data cannot have arrived whole, whatever that reply said.
    FErrorMessage = QStringLiteral("426 ") +
                    (download ? QStringLiteral("Download") : QStringLiteral("Upload")) +
                    QStringLiteral(" incomplete: ") + reason;
    reason.clear();
    FResultCode = reply::kTransferAborted;
    ReportRequestDone(reply::kTransferAborted);
}

void TCustomFtpCli::FailTransferReply(TTransferReply which) {
    FTransfer.StoreReplyRead();  // a STOR that went ahead has had its reply
    KeepErrorMessage();
    FNext = nullptr;  // nothing more of this command is awaited
    CloseLocalFile();
    FTransferSocket->Close();
    FResumeAt = 0;
    FResultCode = FReplyCode;
    if (which == trFinalReply) {
        FireDisplay(FTransfer.direction == tdDownload ? QStringLiteral("! RETR/LIST/NLST Failed")
                                                      : QStringLiteral("! STOR Failed"));
        if (TransferIncomplete()) {
            FailIncompleteTransfer();
            return;
        }
    }
    ReportRequestDone(FResultCode);
}

void TCustomFtpCli::FailTransfer(int code, const QString& text, TFailureNotice notice) {
    NoteFailure(code, text);
    if (notice == fnShown) FireDisplay(QStringLiteral("! ") + FErrorMessage);
    CloseLocalFile();
    FTransferSocket->Close();
    ReportRequestDone(code);
}

// ---- the local file ----

void TCustomFtpCli::CloseLocalFile() {
    // A compressed download is inflated in one place, FinishLocalDownloadFile, when its
    // data connection has closed. Closed before that, the download fails and its part
    // file is discarded, so what was buffered is dropped unread.
    FZBuffer.reset();
    FZBufferRole = zbrNone;
    FLocalStream.reset();
}

}  // namespace ftp
