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
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>

#include "bench_session.h"
#include "platform/event_loop.h"

namespace {

constexpr const char* kTool = "upload_bench";

struct Options {
    bench::SessionOptions session;
    bool bareProgress = false;
    int blockSize = 0;  // 0: the component's own
    ftp::TFtpTlsMode tls = ftp::ftpTlsNone;
};

bool parse(const QStringList& args, Options& o) {
    for (int i = 1; i < args.size(); ++i) {
        if (bench::takeSessionOption(args, i, o.session)) continue;
        const QString& a = args[i];
        const auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == "--block-size")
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
            o.session.files << a;
    }
    return bench::sessionComplete(o.session);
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
    bench::setUpSession(ftp, o.session, kTool);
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
    return bench::transferEach(ftp, o.session, kTool, &ftp::TFtpClient::Put, "Put");
}
