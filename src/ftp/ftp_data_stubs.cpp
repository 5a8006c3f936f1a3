// TEMPORARY: placeholders for the receive side of downloads (received data and the data
// connection's close), which the data connection attaches in download transfers. No
// request can start a download yet: the download steps end in "Not implemented" in the
// sequence engine. Delete this file when the downloads are built.

#include "ftp/ftp_client.h"

namespace ftp {

void TCustomFtpCli::TransferSocketDownloadData(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(QStringLiteral("Not implemented"));
}
void TCustomFtpCli::TransferSocketDownloadClosed(platform::TAsyncSocket*, std::uint16_t) {
    ReportError(QStringLiteral("Not implemented"));
}

}  // namespace ftp
