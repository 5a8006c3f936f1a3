// Download driver of bench/download.sh: one TFtpClient, connected once, TYPE I, then a
// Get for each file named on the command line into a file of the same name in the
// current directory, then QUIT. OnProgress only keeps the count, as an application that
// shows it now and then would.
// Exit status 0 only when every file was fetched.
//
//   quillon_download_bench --host H --port P --user U --password-file F
//                          [--passive|--active] [--verbose] file...

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "ftp/ftp_sync_client.h"

namespace {

struct Options {
    QString host = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("21");
    QString user;
    QString passwordFile;
    bool passive = true;
    bool verbose = false;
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
        else if (a.startsWith("--"))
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
    std::fprintf(stderr, "download_bench: %s failed: %s\n", what,
                 qPrintable(c.ErrorMessage().isEmpty() ? c.ReplyLine() : c.ErrorMessage()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(app.arguments(), o)) {
        std::fprintf(stderr,
                     "usage: quillon_download_bench --host H --port P --user U --password-file F "
                     "[--passive|--active] [--verbose] file...\n");
        return 2;
    }

    ftp::TFtpClient ftp;
    ftp.SetHostName(o.host);
    ftp.SetPort(o.port);
    ftp.SetUserName(o.user);
    ftp.SetPassWord(readPassword(o.passwordFile));
    ftp.SetPassiveMode(o.passive);
    ftp.SetBinary(true);
    std::int32_t lastCount = 0;
    ftp.OnProgress = [&](ftp::TCustomFtpCli*, std::int32_t count, bool&) { lastCount = count; };
    ftp.OnDisplay = [&](ftp::TCustomFtpCli*, QString& msg) {
        if (o.verbose) std::fprintf(stderr, "%s\n", qPrintable(msg));
    };
    ftp.OnError = [&](ftp::TCustomFtpCli*, QString& msg) {
        std::fprintf(stderr, "download_bench: error: %s\n", qPrintable(msg));
    };

    if (!ftp.Connect()) return fail(ftp, "Connect"), 1;
    if (!ftp.RunAndWait(&ftp::TCustomFtpCli::TypeSetAsync)) return fail(ftp, "TYPE I"), 1;
    int failed = 0;
    for (const QString& f : o.files) {
        ftp.SetHostFileName(f);
        ftp.SetLocalFileName(f);
        if (!ftp.Get()) {
            fail(ftp, qPrintable(QStringLiteral("Get ") + f));
            ++failed;
        }
    }
    if (!ftp.Quit()) fail(ftp, "Quit");
    return failed == 0 ? 0 : 1;
}
