// The data commands of IPv6 control connections (RFC 2428): EPSV instead of PASV and
// EPRT instead of PORT, since the older two carry IPv4 addresses only. A server that
// refuses EPSV ends the transfer with its reply: there is no IPv4 form to fall back to.
#include "ftp/ftp_client.h"
#include "ftp/ftp_data_address.h"
#include "ftp/ftp_extended_address.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/socket_address.h"

namespace ftp {

namespace {

bool isIPv6(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

void TCustomFtpCli::ShowAddressConnected() {
    // A name may stand for several addresses of both families; the log tells which one
    // was taken. An address in the setting names itself already.
    if (FConnectionType != ftpDirect && FConnectionType != ftpProxy) return;
    QHostAddress literal;
    const QString host = FConnectionType == ftpProxy ? FProxyServer : FHostName;
    if (platform::parseIpAddress(host, literal)) return;
    FireDisplay(QStringLiteral("! Connected to ") + FCommandSocket->GetPeerAddrWithPort());
}

bool TCustomFtpCli::UsesExtendedDataCommands() const {
    QHostAddress server;
    if (FConnectionType == ftpSocks4 || FConnectionType == ftpSocks4A) return false;
    // Through SOCKS 5 the control connection's peer is the SOCKS server; the server is
    // the address its lookup gave.
    if (FConnectionType == ftpSocks5)
        return platform::parseIpAddress(FResolvedAddr, server) && isIPv6(server);
    std::uint16_t port = 0;
    return FCommandSocket->GetPeerName(server, port) && isIPv6(server);
}

QString TCustomFtpCli::PassiveCommand() const {
    return UsesExtendedDataCommands() ? QStringLiteral("EPSV") : QStringLiteral("PASV");
}

std::initializer_list<int> TCustomFtpCli::PortReplyCodes() const {
    // Only the reply that carries the port counts: a 227 to EPSV (or a 229 to PASV) is
    // read by the other form's rules, and would send the data to a port never offered.
    static constexpr std::initializer_list<int> kPasv = {reply::kEnteringPassiveMode};
    static constexpr std::initializer_list<int> kEpsv = {reply::kEnteringExtendedPassiveMode};
    static constexpr std::initializer_list<int> kPort = {reply::kCommandOkay,
                                                         reply::kEnteringPassiveMode};
    if (!FPassiveMode) return kPort;
    return UsesExtendedDataCommands() ? kEpsv : kPasv;
}

QString TCustomFtpCli::ActivePortCommand(std::uint16_t dataPort) const {
    QHostAddress local, peer;
    std::uint16_t localPort = 0, peerPort = 0;
    FCommandSocket->GetSockName(local, localPort);
    FCommandSocket->GetPeerName(peer, peerPort);
    if (isIPv6(peer)) return eprtCommandText(local, dataPort);
    // Only PORT names addresses: the control connection's two ends.
    return portCommandText(peer.toIPv4Address(), local.toIPv4Address(), dataPort);
}

bool TCustomFtpCli::ExtendedPassiveDataPeer(QString& addr, QString& port) {
    TExtendedPassive parsed;
    if (!parseExtendedPassiveReply(FPassiveReply, parsed)) {
        FailTransfer(reply::kCannotOpenDataConnection,
                     QStringLiteral("425 Unreadable port in the EPSV reply: ") + FPassiveReply);
        return false;
    }
    const QString server =
        FConnectionType == ftpSocks5 ? FResolvedAddr : FCommandSocket->GetPeerAddr();
    if (server.isEmpty()) {
        FailTransfer(reply::kCannotOpenDataConnection,
                     QStringLiteral("425 No server address for the EPSV reply: ") + FPassiveReply);
        return false;
    }
    // The reply's address field is not taken, whatever it says: the data goes where the
    // control connection goes.
    QHostAddress named;
    if (!parsed.Addr.isEmpty() &&
        !(platform::parseIpAddress(parsed.Addr, named) && named == QHostAddress(server)))
        FireDisplay(QStringLiteral("! EPSV reply names %1, ignored: data connection goes to %2")
                        .arg(parsed.Addr, server));
    addr = server;
    port = QString::number(parsed.Port);
    return true;
}

}  // namespace ftp
