#pragma once
// A real vsftpd for tests that must meet its own behaviour (its login replies, say):
// started on a free loopback port with a temporary configuration, stopped by its PID.
//
//   if (const QString why = testsupport::VsftpdPeer::unavailable(); !why.isEmpty())
//       GTEST_SKIP() << why.toStdString();
//   testsupport::VsftpdPeer vsftpd;             // anonymous, no password asked
//   ASSERT_TRUE(vsftpd.started()) << vsftpd.log().toStdString();
//   client.connect(vsftpd.host(), vsftpd.port()) ...
//
// vsftpd must run as root (it changes to its unprivileged user itself) and is installed
// by scripts/setup.sh; unavailable() names what is missing. The anonymous user is the
// system user "ftp" that the package creates; the anonymous root is a fresh temporary
// directory, owned by root and not writable, as vsftpd demands.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

constexpr const char* kVsftpdBinary = "/usr/sbin/vsftpd";

class VsftpdPeer {
  public:
    struct Options {
        bool anonymous = true;         // "anonymous" and "ftp" may log in
        bool noAnonPassword = true;    // ... and USER alone completes their login (230)
        bool anonymousUpload = false;  // ... and may store new files in uploadDirectory()
        // TLS on every connection, control and data, with this certificate and key (PEM
        // files); empty: plain FTP. Explicit (AUTH TLS) unless implicitTls.
        QString tlsCertificate = {};
        QString tlsKey = {};
        bool implicitTls = false;  // TLS from the first byte (implicit_ssl)
        // A data connection must resume the control connection's TLS session (vsftpd's
        // default, refused with "522 SSL connection failed" otherwise).
        bool requireSessionReuse = true;
        bool ipv6 = false;  // listen on ::1 (listen_ipv6) instead of 127.0.0.1
        int maxPerIp = 0;   // sessions one address may hold (max_per_ip); 0: no limit
    };

    // Why vsftpd cannot be run here ("not root", "not installed"), or empty.
    static QString unavailable();

    VsftpdPeer() : VsftpdPeer(Options{}) {}
    explicit VsftpdPeer(Options options);
    ~VsftpdPeer();
    VsftpdPeer(const VsftpdPeer&) = delete;
    VsftpdPeer& operator=(const VsftpdPeer&) = delete;

    bool started() const { return port_ != 0; }
    QString host() const { return ipv6_ ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"); }
    quint16 port() const { return port_; }
    // "127.0.0.1:port" or "[::1]:port", as a host setting names it.
    QString hostAndPort() const {
        const QString h = ipv6_ ? QStringLiteral("[%1]").arg(host()) : host();
        return QStringLiteral("%1:%2").arg(h).arg(port_);
    }
    QString anonymousRoot() const { return dir_.filePath(QStringLiteral("root")); }
    // "upload" in the anonymous root, writable by the anonymous user when
    // Options::anonymousUpload is set.
    QString uploadDirectory() const { return dir_.filePath(QStringLiteral("root/upload")); }
    QString log() const { return log_; }  // vsftpd's own output, and why a start failed

  private:
    bool startOn(quint16 port, const Options& options);
    void stop();

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    bool ipv6_ = false;
    QString log_;
};

}  // namespace testsupport
