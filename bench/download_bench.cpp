// Download driver of bench/download.sh: one TFtpClient, connected once, TYPE I, then a
// Get for each file named on the command line into a file of the same name in the
// current directory, then QUIT. OnProgress only keeps the count, as an application that
// shows it now and then would.
// Exit status 0 only when every file was fetched.
//
//   quillon_download_bench --host H --port P --user U --password-file F
//                          [--passive|--active] [--verbose] file...

#include <QCoreApplication>
#include <QStringList>
#include <cstdint>
#include <cstdio>

#include "bench_session.h"

namespace {

constexpr const char* kTool = "download_bench";

bool parse(const QStringList& args, bench::SessionOptions& o) {
    for (int i = 1; i < args.size(); ++i) {
        if (bench::takeSessionOption(args, i, o)) continue;
        if (args[i].startsWith("--")) return false;
        o.files << args[i];
    }
    return bench::sessionComplete(o);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::SessionOptions o;
    if (!parse(app.arguments(), o)) {
        std::fprintf(stderr,
                     "usage: quillon_download_bench --host H --port P --user U --password-file F "
                     "[--passive|--active] [--verbose] file...\n");
        return 2;
    }

    ftp::TFtpClient ftp;
    bench::setUpSession(ftp, o, kTool);
    std::int32_t lastCount = 0;
    ftp.OnProgress = [&](ftp::TCustomFtpCli*, std::int32_t count, bool&) { lastCount = count; };
    return bench::transferEach(ftp, o, kTool, &ftp::TFtpClient::Get, "Get");
}
