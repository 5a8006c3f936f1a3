/*
 * Runs the Python FTP and SMTP servers that the tests talk to, each as a child process. A peer's
 * constructor turns its options into command-line arguments and passes them to start(), which
 * blocks until the script prints its port and throws if it does not. Results come back through the
 * disk: the server writes into a home or mail directory, and the accessors read the files there.
 * Output is collected by signal handlers into buffers that outlive the process, so the log can
 * still be read after stop().
 */
#include "support/peer_servers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <stdexcept>

#include "support/wait_until.h"

namespace testsupport {

namespace {

constexpr int kStopTimeoutMs = 5000;

// A file that cannot be opened gives the same empty result as an empty file, so callers that must
// tell them apart have to check first that it exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

}  // namespace

// The macro must expand to a string literal, since it is joined to the path at compile time. The
// scripts are run from the source tree.
QString peerScript(const QString& name) {
    return QStringLiteral(QUILLON_SOURCE_DIR "/tests/support/peers/") + name;
}

// ---- PeerProcess

PeerProcess::~PeerProcess() {
    // Ends the process while the output buffers still exist, because its handlers write to them
    // through this object.
    stop();
}

QString PeerProcess::hostAndPort() const {
    const QString h = host_.contains(u':') ? QStringLiteral("[%1]").arg(host_) : host_;
    return QStringLiteral("%1:%2").arg(h).arg(port_);
}

void PeerProcess::start(const QString& script, const QStringList& arguments, const QString& host) {
    host_ = host;
    // A start after a kill reads the new process's PORT line, not the last one's.
    out_.clear();
    // Replacing the pointer destroys an earlier QProcess, which kills its process if that still
    // runs. The error buffer is not cleared, so the log spans restarts.
    process_ = std::make_unique<QProcess>();
    QProcess* p = process_.get();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    // Standard output is a pipe here, and Python would otherwise hold the PORT line back in its
    // buffer until the wait below ran out.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    p->setProcessEnvironment(env);
    QObject::connect(p, &QProcess::readyReadStandardOutput, p,
                     [this, p] { out_ += p->readAllStandardOutput(); });
    QObject::connect(p, &QProcess::readyReadStandardError, p,
                     [this, p] { err_ += p->readAllStandardError(); });
    // Only the scripts that can listen elsewhere are told where.
    QStringList hostArguments;
    if (host != QLatin1String("127.0.0.1")) hostArguments << QStringLiteral("--host") << host;
    p->start(QString::fromLatin1(kSystemPython), QStringList{script} + arguments + hostArguments);

    static const QRegularExpression portLine(QStringLiteral("^PORT (\\d+)$"),
                                             QRegularExpression::MultilineOption);
    QRegularExpressionMatch m;
    const bool ready = waitUntil(
        [&] {
            m = portLine.match(QString::fromUtf8(out_));
            // A script that ends early stops the wait at once instead of using up the whole
            // timeout. That is why the match is tested again afterwards.
            return m.hasMatch() || p->state() == QProcess::NotRunning;
        },
        kStartTimeoutMs);
    if (ready && m.hasMatch()) {
        port_ = static_cast<quint16>(m.captured(1).toUInt());
        pid_ = p->processId();
        return;
    }
    err_ += p->readAllStandardError();
    // The reason is put together before stop(), which destroys the process that p points to.
    const QString why = p->state() == QProcess::NotRunning
                            ? QStringLiteral("it ended (%1)").arg(p->errorString())
                            : QStringLiteral("no PORT line within %1 ms").arg(kStartTimeoutMs);
    stop();
    throw std::runtime_error(
        QStringLiteral("test peer %1 did not start: %2. Its output:\n%3\n"
                       "(the peers need scripts/setup.sh: "
                       "python3-pyftpdlib, python3-aiosmtpd)")
            .arg(QFileInfo(script).fileName(), why, QString::fromUtf8(out_ + err_))
            .toStdString());
}

// May be called repeatedly, and on a peer that never started or has already ended. The wait after
// the kill reaps the child, for at most kStopTimeoutMs.
void PeerProcess::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();  // SIGKILL to this process's own PID
        process_->waitForFinished(kStopTimeoutMs);
    }
    process_.reset();
}

