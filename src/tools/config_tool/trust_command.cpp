/*
 * Turns one host:port argument into a stored trust decision. The text is split, the host is tested
 * for a usable store name, and only then is the server contacted; the certificate's details go to
 * standard output and one line is read from standard input. Problems go to standard error, and
 * every path that ends before the store call leaves the trusted certificates as they were.
 */
#include "trust_command.h"

#include <QTextStream>

#include "certificate_fetch.h"
#include "platform/trusted_certificates.h"

namespace quillon_tool {

namespace {

// One limit for connecting, the plain-text preface and the handshake together, not for each of
// them.
constexpr int kFetchTimeoutMs = 15000;
constexpr int kExitStored = 0;
constexpr int kExitNotStored = 1;
constexpr int kExitUsage = 2;

// End of input gives an empty string, which counts as no, so a script without an answer stores
// nothing.
bool saidYes(const QString& answer) {
    const QString a = answer.trimmed().toLower();
    return a == QLatin1String("y") || a == QLatin1String("yes");
}

// "host:port", "[::1]:port": the host as a host setting writes it.
QString hostWithPort(const QString& host, std::uint16_t port) {
    // A colon inside the host means an IPv6 address; without brackets its end would run into the
    // port.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

}  // namespace

bool splitHostPort(const QString& text, QString& host, std::uint16_t& port) {
    // The last colon separates the port, so "::1:990" gives host "::1" and port 990.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Covers both no colon (-1) and nothing before it (0).
    if (colon <= 0) return false;
    host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // The host is tested again because "[]:990" is empty once its brackets are gone. On this
    // failure host has already been overwritten, while port is untouched.
    if (!ok || value == 0 || value > 65535 || host.isEmpty()) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

int trustCommand(const QString& hostPort, TTlsStart start) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString host;
    std::uint16_t port = 0;
    if (!splitHostPort(hostPort, host, port)) {
        err << "quillon-config-tool: trust needs host:port, for example mail.example.com:465"
            << Qt::endl;
        return kExitUsage;
    }
    const QString dir = platform::trustedCertificatesDirectory();
    // Asked before the fetch, so a host that cannot be stored costs no connection and no question.
    if (platform::trustedCertificateFile(dir, host, port).isEmpty()) {
        err << "quillon-config-tool: \"" << host << "\" cannot name a trusted certificate"
            << Qt::endl;
        return kExitUsage;
    }

    const TFetchedCertificate fetched = fetchServerCertificate(host, port, start, kFetchTimeoutMs);
    if (!fetched.Certificate) {
        err << "quillon-config-tool: no certificate from " << hostWithPort(host, port) << ": "
            << fetched.Problem << Qt::endl;
        return kExitNotStored;
    }
    const platform::TTlsCertificate& cert = *fetched.Certificate;
    out << "Certificate of " << hostWithPort(host, port) << '\n'
        << "  subject:     " << cert.Subject << '\n'
        << "  issuer:      " << cert.Issuer << '\n'
        << "  valid until: " << cert.NotAfter.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        << " UTC\n"
        << "  SHA-256:     " << cert.Sha256 << '\n'
        << "  checks:      "
        << (fetched.Verified ? QStringLiteral("passed; it is trusted already")
                             : QStringLiteral("not passed (%1)").arg(fetched.VerifyProblem))
        << '\n';
    const auto before = platform::readTrustedCertificate(dir, host, port);
    // Compares the full encoded certificates; the same one stored earlier is not announced as a
    // replacement.
    if (before && before->Der != cert.Der)
        out << "  replaces:    the certificate trusted until now, SHA-256 " << before->Sha256
            << '\n';
    // The prompt has no line end, so it must be flushed to appear before the read below waits.
    out << "Trust this certificate for " << hostWithPort(host, port) << "? [y/N] " << Qt::flush;

    const QString answer = QTextStream(stdin).readLine();
    if (!saidYes(answer)) {
        out << "Not stored." << Qt::endl;
        return kExitNotStored;
    }
    QString problem;
    if (!platform::storeTrustedCertificate(dir, host, port, cert, problem)) {
        err << "quillon-config-tool: " << problem << Qt::endl;
        return kExitNotStored;
    }
    out << "Stored as " << platform::trustedCertificateFile(dir, host, port) << '.' << Qt::endl;
    return kExitStored;
}

}  // namespace quillon_tool
