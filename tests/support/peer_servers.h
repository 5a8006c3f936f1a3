#pragma once
// Real FTP and SMTP servers for tests, each a Python process on a free loopback port.
//
//   testsupport::FtpPeer ftp;                       // user "bob", password "secret"
//   client.connect(ftp.host(), ftp.port(), ftp.user(), ftp.password()); ...
//   EXPECT_EQ(ftp.readFile("a.txt"), "hello");      // files land in ftp.home()
//
//   testsupport::SmtpPeer smtp({.user = "bob", .password = "secret"});  // AUTH on
//   ... send a message to smtp.port() ...
//   ASSERT_TRUE(smtp.waitForMessages(1));
//   EXPECT_EQ(smtp.envelope(1)["mail_from"].toString(), "a@example.com");
//
// The servers are pyftpdlib and aiosmtpd under the system interpreter /usr/bin/python3
// (scripts/setup.sh installs them); the scripts are in tests/support/peers/. A peer that
// cannot start (module missing, no "PORT" line within kStartTimeoutMs) throws
// std::runtime_error with the process's own error output, so the test fails loudly.
// The destructor kills the process by its PID; a peer also ends by itself when the test
// process goes away (its standard input closes).
//
// pyftpdlib starts every session in ASCII mode and turns CR LF into LF on upload unless
// TYPE I is sent: that is the real behaviour the tests meet.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

namespace testsupport {

constexpr const char* kSystemPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 10000;

// The path of a script in tests/support/peers/.
QString peerScript(const QString& name);

// One peer process: started with its arguments, ready once it printed "PORT <n>".
class PeerProcess {
  public:
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    virtual ~PeerProcess();

    QString host() const { return host_; }  // the address it listens on
    // host() as a host setting takes it, with the port: "127.0.0.1:2121", "[::1]:2121".
    QString hostAndPort() const;
    quint16 port() const { return port_; }
    qint64 pid() const { return pid_; }
    bool running() const;
    QString log() const;  // what the peer wrote to standard error so far

  protected:
    PeerProcess() = default;
    // Starts the script and waits for its PORT line; throws std::runtime_error on failure.
    // host: "127.0.0.1", or "::1" for a peer on the IPv6 loopback.
    void start(const QString& script, const QStringList& arguments,
               const QString& host = QStringLiteral("127.0.0.1"));
    // Kills the process (by its own PID) and waits for its end, without running events.
    void halt() { stop(); }

  private:
    void stop();

    std::unique_ptr<QProcess> process_;
    QByteArray out_;
    mutable QByteArray err_;
    quint16 port_ = 0;
    qint64 pid_ = 0;
    QString host_ = QStringLiteral("127.0.0.1");
};

// pyftpdlib serving a home directory to one user with full write permissions.
class FtpPeer : public PeerProcess {
  public:
    struct Options {
        QString user = QStringLiteral("bob");
        QString password = QStringLiteral("secret");
        bool anonymous = false;  // also accept "anonymous", same home and permissions
        QString home = {};       // empty: a fresh temporary directory
        // Store files under the exact bytes of the names sent, UTF-8 or not, as a Linux
        // server does; pyftpdlib by default writes U+FFFD for bytes that are not UTF-8.
        bool keepNameBytes = false;
        int uploadBytesPerSecond = 0;   // uploads received no faster than this; 0: no limit
        int maxSessionsPerAddress = 0;  // more sessions from one address get 421; 0: no limit
        // Non-empty: the first session to ask to STOR this name is closed without a reply.
        QString dropSessionOnStor = {};
        // Both set: explicit FTPS (AUTH TLS), TLS required on every connection.
        QString tlsCertificate = {};
        QString tlsKey = {};
        QString host = QStringLiteral("127.0.0.1");  // or "::1"
    };

    FtpPeer() : FtpPeer(Options{}) {}
    explicit FtpPeer(Options options);

    QString user() const { return options_.user; }
    QString password() const { return options_.password; }
    QString home() const { return home_; }
    QString filePath(const QString& name) const;     // name relative to the home directory
    QByteArray readFile(const QString& name) const;  // empty when missing
    bool writeFile(const QString& name, const QByteArray& bytes) const;

    // A server that goes away and comes back: kill() ends the process at once (every
    // session with it), startAgain() brings it back on the same port, home and options.
    void kill() { halt(); }
    void startAgain();

  private:
    QStringList arguments_;
    quint16 firstPort_ = 0;
    Options options_;
    QTemporaryDir ownHome_;
    QString home_;
};

// aiosmtpd writing each accepted message to <mailDir>/<n>.eml with <n>.json (envelope).
class SmtpPeer : public PeerProcess {
  public:
    struct Options {
        QString user = {};  // non-empty: AUTH LOGIN and PLAIN offered for this user
        QString password = {};
        bool requireAuth = false;  // mail refused before a successful AUTH
        // "rcpt": every RCPT TO refused with kRefusedRcptReply; "data": every message
        // refused after its final "." with kRefusedDataReply. Empty: neither.
        QString refuse = {};
        bool stall = false;  // accept connections, never say anything
        // "starttls": STARTTLS offered and required before mail and AUTH; "implicit": TLS
        // from the first byte. Empty: plain text. Both use certificate and key (PEM files).
        QString tls = {};
        QString certificate = {};
        QString key = {};
        QString host = QStringLiteral("127.0.0.1");  // or "::1"
    };
    // A server that speaks TLS by mode ("starttls" or "implicit") with this certificate
    // and key, and takes mail only after a login as user.
    static Options tlsWithLogin(const QString& mode, const QString& certificate, const QString& key,
                                const QString& user, const QString& password) {
        Options o;
        o.user = user;
        o.password = password;
        o.requireAuth = true;
        o.tls = mode;
        o.certificate = certificate;
        o.key = key;
        return o;
    }

    static constexpr const char* kRefusedRcptReply = "550 5.1.1 Mailbox unavailable for the test";
    static constexpr const char* kRefusedDataReply = "554 5.6.0 Message refused for the test";

    SmtpPeer() : SmtpPeer(Options{}) {}
    explicit SmtpPeer(Options options);

    QString mailDir() const { return mailDir_.path(); }
    int messageCount() const;  // the .eml files so far
    bool waitForMessages(int count, int timeoutMs = 5000) const;
    QByteArray message(int n) const;    // content of <n>.eml (n from 1), empty when missing
    QJsonObject envelope(int n) const;  // mail_from, rcpt_tos, auth_login

  private:
    QTemporaryDir mailDir_;
};

}  // namespace testsupport

// GoogleTest printers for Qt strings (defined with the scripted server).
void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QByteArray& b, std::ostream* os);
