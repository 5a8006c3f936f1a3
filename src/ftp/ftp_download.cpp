// Receiving over the data connection (RFC 959, section 4.1.3): RETR stores a remote file
// in a local one, LIST and NLST fetch directory listings, MLSD the machine-readable one
// of RFC 3659 section 7. The command goes out at once in both modes; the data, the
// data connection's close and the final reply (226) then arrive in any order, and the
// transfer ends when both ends have come. A download that lost data on its way (a
// receive error, a write that failed, an abort, a reset) fails whatever the server
// said, and a download replaces the local file only once it succeeded (a resumed one
// appends to a copy of the local file's start).

#include <QBuffer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ftp/download_part_file.h"
#include "ftp/ftp_client.h"
#include "ftp/ftp_compression.h"
#include "ftp/ftp_data_address.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/reply_lines.h"
#include "platform/socket_errors.h"

namespace ftp {

namespace {

constexpr int kMinReceiveBlock = 4096;
constexpr int kShutDownBoth = 2;

QString receiveCommandFor(TFtpRequest rqType) {
    switch (rqType) {
        case ftpGetAsync:
            return QStringLiteral("RETR");
        case ftpDirAsync:
            return QStringLiteral("LIST");
        case ftpLsAsync:
            return QStringLiteral("NLST");
        case ftpMlsdAsync:
            return QStringLiteral("MLSD");
        default:
            return QString();
    }
}

QString systemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

// ---- the receive steps ----

void TCustomFtpCli::RetrStep() {
    if (ClearHeldRestart()) return;
    TakeRestartPosition();
    StartReceiveStep(ftpGetAsync);
}

void TCustomFtpCli::ListStep() {
    StartReceiveStep(ftpDirAsync);
}

void TCustomFtpCli::NlstStep() {
    StartReceiveStep(ftpLsAsync);
}

void TCustomFtpCli::MlsdStep() {
    StartReceiveStep(ftpMlsdAsync);
}

bool TCustomFtpCli::ReceiveStepRunning() const {
    return FCurrentStep == stepGet || FCurrentStep == stepDir || FCurrentStep == stepLs ||
           FCurrentStep == stepMlsd;
}

void TCustomFtpCli::StartReceiveStep(TFtpRequest rqType) {
    const QString command = receiveCommandFor(rqType);
    if (!FControlConnected) {
        RefuseUsage(command + QStringLiteral(": not connected"));
        return;
    }
    if (FLocalFileName.isEmpty() && !FDisplayFileFlag) {
        RefuseUsage(QStringLiteral("LocalFileName empty"));
        return;
    }
    if (!FInSequence) FCurrentRequest = rqType;
    FReceiveCommand = command;
    FTransfer.finalReplyIn = false;
    FTransfer.direction = tdDownload;
    FTransfer.download = dnWaiting;
    FDoneReported = false;
    FByteCount = 0;
    FDataSessionError = 0;
    FTransferStartTick = 0;
    FTransfer.downloadIncomplete.clear();
    FListingLines.reset();

    // With DisplayFileFlag the data is only shown, even when a LocalFileName is given.
    if (!FDisplayFileFlag && !OpenDownloadFile()) return;

    // When the server connected right after PORT, the accept runs inside the attach and
    // may end the request there.
    AttachIncomingHandler([this](platform::TAsyncSocket* s, std::uint16_t e) {
        TransferSocketDownloadIncoming(s, e);
    });
    if (FDoneReported) return;

    if (FPassiveMode) {
        QString addr, port;
        if (!PassiveDataPeer(addr, port)) return;
        SetupPassiveDownload(port, addr);
        if (!ConnectDataSocket(reply::kActionNotTaken)) return;
        // Unlike an upload, the command does not wait for the connection.
    }

    if (FReceiveCommand == QLatin1String("RETR")) FTransfer.ServerPositionTaken();  // RETR takes it
    // 151 to 159 open the data connection too; 125 may answer a final reply as well.
    StartCommand(
        FCurrentStep,
        FHostFileName.isEmpty() ? FReceiveCommand
                                : FReceiveCommand + QLatin1Char(' ') + FHostFileName,
        &TCustomFtpCli::HandleReceiveResult,
        {reply::kDataConnectionAlreadyOpen, reply::kClosingDataConnection, reply::kFileActionOkay},
        {reply::kDataConnectionAlreadyOpen, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159},
        &TCustomFtpCli::HandleReceiveReply);
}

bool TCustomFtpCli::OpenDownloadFile() {
    const auto refuse = [this](const QString& line) {
        FailTransfer(reply::kActionNotTaken, line);
        return false;
    };
    CloseLocalFile();
    DiscardPartFile();  // one left by a request that stopped in a usage error
    try {
        // The existing file must be one this download may replace (writable, not held by
        // another process), as when it were written in place; it stays as it is until
        // the part file beside it has arrived whole.
        if (localFileExists(FLocalFileName)) {
            const platform::TBufferedFileStream probe(FLocalFileName,
                                                      platform::fmOpenWrite | FShareFlags, 1);
        }
        const QString part = partFileNameFor(FLocalFileName);
        if (const QString why = clearPartFile(part); !why.isEmpty())
            throw platform::EFOpenError(
                QStringLiteral("Cannot create file \"%1\". %2").arg(part, why).toStdString());
        // Only a file may be restarted; a listing is always fetched whole.
        const bool restart = FResumeAt > 0 && FReceiveCommand == QLatin1String("RETR");
        if (restart) {
            // The server sends from the offset on: what comes before it is the local
            // file's, and a file that does not reach it has a gap nothing would fill.
            const std::int64_t have = localFileSize(FLocalFileName);
            if (have < FResumeAt)
                return refuse(QStringLiteral("Unable to set resume position in local file: "
                                             "%1 holds %2 bytes, the restart position is %3")
                                  .arg(FLocalFileName)
                                  .arg(std::max<std::int64_t>(have, 0))
                                  .arg(FResumeAt));
            if (const QString why = copyFileStart(FLocalFileName, part, FResumeAt);
                !why.isEmpty()) {
                discardPartFile(part);
                throw platform::EFOpenError(QStringLiteral("Cannot copy \"%1\" to \"%2\". %3")
                                                .arg(FLocalFileName, part, why)
                                                .toStdString());
            }
            FPartFileName = part;
            takeTargetPermissions(FLocalFileName, part);
            FLocalStream = std::make_unique<platform::TBufferedFileStream>(
                part, platform::fmOpenWrite | FShareFlags, platform::kDefaultFileBufferSize);
            if (FLocalStream->Seek64(FResumeAt) != FResumeAt)
                return refuse(QStringLiteral("Unable to set resume position in local file"));
        } else {
            FLocalStream = std::make_unique<platform::TBufferedFileStream>(
                part, platform::fmCreate, platform::kDefaultFileBufferSize);
            FPartFileName = part;
            takeTargetPermissions(FLocalFileName, part);
            if (FShareFlags != platform::fmShareCompat) {
                FLocalStream.reset();
                FLocalStream = std::make_unique<platform::TBufferedFileStream>(
                    part, platform::fmOpenWrite | FShareFlags, platform::kDefaultFileBufferSize);
            }
        }
        if (FActiveMode == tmDeflate) {
            FZBuffer = std::make_unique<QBuffer>();
            FZBuffer->open(QIODevice::ReadWrite);
            FZBufferRole = zbrDownload;
        }
    } catch (const std::exception& e) {
        return refuse(QStringLiteral("Unable to open local file ") + FLocalFileName +
                      QStringLiteral(": ") + QString::fromStdString(e.what()));
    }
    return true;
}

// ---- the replies ----

void TCustomFtpCli::HandleReceiveReply() {
    if (FTransfer.download == dnWaiting) FTransfer.download = dnCleared;
    NoteTransferCommandAnswered();
}

void TCustomFtpCli::HandleReceiveResult() {
    if (FResultCode == 0) {
        FTransfer.finalReplyIn = true;
        Next3GetAsync();
        return;
    }
    FailTransferReply(trFinalReply);
}

// ---- the data ----

int TCustomFtpCli::ReceiveBlockSize() const {
    if (!FOptions.contains(ftpBandwidthControl)) return kReceiveBufferSize;
    // A read past the allowance is only paused after it: keep one read within a period.
    TBandwidthMeter meter;
    meter.start(FBandwidthLimit, FBandwidthSampling);
    return static_cast<int>(
        std::clamp<std::int64_t>(meter.Allowance, kMinReceiveBlock, kReceiveBufferSize));
}

void TCustomFtpCli::TransferSocketDownloadData(platform::TAsyncSocket*, std::uint16_t) {
    if (!FireProgress()) return;  // the data connection has been closed
    platform::TAsyncSocket& data = *FTransferSocket;
    const int block = ReceiveBlockSize();
    if (FReceiveBuffer.size() < static_cast<std::size_t>(block))
        FReceiveBuffer.resize(static_cast<std::size_t>(block));
    const int n = data.Receive(FReceiveBuffer.data(), block);
    if (n == 0) return;
    if (n < 0) {
        const int err = data.LastError();
        if (data.State() == platform::wsConnected && err != platform::WSAEWOULDBLOCK) {
            FireDisplay(QStringLiteral("! Data: Receive error ") + QString::number(err));
            NoteDownloadIncomplete(QStringLiteral("receive error #") + QString::number(err));
            data.ShutDown(kShutDownBoth);
        }
        return;
    }
    if (FBandwidth.countBlock(n, FOptions.contains(ftpBandwidthControl))) data.Pause();

    if (FZBufferRole == zbrDownload) {
        if (FZBuffer->write(FReceiveBuffer.data(), n) != n) {
            FireDisplay(QStringLiteral("! Error writing local file"));
            NoteDownloadIncomplete(QStringLiteral("cannot hold the compressed data"));
            data.ShutDown(kShutDownBoth);
            return;
        }
        FByteCount += n;
        return;
    }
    if (FLocalStream && FLocalStream->Write(FReceiveBuffer.data(), n) != n) {
        const int err = errno;
        FireDisplay(QStringLiteral("! Error writing local file"));
        NoteDownloadIncomplete(QStringLiteral("error writing local file: ") + systemReason(err));
        // Nothing more is written: the rest would land after a gap.
        FLocalStream.reset();
        data.ShutDown(kShutDownBoth);
        return;
    }
    FByteCount += n;
    if (FDisplayFileFlag) FListingLines.feed(FReceiveBuffer.data(), n);
}

// ---- the two ends of a download ----

void TCustomFtpCli::TransferSocketDownloadClosed(platform::TAsyncSocket*, std::uint16_t error) {
    DataConnectionClosed();
    if (FDisplayFileFlag) FListingLines.finish();
    FinishLocalDownloadFile();
    FTransfer.download = dnClosed;
    FDataSessionError = error;
    // A reset or any other failed close may have cut the data short.
    if (error != 0)
        NoteDownloadIncomplete(QStringLiteral("the data connection closed with error #") +
                               QString::number(error));
    Next3GetAsync();
}

void TCustomFtpCli::FinishLocalDownloadFile() {
    if (FZBufferRole == zbrDownload && FZBuffer && FLocalStream && FZBuffer->size() > 0) {
        const std::int64_t before = FLocalStream->Position();
        FZBuffer->seek(0);
        try {
            inflateStream(*FZBuffer, *FLocalStream);
            FireDisplay(
                QStringLiteral("! Download Size, Compressed %1 bytes, Uncompressed %2 bytes")
                    .arg(FZBuffer->size())
                    .arg(FLocalStream->Position() - before));
        } catch (const std::exception& e) {
            const QString why = QString::fromStdString(e.what());
            FireDisplay(QStringLiteral("! Failed to Decompress Stream - ") + why);
            NoteDownloadIncomplete(QStringLiteral("failed to decompress stream - ") + why);
        }
    }
    FZBuffer.reset();
    FZBufferRole = zbrNone;
    // The stream's buffer is written out here, where a full disk can still be told.
    if (FLocalStream && !FLocalStream->Flush()) {
        const int err = errno;
        FireDisplay(QStringLiteral("! Error writing local file"));
        NoteDownloadIncomplete(QStringLiteral("error writing local file: ") + systemReason(err));
    }
    CloseLocalFile();
}

void TCustomFtpCli::Next3GetAsync() {
    if (TraceEnabled(platform::loProtSpecDump))
        TraceLog(platform::loProtSpecDump, QStringLiteral("! Next3GetAsync"));
    if (!FTransfer.finalReplyIn || FTransfer.download != dnClosed) return;
    // The part file takes the local file's place only when the download arrived whole.
    if (!TransferIncomplete() && !FPartFileName.isEmpty()) {
        if (const QString why = commitPartFile(FPartFileName, FLocalFileName); !why.isEmpty())
            NoteDownloadIncomplete(
                QStringLiteral("cannot move %1 to %2: %3").arg(FPartFileName, FLocalFileName, why));
        else
            FPartFileName.clear();
    }
    FinishTransfer();
}

void TCustomFtpCli::NoteDownloadIncomplete(const QString& reason) {
    if (FTransfer.downloadIncomplete.isEmpty()) FTransfer.downloadIncomplete = reason;
}

bool TCustomFtpCli::DownloadFileOpen() const {
    return !FPartFileName.isEmpty() && FLocalStream && FLocalStream->FileName() == FPartFileName;
}

bool TCustomFtpCli::CutOffTransfer(const QString& why) {
    // Only a transfer step whose command is out: a local file left open by a request
    // that stopped in a usage error belongs to no transfer.
    if (FSessionState != fssAwaitingReply) return false;
    const bool downloadCut = ReceiveStepRunning() && DownloadFileOpen();
    // An upload whose last byte went out (its end told to the server) has lost nothing.
    const bool uploadCut = (FCurrentStep == stepPut || FCurrentStep == stepAppend) &&
                           FLocalStream && FTransfer.upload != upDataEnded &&
                           FTransfer.upload != upClosed;
    if (!downloadCut && !uploadCut) return false;
    FireDisplay(QStringLiteral("! Transfer cut off: ") + why);
    if (downloadCut)
        NoteDownloadIncomplete(why);
    else
        NoteUploadIncomplete(why);
    return true;
}

void TCustomFtpCli::DiscardPartFile() {
    if (FPartFileName.isEmpty()) return;
    if (FLocalStream && FLocalStream->FileName() == FPartFileName) {
        FZBuffer.reset();
        FZBufferRole = zbrNone;
        FLocalStream.reset();
    }
    discardPartFile(FPartFileName);
    FPartFileName.clear();
}

}  // namespace ftp
