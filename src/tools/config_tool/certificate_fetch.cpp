/*
 * Connects to a server, brings it to the point where TLS may start, runs a handshake that accepts
 * whatever certificate is shown, and returns that certificate with the verdict on it.
 * fetchServerCertificate drives the steps; Connection holds the socket, the one deadline they
 * share, which starts before the connect, and the text of the failure. The TLS session is given no
 * socket: bytes read are fed to it, and its output is taken and written by send.
 */
#include "certificate_fetch.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QTcpSocket>

#include "ftp/ftp_reply_codes.h"
#include "platform/reply_lines.h"
#include "platform/tls_session.h"
#include "smtp/smtp_reply_codes.h"

namespace quillon_tool {

namespace {

constexpr qint64 kMaxReplyLine = 4096;

struct Connection {
    QTcpSocket socket;
    QDeadlineTimer deadline;
    QString problem;

    // Bytes already buffered count at once, since waitForReadyRead waits for new ones only. The
    // timeout is at least 1 ms, so a spent deadline still allows one short look, and a negative
    // number, which Qt takes as no limit, cannot get through.
    bool waitForBytes() {
        if (socket.bytesAvailable() > 0) return true;
        if (socket.waitForReadyRead(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            return true;
        problem = socket.state() == QAbstractSocket::ConnectedState
                      ? QStringLiteral("the server did not answer in time")
                      : QStringLiteral("the server closed the connection");
        return false;
    }

    // The code of the next whole reply (its last line), or -1.
    int readReply() {
        for (;;) {
            while (!socket.canReadLine()) {
                // Without a line end the buffer would grow for as long as the server keeps
                // sending; more than 4096 such bytes end the wait.
                if (socket.bytesAvailable() > kMaxReplyLine) {
                    problem = QStringLiteral("the server sent a line that is far too long");
                    return -1;
                }
                if (!waitForBytes()) return -1;
            }
            const QByteArray line = socket.readLine(kMaxReplyLine).trimmed();
            if (platform::isFinalReplyLine(line)) return platform::parseReplyCode(line);
        }
    }

    bool expect(int code, const char* what) {
        const int got = readReply();
        if (got == code) return true;
        // A code of -1 means readReply has already set problem, and that text must stay.
        if (got >= 0)
            problem =
                QStringLiteral("the server answered %1 with %2").arg(QLatin1String(what)).arg(got);
        return false;
    }

    bool command(const QByteArray& line, int code, const char* what) {
        socket.write(line + "\r\n");
        return expect(code, what);
    }

    // Each step waits for the one before, and the first wrong code ends the chain with problem
    // set. What EHLO lists is not looked at: STARTTLS is sent anyway and its reply decides.
    bool preface(TTlsStart start) {
        switch (start) {
            case TTlsStart::Implicit:
                return true;
            case TTlsStart::SmtpStartTls:
                // STARTTLS's "220 Ready to start TLS" (RFC 3207) is the greeting's code.
                return expect(smtp::reply::kServiceReady, "the connection") &&
                       command("EHLO " + QHostInfo::localHostName().toLatin1(),
                               smtp::reply::kActionOkay, "EHLO") &&
                       command("STARTTLS", smtp::reply::kServiceReady, "STARTTLS");
            case TTlsStart::FtpAuthTls:
                return expect(ftp::reply::kServiceReady, "the connection") &&
                       command("AUTH TLS", ftp::reply::kSecurityDataExchangeComplete, "AUTH TLS");
        }
        return false;
    }

    void send(platform::TTlsSession& tls) {
        const QByteArray out = tls.TakeCiphertext();
        if (!out.isEmpty()) {
            socket.write(out);
            socket.flush();
        }
    }
};

}  // namespace

TFetchedCertificate fetchServerCertificate(const QString& host, std::uint16_t port, TTlsStart start,
                                           int timeoutMs) {
    TFetchedCertificate result;
    Connection c;
    c.deadline = QDeadlineTimer(timeoutMs);
    c.socket.connectToHost(host, port);
    if (!c.socket.waitForConnected(timeoutMs)) {
        result.Problem = QStringLiteral("cannot connect to %1:%2: %3")
                             .arg(host)
                             .arg(port)
                             .arg(c.socket.errorString());
        return result;
    }
    if (!c.preface(start)) {
        result.Problem = c.problem;
        return result;
    }

    QString problem;
    auto context = platform::TTlsContext::Client(problem);
    if (!context) {
        result.Problem = problem;
        return result;
    }
    platform::TTlsClientOptions options;
    options.HostName = host;
    options.Port = port;
    // A refused certificate would end the handshake before it could be shown; the verdict is read
    // separately from Verified.
    options.AcceptAnyCertificate = true;
    platform::TTlsSession tls(context, options);
    tls.Start();
    // The server waits for the client's first message, so it must leave before the loop waits for
    // an answer.
    c.send(tls);
    while (tls.State() == platform::tlsHandshaking) {
        if (!c.waitForBytes()) {
            result.Problem = c.problem;
            return result;
        }
        const QByteArray in = c.socket.readAll();
        tls.FeedCiphertext(in.constData(), static_cast<int>(in.size()));
        // Sent even when this feed ended the handshake, as the client's last message may be in it.
        c.send(tls);
    }
    if (tls.State() == platform::tlsFailed) {
        result.Problem = tls.Problem();
        return result;
    }
    result.Certificate = tls.PeerCertificate();
    result.Verified = tls.Verified();
    result.VerifyProblem = tls.VerifyProblem();
    tls.Close();
    c.send(tls);
    c.socket.disconnectFromHost();
    return result;
}

}  // namespace quillon_tool
