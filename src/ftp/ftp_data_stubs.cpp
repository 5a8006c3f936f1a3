// TEMPORARY: placeholders for the data connection and upload members of TCustomFtpCli,
// so the library links while that side is being written. Each one ends in the usage
// error "Not implemented". Delete a placeholder when its real definition lands; delete
// this file when none is left. Nothing here is finished work.

#include <QBuffer>
#include <QTimer>

#include "ftp/ftp_client.h"

namespace ftp {

namespace {
const QString kNotImplemented = QStringLiteral("Not implemented");
}

bool TCustomFtpCli::FireProgress() {
    ReportError(kNotImplemented);
    return false;
}
void TCustomFtpCli::SetupPassiveUpload(const QString&, const QString&) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::SetupPassiveDownload(const QString&, const QString&) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::PortAsync() { ReportError(kNotImplemented); }
void TCustomFtpCli::ShowTransferStatistics() { ReportError(kNotImplemented); }
void TCustomFtpCli::StorStep() { ReportError(kNotImplemented); }
void TCustomFtpCli::AppeStep() { ReportError(kNotImplemented); }

void TCustomFtpCli::ParsePassiveReply(const QString&, QString&, std::uint16_t&) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::TransferSocketUploadConnected(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::TransferSocketDownloadConnected(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::TransferSocketUploadIncoming(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::TransferSocketDownloadIncoming(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::StartSendStep() { ReportError(kNotImplemented); }
void TCustomFtpCli::HandleStoreReply() { ReportError(kNotImplemented); }
void TCustomFtpCli::HandleStoreResult() { ReportError(kNotImplemented); }
void TCustomFtpCli::HandleStartSendMessage() { ReportError(kNotImplemented); }
void TCustomFtpCli::HandleDrainCheckMessage() { ReportError(kNotImplemented); }
void TCustomFtpCli::DataSocketPutDataSent(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::TransferSocketDiscardData(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::TransferSocketUploadClosed(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(kNotImplemented);
}
void TCustomFtpCli::Next3PutAsync() { ReportError(kNotImplemented); }
void TCustomFtpCli::StartBandwidthControl() { ReportError(kNotImplemented); }
void TCustomFtpCli::BandwidthTimerTick() { ReportError(kNotImplemented); }

// The destructor, Abort and QuitAsync close the local file, so this one cannot be a
// usage error (a destructor must not raise). It releases what the data side may hold;
// the data side replaces it with the full version (MODE Z download buffer included).
void TCustomFtpCli::CloseLocalFile() {
    FZBuffer.reset();
    FZBufferRole = zbrNone;
    FLocalStream.reset();
}

}  // namespace ftp
