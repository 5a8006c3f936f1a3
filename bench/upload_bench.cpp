// Upload driver of bench/upload.sh: one TFtpClient, connected once, TYPE I, then a Put
// for each file named on the command line (relative to the current directory), then
// QUIT. OnProgress is attached the way the batch attaches it: the count is formatted
// for the status window's label and log line, with the status window's own expressions,
// and pending messages are processed once.
// Exit status 0 only when every file was stored.
//
//   quillon_upload_bench --host H --port P --user U --password-file F
//                        [--passive|--active] [--block-size N] [--bare-progress]
//                        [--tls explicit|implicit] [--verbose] file...
//
// --block-size sets SendBlockSize (the component's 1460 unless given; the batch sends
// 65536). --bare-progress attaches a handler that only keeps the count, to show what
// the batch's handler costs. --tls uploads over FTPS; the server's certificate is checked
// against the system trust store (SSL_CERT_FILE replaces it).

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "ftp/ftp_sync_client.h"
#include "platform/event_loop.h"

namespace {

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("21");
    QString user;
    QString passwordFile;
    bool passive = true;
    bool verbose = false;
    bool bareProgress = false;
    int blockSize = 0;  // 0: the component's own
    ftp::TFtpTlsMode tls = ftp::ftpTlsNone;
    QStringList files;
};

bool parse(const QStringList& args, Options& o) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = value();
        else if (a == "--user")
            o.user = value();
        else if (a == "--password-file")
            o.passwordFile = value();
        else if (a == "--passive")
            o.passive = true;
        else if (a == "--active")
            o.passive = false;
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--block-size")
            o.blockSize = value().toInt();
        else if (a == "--bare-progress")
            o.bareProgress = true;
        else if (a == "--tls") {
            const QString mode = value();
            if (mode == "explicit")
                o.tls = ftp::ftpTlsExplicit;
            else if (mode == "implicit")
                o.tls = ftp::ftpTlsImplicit;
            else
                return false;
        } else if (a.startsWith("--"))
            return false;
        else
            o.files << a;
    }
    return !o.user.isEmpty() && !o.passwordFile.isEmpty() && !o.files.isEmpty();
}

QString readPassword(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readLine()).trimmed();
}

void fail(const ftp::TFtpClient& c, const char* what) {
    std::fprintf(stderr, "upload_bench: %s failed: %s\n", what,
                 qPrintable(c.ErrorMessage().isEmpty() ? c.ReplyLine() : c.ErrorMessage()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app.arguments(), o)) {
        std::fprintf(stderr,
                     "usage: quillon_upload_bench --host H --port P --user U --password-file F "
                     "[--passive|--active] [--block-size N] [--bare-progress] "
                     "[--tls explicit|implicit] [--verbose] "
                     "file...\n");
        return 2;
    }

    ftp::TFtpClient ftp;
    ftp.SetHostName(o.host);
    ftp.SetPort(o.port);
    ftp.SetUserName(o.user);
    ftp.SetPassWord(readPassword(o.passwordFile));
    ftp.SetPassiveMode(o.passive);
    ftp.SetBinary(true);
    if (o.blockSize > 0) ftp.SetSendBlockSize(o.blockSize);
    ftp.SetTlsMode(o.tls);

    QString label;    // what the status window's byte label would show
    QString logLine;  // and its log line
    std::int32_t lastCount = 0;
    if (o.bareProgress)
        ftp.OnProgress = [&](ftp::TCustomFtpCli*, std::int32_t count, bool&) { lastCount = count; };
    else
        ftp.OnProgress = [&](ftp::TCustomFtpCli*, std::int32_t count, bool&) {
            label = QString::number(count);
            logLine = QStringLiteral("Transferred %1 bytes").arg(count);
            platform::processMessages();
        };
    ftp.OnDisplay = [&](ftp::TCustomFtpCli*, QString& msg) {
        if (o.verbose) std::fprintf(stderr, "%s\n", qPrintable(msg));
    };
    ftp.OnError = [&](ftp::TCustomFtpCli*, QString& msg) {
        std::fprintf(stderr, "upload_bench: error: %s\n", qPrintable(msg));
    };

    if (!ftp.Connect()) return fail(ftp, "Connect"), 1;
    if (!ftp.RunAndWait(&ftp::TCustomFtpCli::TypeSetAsync)) return fail(ftp, "TYPE I"), 1;
    int failed = 0;
    for (const QString& f : o.files) {
        ftp.SetLocalFileName(f);
        ftp.SetHostFileName(f);
        if (!ftp.Put()) {
            fail(ftp, qPrintable(QStringLiteral("Put ") + f));
            ++failed;
        }
    }
    if (!ftp.Quit()) fail(ftp, "Quit");
    return failed == 0 ? 0 : 1;
}
