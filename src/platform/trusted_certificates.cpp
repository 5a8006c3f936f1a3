/*
 * Keeps each certificate a user trusts in a PEM file whose name comes from the host and port,
 * inside a folder the caller passes in. Reading and storing both get the path from
 * trustedCertificateFile, so they agree on the name, and an empty path stops them before they
 * touch the disk. Nothing is cached in memory, so a read sees what the last successful store left.
 */
#include "platform/trusted_certificates.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "platform/home_directory.h"
#include "platform/private_directory.h"
#include "platform/whole_file.h"

namespace platform {

namespace {

constexpr qint64 kMaxCertificateFile = 64 * 1024;  // far above any real certificate

// The host becomes part of a file name, so '/' must fail here or the path could leave the folder.
// The colon is let through for IPv6 addresses: "::1" with port 990 gives "::1:990.pem".
bool usableHost(const QString& host) {
    if (host.isEmpty() || host.startsWith(QLatin1Char('.'))) return false;
    for (const QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

QString trustedCertificatesDirectory() {
    const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
                             ? xdg
                             : userHomeDirectory() + QStringLiteral("/.config");
    return base + QStringLiteral("/quillon/trusted");
}

QString trustedCertificateFile(const QString& dir, const QString& host, std::uint16_t port) {
    if (!usableHost(host)) return QString();
    return dir + QLatin1Char('/') + host.toLower() + QLatin1Char(':') + QString::number(port) +
           QStringLiteral(".pem");
}

std::optional<TTlsCertificate> readTrustedCertificate(const QString& dir, const QString& host,
                                                      std::uint16_t port) {
    const QString path = trustedCertificateFile(dir, host, port);
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A longer file is cut at the limit, so the parser sees only its first 64 KiB.
    return TTlsCertificate::FromPem(file.read(kMaxCertificateFile));
}

bool storeTrustedCertificate(const QString& dir, const QString& host, std::uint16_t port,
                             const TTlsCertificate& cert, QString& problem) {
    const QString path = trustedCertificateFile(dir, host, port);
    if (path.isEmpty()) {
        problem = QStringLiteral("\"%1\" cannot name a trusted certificate").arg(host);
        return false;
    }
    // Every folder made on the way is private, the configuration folder above the store
    // included: a group member who could write there could replace the store itself.
    int err = 0;
    if (!makePrivateDirectories(dir, err)) {
        problem =
            QStringLiteral("cannot make the directory %1: %2").arg(dir, systemErrorReason(err));
        return false;
    }
    ::chmod(QFile::encodeName(dir).constData(), S_IRWXU);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves the earlier certificate in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(cert.ToPem()) < 0 || !file.commit()) {
        problem = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace platform
