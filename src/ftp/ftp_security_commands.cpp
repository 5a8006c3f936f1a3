// The security commands of RFC 2228 and RFC 4217 (AUTH, PROT, PBSZ, CCC). This client
// has no TLS layer, so each is refused before anything goes out: a server must never be
// told a protection level the connection does not have.

#include "ftp/ftp_client.h"

namespace ftp {

void TCustomFtpCli::AuthStep() {
    throw FtpException(QStringLiteral("AUTH SSL/TLS requires SSL support"));
}

void TCustomFtpCli::ProtAsync() {
    throw FtpException(QStringLiteral("PROT require SSL support"));
}

void TCustomFtpCli::PbszAsync() {
    throw FtpException(QStringLiteral("PBSZ require SSL support"));
}

void TCustomFtpCli::CccAsync() {
    throw FtpException(QStringLiteral("CCC require SSL support"));
}

}  // namespace ftp
