#include "support/vsftpd_peer.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/wait_until.h"

namespace testsupport {

namespace {

// Ports are tried below the kernel's ephemeral range (32768 and up), where no outgoing
// connection takes one between the probe and vsftpd's bind, and apart from the band the
// port-range tests use.
constexpr int kFirstPort = 10000;
// Exclusive, as QRandomGenerator::bounded takes it: the highest port tried is 19999.
constexpr int kEndPort = 20000;
constexpr int kStartAttempts = 5;
// A loaded machine (a parallel test run beside other builds) has been seen to take more
// than five seconds before vsftpd answers its first connection.
constexpr int kReadyTimeoutMs = 15000;
// Limits one blocking connection probe, while kReadyTimeoutMs limits the whole series of them.
constexpr int kProbeTimeoutMs = 200;
constexpr int kStopTimeoutMs = 5000;

QHostAddress loopback(const VsftpdPeer::Options& options) {
    return options.ipv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                        : QHostAddress(QHostAddress::LocalHost);
}

bool portFree(quint16 port, const VsftpdPeer::Options& options) {
    QTcpServer probe;
    return probe.listen(loopback(options), port);
}

// Where it listens: IPv4, or IPv6 only; the passive address it names in a 227 is IPv4
// (an IPv6 client asks with EPSV, whose reply names no address).
QByteArray listenConfiguration(const VsftpdPeer::Options& options) {
    if (options.ipv6) return "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n";
    return "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\npasv_address=127.0.0.1\n";
}

// An empty certificate path switches TLS off and leaves the other TLS options without effect.
// Logins here are anonymous, so allow_anon_ssl is needed for them to use TLS at all. Each returned
// text ends in a newline, since more settings follow it.
QByteArray tlsConfiguration(const VsftpdPeer::Options& options) {
    if (options.tlsCertificate.isEmpty()) return "ssl_enable=NO\n";
    const auto yesNo = [](bool b) { return QByteArray(b ? "YES" : "NO"); };
    return "ssl_enable=YES\n"
           "rsa_cert_file=" +
           options.tlsCertificate.toLocal8Bit() +
           "\n"
           "rsa_private_key_file=" +
           options.tlsKey.toLocal8Bit() +
           "\n"
           "allow_anon_ssl=YES\n"
           "force_anon_logins_ssl=YES\n"
           "force_anon_data_ssl=YES\n"
           "ssl_ciphers=HIGH\n"
           "implicit_ssl=" +
           yesNo(options.implicitTls) +
           "\n"
           "require_ssl_reuse=" +
           yesNo(options.requireSessionReuse) + "\n";
}

QByteArray configuration(quint16 port, const QString& root, const QString& empty,
                         const VsftpdPeer::Options& options) {
    const auto yesNo = [](bool b) { return QByteArray(b ? "YES" : "NO"); };
    return listenConfiguration(options) + "listen_port=" + QByteArray::number(port) +
           "\n"
           "background=NO\n"
           "anonymous_enable=" +
           yesNo(options.anonymous) +
           "\n"
           "no_anon_password=" +
           yesNo(options.noAnonPassword) +
           "\n"
           "ftp_username=ftp\n"
           "anon_root=" +
           root.toLocal8Bit() +
           "\n"
           "local_enable=NO\n"
           "write_enable=" +
           yesNo(options.anonymousUpload) +
           "\n"
           "anon_upload_enable=" +
           yesNo(options.anonymousUpload) +
           "\n"
           "anon_umask=022\n"
           "seccomp_sandbox=NO\n"
           "isolate=NO\n"
           "isolate_network=NO\n"
           "secure_chroot_dir=" +
           empty.toLocal8Bit() +
           "\n"
           "xferlog_enable=NO\n"
           "connect_from_port_20=NO\n"
           "pasv_enable=YES\n" +
           tlsConfiguration(options) +
           "max_clients=0\n"
           "max_per_ip=" +
           QByteArray::number(options.maxPerIp) + "\n";
}

}  // namespace

// An empty result means vsftpd can be run; otherwise the first missing requirement is named.
QString VsftpdPeer::unavailable() {
    if (::geteuid() != 0) return QStringLiteral("vsftpd needs root");
    if (!QFileInfo(QString::fromLatin1(kVsftpdBinary)).isExecutable())
        return QStringLiteral("vsftpd is not installed (scripts/setup.sh installs it)");
    if (!::getpwnam("ftp")) return QStringLiteral("no system user \"ftp\" for anonymous logins");
    return {};
}

VsftpdPeer::VsftpdPeer(Options options) : ipv6_(options.ipv6) {
    if (!dir_.isValid()) {
        log_ = QStringLiteral("no temporary directory");
        return;
    }
    // vsftpd refuses an anonymous root its user could write, and wants an empty
    // directory of its own to change into.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
    for (const QString& name : {QStringLiteral("root"), QStringLiteral("empty")}) {
        QDir().mkpath(dir_.filePath(name));
        QFile::setPermissions(dir_.filePath(name), readOnly);
    }
    if (options.anonymousUpload) {
        // The only place the anonymous user may write: its own directory in the root.
        const QByteArray upload = QFile::encodeName(uploadDirectory());
        const passwd* ftpUser = ::getpwnam("ftp");
        if (!QDir().mkpath(uploadDirectory()) || !ftpUser ||
            ::chown(upload.constData(), ftpUser->pw_uid, ftpUser->pw_gid) != 0) {
            log_ = QStringLiteral("no upload directory for the anonymous user");
            return;
        }
    }
    QFile::setPermissions(dir_.path(), readOnly);
    for (int attempt = 0; attempt < kStartAttempts && !started(); ++attempt) {
        const auto port =
            static_cast<quint16>(QRandomGenerator::global()->bounded(kFirstPort, kEndPort));
        if (portFree(port, options) && startOn(port, options)) port_ = port;
    }
}

VsftpdPeer::~VsftpdPeer() {
    stop();
}

bool VsftpdPeer::startOn(quint16 port, const Options& options) {
    const QString confPath = dir_.filePath(QStringLiteral("vsftpd.conf"));
    QFile conf(confPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    conf.write(configuration(port, dir_.filePath(QStringLiteral("root")),
                             dir_.filePath(QStringLiteral("empty")), options));
    conf.close();

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(QString::fromLatin1(kVsftpdBinary), QStringList{confPath});
    // Ready once it accepts a connection; a vsftpd that could not bind ends at once.
    const bool ready = waitUntil(
        [&] {
            if (process_->state() == QProcess::NotRunning) return true;
            QTcpSocket probe;
            probe.connectToHost(loopback(options), port);
            return probe.waitForConnected(kProbeTimeoutMs);
        },
        kReadyTimeoutMs);
    if (ready && process_->state() == QProcess::Running) return true;
    log_ += QStringLiteral("vsftpd on port %1 did not start: %2\n")
                .arg(port)
                .arg(QString::fromLocal8Bit(process_->readAll()));
    stop();
    return false;
}

// Can be called repeatedly: process_ is null once stopped, so the destructor does nothing after a
// failed start. Remaining output goes to log_ before the kill, and waitForFinished collects the
// ended process within a limit.
void VsftpdPeer::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        log_ += QString::fromLocal8Bit(process_->readAll());
        process_->kill();  // SIGKILL to this process's own PID
        process_->waitForFinished(kStopTimeoutMs);
    }
    process_.reset();
}

}  // namespace testsupport