bool PeerProcess::running() const {
    return process_ && process_->state() == QProcess::Running;
}

// Also fetches error output that no handler has taken yet, so a failing test prints the latest
// lines.
QString PeerProcess::log() const {
    if (process_) err_ += process_->readAllStandardError();
    return QString::fromUtf8(err_);
}

// ---- FtpPeer

FtpPeer::FtpPeer(Options options) : options_(std::move(options)) {
    home_ = options_.home.isEmpty() ? ownHome_.path() : options_.home;
    QStringList args{QStringLiteral("--home"),     home_,
                     QStringLiteral("--user"),     options_.user,
                     QStringLiteral("--password"), options_.password};
    if (options_.anonymous) args << QStringLiteral("--anonymous");
    if (options_.keepNameBytes) args << QStringLiteral("--keep-name-bytes");
    if (!options_.dropSessionOnStor.isEmpty())
        args << QStringLiteral("--drop-on-stor") << options_.dropSessionOnStor;
    if (options_.maxSessionsPerAddress > 0)
        args << QStringLiteral("--max-cons-per-ip")
             << QString::number(options_.maxSessionsPerAddress);
    if (options_.uploadBytesPerSecond > 0)
        args << QStringLiteral("--upload-bytes-per-second")
             << QString::number(options_.uploadBytesPerSecond);
    if (!options_.tlsCertificate.isEmpty())
        args << QStringLiteral("--tls-cert") << options_.tlsCertificate
             << QStringLiteral("--tls-key") << options_.tlsKey;
    // Kept without a port, so that startAgain() can add the one the system first gave and clients
    // find the restarted server at the same address.
    arguments_ = args;
    start(peerScript(QStringLiteral("ftp_server.py")), args, options_.host);
    firstPort_ = port();
}

void FtpPeer::startAgain() {
    start(peerScript(QStringLiteral("ftp_server.py")),
          arguments_ + QStringList{QStringLiteral("--port"), QString::number(firstPort_)},
          options_.host);
}

QString FtpPeer::filePath(const QString& name) const {
    return QDir(home_).filePath(name);
}

QByteArray FtpPeer::readFile(const QString& name) const {
    return readAll(filePath(name));
}

bool FtpPeer::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile f(filePath(name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// ---- SmtpPeer

SmtpPeer::SmtpPeer(Options options) {
    QStringList args;
    // A stalling server gets none of the other options except the host, and its mail directory
    // stays unused.
    if (options.stall) {
        args << QStringLiteral("--stall");
    } else {
        args << QStringLiteral("--maildir") << mailDir_.path();
        if (!options.user.isEmpty())
            args << QStringLiteral("--user") << options.user << QStringLiteral("--password")
                 << options.password;
        if (options.requireAuth) args << QStringLiteral("--require-auth");
        if (!options.refuse.isEmpty()) args << QStringLiteral("--refuse") << options.refuse;
        if (!options.tls.isEmpty())
            args << QStringLiteral("--tls") << options.tls << QStringLiteral("--cert")
                 << options.certificate << QStringLiteral("--key") << options.key;
    }
    start(peerScript(QStringLiteral("smtp_server.py")), args, options.host);
}

// Counts only the .eml files, as each message also has a .json envelope beside it.
int SmtpPeer::messageCount() const {
    return static_cast<int>(
        QDir(mailDir_.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
}

// Returns true as soon as at least count messages are there, so extra ones do not fail it; false
// means the time ran out.
bool SmtpPeer::waitForMessages(int count, int timeoutMs) const {
    return waitUntil([&] { return messageCount() >= count; }, timeoutMs);
}

QByteArray SmtpPeer::message(int n) const {
    return readAll(QDir(mailDir_.path()).filePath(QStringLiteral("%1.eml").arg(n)));
}

// A missing or malformed file gives an empty object, in which every field reads as an empty
// string. Wait for the message first, or that looks like a delivery without a login.
QJsonObject SmtpPeer::envelope(int n) const {
    return QJsonDocument::fromJson(
               readAll(QDir(mailDir_.path()).filePath(QStringLiteral("%1.json").arg(n))))
        .object();
}

}  // namespace testsupport
