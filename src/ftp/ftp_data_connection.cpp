// The data connection of a transfer (RFC 959, sections 3.2 and 4.1.2): the port step
// with PASV or PORT, the listener of active mode with its port range, the passive
// connect, and the acceptance of the server's connection in active mode.
#include <unistd.h>

#include <QHostAddress>

#include "ftp/ftp_client.h"
#include "ftp/ftp_data_address.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/event_loop.h"
#include "platform/socket_errors.h"

namespace ftp {

namespace {

constexpr int kActiveLingerSeconds = 10;

QString portText(std::uint32_t port) {
    return QString::number(port);
}

// Why a transfer failed whose data connection could not be made (550).
QString dataConnectionFailure(int error) {
    return QStringLiteral("Unable to establish data connection, error #") + QString::number(error);
}

}  // namespace

// ---- the port step ----

void TCustomFtpCli::PortAsync() {
    if (!BeginStep(stepPort)) return;
    // Without a session (a lost connection, a 421) nothing listens for a data connection.
    if (!FControlConnected) {
        RefuseUsage(QStringLiteral("FTP component not connected"));
        return;
    }
    if (DataWouldGoInClear()) {
        FailClearDataConnection();
        return;
    }
    platform::TAsyncSocket& data = *FTransferSocket;
    KeepDataTlsSession();
    ResetDataTls();
    data.Proto = QStringLiteral("tcp");
    data.Addr = QStringLiteral("0.0.0.0");
    data.Port = QStringLiteral("0");
    data.OnSessionAvailable = nullptr;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    // A request that stopped in a usage error may have left its listener or connection
    // open; the new one starts from a closed socket.
    if (data.State() != platform::wsClosed) data.Close();
    FTransfer.earlyConnection = false;
    data.OnSessionAvailable = [this](platform::TAsyncSocket* s, std::uint16_t e) {
        TransferSocketEarlyIncoming(s, e);
    };

    std::uint16_t dataPort = 0;
    if (!FPassiveMode) {
        data.LingerOnOff = platform::wsLingerOn;
        data.LingerTimeout = kActiveLingerSeconds;
        // Only the address the server reached us on is offered, not every interface of
        // the machine.
        const QString controlLocal = FCommandSocket->GetXAddr();
        if (!controlLocal.isEmpty()) data.Addr = controlLocal;
        if (!ListenForData(dataPort)) return;
    }

    FByteCount = 0;
    FTransfer.storeAhead = saNone;
    if (FPassiveMode) {
        // Only a 227 carries the data address. The reply of an earlier transfer must not
        // stand in for it: the data would go to a port the server no longer offers, or
        // to someone else's.
        FPassiveReply.clear();
        if (StoreGoesWithPasv()) {
            SendPasvWithStore();
            return;
        }
        StartRowCommand(stepPort, PassiveCommand());
        return;
    }
    StartRowCommand(stepPort, ActivePortCommand(dataPort));
}

void TCustomFtpCli::ReadPassiveReply() {
    // PORT's reply names nothing. The 227 of PASV or the 229 of EPSV names the data
    // connection's port, read when that connection is made (PassiveDataPeer).
    if (!FPassiveMode) return;
    ChangeState(fssPassiveReady);
    FPassiveReply = FReplyLine;
}

bool TCustomFtpCli::ListenForData(std::uint16_t& dataPort) {
    platform::TAsyncSocket& data = *FTransferSocket;
    const auto bindFailed = [this, &data]() {
        RefuseUsage(QStringLiteral("Data connection winsock.bind failed, error #") +
                    QString::number(data.LastError()));
        return false;
    };
    const auto boundPort = [&data]() {
        QHostAddress addr;
        std::uint16_t port = 0;
        data.GetSockName(addr, port);
        return port;
    };

    if (FDataPortRangeStart == 0 && FDataPortRangeEnd == 0) {
        data.Port = QStringLiteral("0");
        try {
            data.Listen();
        } catch (const platform::ESocketException&) {
            return bindFailed();
        }
        dataPort = boundPort();
        return true;
    }

    if (FDataPortRangeStart > FDataPortRangeEnd) {
        RefuseUsage(QStringLiteral("DataPortRangeEnd must be greater than DataPortRangeStart"));
        return false;
    }
    const auto following = [this](std::uint32_t port) {
        return port + 1 > FDataPortRangeEnd ? FDataPortRangeStart : port + 1;
    };
    if (FNextDataPort < FDataPortRangeStart || FNextDataPort > FDataPortRangeEnd)
        FNextDataPort = FDataPortRangeStart;
    std::uint32_t candidate = FNextDataPort;
    const std::uint32_t first = candidate;
    for (;;) {
        data.Port = portText(candidate);
        try {
            data.Listen();
        } catch (const platform::ESocketException&) {
            if (data.LastError() != platform::WSAEADDRINUSE) return bindFailed();
            data.Close();
            candidate = following(candidate);
            if (candidate == first) {
                RefuseUsage(QStringLiteral("All ports in DataPortRange are in use"));
                return false;
            }
            continue;
        }
        // A port skipped on the way is no failure of the step; the upload must not
        // report it as the data connection's error.
        data.SetLastError(0);
        FNextDataPort = following(candidate);
        // Port 0 of a range lets the system choose; announce the port actually bound.
        dataPort = candidate == 0 ? boundPort() : static_cast<std::uint16_t>(candidate);
        return true;
    }
}

// ---- passive mode ----

void TCustomFtpCli::ParsePassiveReply(const QString& reply, QString& addr, std::uint16_t& port) {
    const TPassiveAddress parsed = parsePassiveReply(reply);
    addr = parsed.Addr;
    port = parsed.Port;
}

QString TCustomFtpCli::PassiveDataAddress(const QString& replyAddr) {
    // Through a proxy or SOCKS server the control connection's peer is the proxy, and the
    // proxy makes the data connection to the address the server named.
    if (FConnectionType != ftpDirect) return replyAddr;
    const QString server = FCommandSocket->GetPeerAddr();
    if (server.isEmpty()) return replyAddr;
    if (QHostAddress(replyAddr) != QHostAddress(server))
        FireDisplay(QStringLiteral("! PASV reply names %1, ignored: data connection goes to %2")
                        .arg(replyAddr, server));
    return server;
}

bool TCustomFtpCli::PassiveDataPeer(QString& addr, QString& port) {
    if (FPassiveReply.startsWith(QString::number(reply::kEnteringExtendedPassiveMode)))
        return ExtendedPassiveDataPeer(addr, port);
    // The control connection is in step, so the next transfer can still be made.
    QString replyAddr;
    std::uint16_t replyPort = 0;
    try {
        ParsePassiveReply(FPassiveReply, replyAddr, replyPort);
    } catch (const EConvertError&) {
        FailTransfer(reply::kCannotOpenDataConnection,
                     QStringLiteral("425 Unreadable address in the PASV reply: ") + FPassiveReply);
        return false;
    }
    addr = PassiveDataAddress(replyAddr);
    port = QString::number(replyPort);
    return true;
}

void TCustomFtpCli::SetupPassiveUpload(const QString& port, const QString& addr) {
    PointDataSocketAt(port, addr, [this](platform::TAsyncSocket* s, std::uint16_t e) {
        TransferSocketUploadConnected(s, e);
    });
}

void TCustomFtpCli::SetupPassiveDownload(const QString& port, const QString& addr) {
    PointDataSocketAt(port, addr, [this](platform::TAsyncSocket* s, std::uint16_t e) {
        TransferSocketDownloadConnected(s, e);
    });
}

// The two directions of a passive connection differ only in who hears of the connect.
void TCustomFtpCli::PointDataSocketAt(const QString& port, const QString& addr,
                                      platform::TSocketEvent onConnected) {
    platform::TAsyncSocket& data = *FTransferSocket;
    data.Port = port;
    data.Addr = addr;
    data.LocalAddr = FLocalAddr;
    data.OnSessionConnected = std::move(onConnected);
    data.LingerOnOff = platform::wsLingerOff;
    data.LingerTimeout = 0;
    data.ComponentOptions = platform::wsoNoReceiveLoop;
}

bool TCustomFtpCli::ConnectDataSocket(int failureCode) {
    try {
        FTransferSocket->Connect();
        return true;
    } catch (const std::exception& e) {
        FailTransfer(failureCode, QString::number(failureCode) + QLatin1Char(' ') +
                                      QString::fromLatin1(exceptionClassName(e)) +
                                      QStringLiteral(": ") + QString::fromStdString(e.what()));
        return false;
    }
}

void TCustomFtpCli::TransferSocketUploadConnected(platform::TAsyncSocket*, std::uint16_t error) {
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Data Session opened (Put)"));
    SetDataHandlers(&TCustomFtpCli::TransferSocketUploadClosed, nullptr, nullptr);
    UploadConnectionOpened();
    FTransferStartTick = platform::tickCount();
    if (error != 0) {
        // The transfer's local file was opened first; nothing will use it now.
        FailTransfer(reply::kActionNotTaken, dataConnectionFailure(error));
        return;
    }
    StartBandwidthControl();
    SetUploadLinger(true);
    HoldDataForTls();
    if (!FTransfer.StoreWentAhead()) {
        SendStoreCommand();
        return;
    }
    // The STOR went with PASV; once the server has also said it is ready, the blocks go.
    if (FTransfer.upload == upSending) StartFirstBlock();
}

void TCustomFtpCli::TransferSocketDownloadConnected(platform::TAsyncSocket*, std::uint16_t error) {
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Data Session Connected (Get)"));
    SetDataHandlers(&TCustomFtpCli::TransferSocketDownloadClosed,
                    &TCustomFtpCli::TransferSocketDownloadData, nullptr);
    FTransferStartTick = platform::tickCount();
    if (error != 0) {
        // The transfer's local file was opened first; nothing will use it now.
        FailTransfer(reply::kActionNotTaken, dataConnectionFailure(error));
        return;
    }
    // The receive command went out before the connect; the data now simply flows.
    StartBandwidthControl();
    HoldDataForTls();
}

void TCustomFtpCli::SetDataHandlers(TDataHandler closed, TDataHandler received, TDataHandler sent) {
    const auto event = [this](TDataHandler handler) -> platform::TSocketEvent {
        if (!handler) return nullptr;
        return
            [this, handler](platform::TAsyncSocket* s, std::uint16_t e) { (this->*handler)(s, e); };
    };
    platform::TAsyncSocket& data = *FTransferSocket;
    data.OnSessionClosed = event(closed);
    data.OnDataAvailable = event(received);
    data.OnDataSent = event(sent);
}

void TCustomFtpCli::SetUploadLinger(bool untilEndOfData) {
    // The kernel closes the sockets of a process that dies (SIGKILL, SIGTERM, a crash),
    // and with the usual linger that close is an orderly end of file: the server keeps
    // the part it got under the real name as if it were the whole file. Until the end
    // of the data a zero linger makes that close a reset.
    platform::TAsyncSocket& data = *FTransferSocket;
    data.LingerOnOff = untilEndOfData ? platform::wsLingerOn : platform::wsLingerOff;
    data.LingerTimeout = untilEndOfData || FPassiveMode ? 0 : kActiveLingerSeconds;
    data.SetLingerOption();
}

// ---- active mode: the server connects to our listener ----

void TCustomFtpCli::TransferSocketEarlyIncoming(platform::TAsyncSocket*, std::uint16_t) {
    FTransfer.earlyConnection = true;
}

void TCustomFtpCli::AttachIncomingHandler(platform::TSocketEvent handler) {
    FTransferSocket->OnSessionAvailable = handler;
    if (!FTransfer.earlyConnection || FTransferSocket->State() != platform::wsListening) return;
    FTransfer.earlyConnection = false;
    handler(FTransferSocket.get(), 0);
}

bool TCustomFtpCli::IsServerDataPeer(int handle) {
    // The control connection's peer is the server, or the proxy that speaks for it.
    QHostAddress server, peer;
    std::uint16_t serverPort = 0, peerPort = 0;
    if (!FCommandSocket->GetPeerName(server, serverPort)) return false;
    return platform::TAsyncSocket::PeerNameOfHandle(handle, peer, peerPort) && peer == server;
}

int TCustomFtpCli::AcceptDataSession() {
    // The event's error code is not looked at: the accept tells.
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Data Session requested"));
    platform::TAsyncSocket& data = *FTransferSocket;
    const int handle = data.Accept();
    if (handle >= 0 && !IsServerDataPeer(handle)) {
        // Anyone who reaches the port first would otherwise get the file (or feed a
        // download). The stranger is turned away and the listener waits for the server.
        QHostAddress peer;
        std::uint16_t peerPort = 0;
        platform::TAsyncSocket::PeerNameOfHandle(handle, peer, peerPort);
        platform::TAsyncSocket::CloseHandle(handle);
        FireDisplay(QStringLiteral("! Data connection from %1 refused").arg(peer.toString()));
        return -1;
    }
    data.Close();  // the listener
    if (handle >= 0) return handle;
    const int error = data.LastError();
    if (FSessionState != fssAwaitingReply || FTransfer.finalReplyIn) {
        // No reply of the transfer's command is owed (it has not gone out, or its final
        // reply is in): the request ends now.
        FailTransfer(reply::kActionNotTaken, dataConnectionFailure(error));
        return -1;
    }
    // The command is out, and its replies are owed: the request ends with its final one,
    // so the next command is answered by its own reply. Nothing of the transfer can
    // arrive now, whatever that reply says.
    const QString why =
        QStringLiteral("the data connection could not be accepted, error #%1").arg(error);
    FireDisplay(QStringLiteral("! ") + dataConnectionFailure(error));
    CloseLocalFile();
    if (FTransfer.direction == tdDownload) {
        NoteDownloadIncomplete(why);
        FTransfer.download = dnClosed;
    } else {
        NoteUploadIncomplete(why);
        FTransfer.upload = upClosed;
    }
    return -1;
}

bool TCustomFtpCli::TakeDataSession(TDataHandler closed, TDataHandler received, TDataHandler sent) {
    const int handle = AcceptDataSession();
    if (handle < 0) return false;
    SetDataHandlers(closed, received, sent);
    platform::TAsyncSocket& data = *FTransferSocket;
    data.Dup(handle);
    platform::TAsyncSocket::CloseHandle(handle);  // Dup keeps its own duplicate
    data.ComponentOptions = platform::wsoNoReceiveLoop;
    return true;
}

void TCustomFtpCli::TransferSocketUploadIncoming(platform::TAsyncSocket*, std::uint16_t) {
    if (!TakeDataSession(&TCustomFtpCli::TransferSocketUploadClosed,
                         &TCustomFtpCli::TransferSocketDiscardData,
                         &TCustomFtpCli::DataSocketPutDataSent))
        return;
    platform::TAsyncSocket& data = *FTransferSocket;
    if (data.GetSndBufSize() == -1) {
        RefuseUsage(QStringLiteral("winsock.getsockopt(SO_SNDBUF) failed"));
        return;
    }
    SetUploadLinger(true);
    HoldDataForTls();

    StartBandwidthControl();
    UploadConnectionOpened();
    // The 150 reply may have come first; then the sending starts now, from the queue.
    if (FTransfer.upload == upSending && FTransferStartTick == 0 && FWindow)
        FWindow->post(StartSendMessage);
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Data Session opened"));
}

void TCustomFtpCli::TransferSocketDownloadIncoming(platform::TAsyncSocket*, std::uint16_t) {
    if (!TakeDataSession(&TCustomFtpCli::TransferSocketDownloadClosed,
                         &TCustomFtpCli::TransferSocketDownloadData, nullptr))
        return;
    HoldDataForTls();
    StartBandwidthControl();
    FTransferStartTick = platform::tickCount();
    if (TraceEnabled(platform::loProtSpecInfo))
        TraceLog(platform::loProtSpecInfo, QStringLiteral("! Data Session opened"));
}

}  // namespace ftp
