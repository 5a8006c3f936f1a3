#include "certificate_fetch.h"

#include <QHostInfo>
#include <memory>

#include "platform/async_socket.h"
#include "platform/event_loop.h"
#include "platform/reply_reader.h"
#include "platform/socket_errors.h"
#include "platform/tls_session.h"

namespace quillon_tool {

namespace {

// The few reply codes of the prefaces. They are the same numbers in both protocols, and
// the tool links neither protocol client, so they are named here.
constexpr int kServiceReady = 220;        // greeting; SMTP's STARTTLS "Ready to start TLS"
constexpr int kActionOkay = 250;          // SMTP's EHLO
constexpr int kSecurityExchangeOk = 234;  // FTP's AUTH TLS

// The longest the loop sleeps between two looks at the deadline.
constexpr int kWaitSliceMs = 100;

// Each protocol's replies as its client reads them: SMTP judges each line alone, FTP
// ends a multi-line reply only at its own code. A lone LF ends a line as well, since
// the tool only needs the code and should not fail on a sloppy server before TLS.
platform::ReplyReaderRules prefaceRules(TTlsStart start) {
    platform::ReplyReaderRules rules;
    rules.lines.acceptLF = true;
    rules.end = start == TTlsStart::SmtpStartTls ? platform::TReplyEnd::EachLine
                                                 : platform::TReplyEnd::SameCode;
    rules.lineTooLong = QStringLiteral("the server sent a line that is far too long");
    return rules;
}

// One fetch on the project's socket, run on the event loop until it ends or its time
// runs out. Each step of the preface waits for one reply with an expected code.
class TCertificateFetch {
  public:
    TCertificateFetch(const QString& host, std::uint16_t port, TTlsStart start)
        : FHost(host), FPort(port), FStart(start), FReader(prefaceRules(start)) {
        FSocket.Addr = host;
        FSocket.Port = QString::number(port);
        FSocket.ComponentOptions = platform::wsoTcpNoDelay;
        FSocket.OnSessionConnected = [this](platform::TAsyncSocket*, std::uint16_t error) {
            Connected(error);
        };
        FSocket.OnDataAvailable = [this](platform::TAsyncSocket*, std::uint16_t) {
            DataAvailable();
        };
        FSocket.OnTlsDone = [this](platform::TAsyncSocket*, std::uint16_t error) {
            TlsDone(error);
        };
        FSocket.OnSessionClosed = [this](platform::TAsyncSocket*, std::uint16_t) {
            Fail(QStringLiteral("the server closed the connection"));
        };
    }

    TFetchedCertificate Run(int timeoutMs) {
        try {
            FSocket.Connect();
        } catch (const platform::ESocketException& e) {
            FailConnect(platform::WSocketErrorDesc(e.code()));
            return FResult;
        }
        const std::uint32_t started = platform::tickCount();
        while (!FDone) {
            const std::uint32_t elapsed = platform::tickCount() - started;
            if (elapsed >= static_cast<std::uint32_t>(timeoutMs)) {
                if (FStep == Step::Connecting)
                    FailConnect(platform::WSocketErrorDesc(platform::WSAETIMEDOUT));
                else
                    Fail(QStringLiteral("the server did not answer in time"));
                break;
            }
            platform::waitForInput(
                std::min<int>(kWaitSliceMs, timeoutMs - static_cast<int>(elapsed)));
        }
        return FResult;
    }

  private:
    enum class Step { Connecting, Greeting, Ehlo, StartTls, AuthTls, Handshake };

    void Connected(std::uint16_t error) {
        if (error != 0) {
            FailConnect(platform::WSocketErrorDesc(error));
            return;
        }
        if (FStart == TTlsStart::Implicit)
            BeginTls();
        else
            FStep = Step::Greeting;
    }

    void DataAvailable() {
        if (FDone || FStep == Step::Handshake) return;
        const int count = FSocket.Receive(FReader.freeSpace(), FReader.freeCount());
        if (count <= 0) return;
        FReader.commit(count);
        platform::TReplyReader::Line line;
        while (!FDone && FStep != Step::Handshake) {
            const auto taken = FReader.next(line);
            if (taken == platform::TReplyReader::Result::NeedMore) return;
            if (taken == platform::TReplyReader::Result::Failed) {
                Fail(FReader.failure());
                return;
            }
            if (line.last) Reply(platform::parseReplyCode(line.text));
        }
    }

    // The last line of a reply to the current step.
    void Reply(int code) {
        switch (FStep) {
            case Step::Greeting:
                if (!Expect(code, kServiceReady, "the connection")) return;
                if (FStart == TTlsStart::SmtpStartTls)
                    Send(Step::Ehlo, "EHLO " + QHostInfo::localHostName().toLatin1());
                else
                    Send(Step::AuthTls, "AUTH TLS");
                return;
            case Step::Ehlo:
                if (Expect(code, kActionOkay, "EHLO")) Send(Step::StartTls, "STARTTLS");
                return;
            case Step::StartTls:
                if (Expect(code, kServiceReady, "STARTTLS")) BeginTls();
                return;
            case Step::AuthTls:
                if (Expect(code, kSecurityExchangeOk, "AUTH TLS")) BeginTls();
                return;
            case Step::Connecting:
            case Step::Handshake:
                return;
        }
    }

    bool Expect(int got, int wanted, const char* what) {
        if (got == wanted) return true;
        Fail(QStringLiteral("the server answered %1 with %2").arg(QLatin1String(what)).arg(got));
        return false;
    }

    void Send(Step next, const QByteArray& command) {
        FStep = next;
        FSocket.SendStr(command + "\r\n");
    }

    // What the preface's last reply came with in plain text is not read.
    void BeginTls() {
        QString problem;
        auto context = platform::TTlsContext::Client(problem);
        if (!context) {
            Fail(problem);
            return;
        }
        platform::TTlsClientOptions options;
        options.HostName = FHost;
        options.Port = FPort;
        options.AcceptAnyCertificate = true;
        FStep = Step::Handshake;
        FReader.clear();
        FSocket.StartTls(context, options);
    }

    void TlsDone(std::uint16_t error) {
        if (FDone) return;
        const platform::TTlsSession* tls = FSocket.Tls();
        if (error != 0 || !tls) {
            const QString problem = FSocket.TlsProblem();
            Fail(problem.isEmpty() ? platform::WSocketErrorDesc(error) : problem);
            return;
        }
        FResult.Certificate = tls->PeerCertificate();
        FResult.Verified = tls->Verified();
        FResult.VerifyProblem = tls->VerifyProblem();
        FDone = true;
        FSocket.OnSessionClosed = nullptr;
        FSocket.Close();
    }

    void FailConnect(const QString& reason) {
        Fail(QStringLiteral("cannot connect to %1:%2: %3").arg(FHost).arg(FPort).arg(reason));
    }

    // The first failure is the one told; the connection is dropped at once.
    void Fail(const QString& problem) {
        if (FDone) return;
        FDone = true;
        FResult.Problem = problem;
        FSocket.OnSessionClosed = nullptr;
        FSocket.Abort();
    }

    QString FHost;
    std::uint16_t FPort;
    TTlsStart FStart;
    platform::TReplyReader FReader;
    platform::TAsyncSocket FSocket;
    Step FStep = Step::Connecting;
    bool FDone = false;
    TFetchedCertificate FResult;
};

}  // namespace

TFetchedCertificate fetchServerCertificate(const QString& host, std::uint16_t port, TTlsStart start,
                                           int timeoutMs) {
    return TCertificateFetch(host, port, start).Run(timeoutMs);
}

}  // namespace quillon_tool
