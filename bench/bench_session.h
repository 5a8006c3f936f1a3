#pragma once
// What the FTP bench drivers share: the options of the session, the password read from
// a file (never from the command line, where `ps` shows it), the client set up for a
// binary session with its messages on standard error, and one transfer per file.

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "ftp/ftp_sync_client.h"

namespace bench {

struct SessionOptions {
    QString host = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("21");
    QString user;
    QString passwordFile;
    bool passive = true;
    bool verbose = false;
    QStringList files;
};

// Takes args[i] when it is one of the session's options, moving i past its value.
inline bool takeSessionOption(const QStringList& args, int& i, SessionOptions& o) {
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
    else
        return false;
    return true;
}

inline bool sessionComplete(const SessionOptions& o) {
    return !o.user.isEmpty() && !o.passwordFile.isEmpty() && !o.files.isEmpty();
}

inline QString readPassword(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readLine()).trimmed();
}

inline void reportFailure(const char* tool, const ftp::TFtpClient& c, const char* what) {
    std::fprintf(stderr, "%s: %s failed: %s\n", tool, what,
                 qPrintable(c.ErrorMessage().isEmpty() ? c.ReplyLine() : c.ErrorMessage()));
}

// The session's settings, binary type, and its display and error lines on standard error
// (display lines only with --verbose).
inline void setUpSession(ftp::TFtpClient& ftp, const SessionOptions& o, const char* tool) {
    ftp.SetHostName(o.host);
    ftp.SetPort(o.port);
    ftp.SetUserName(o.user);
    ftp.SetPassWord(readPassword(o.passwordFile));
    ftp.SetPassiveMode(o.passive);
    ftp.SetBinary(true);
    const bool verbose = o.verbose;
    ftp.OnDisplay = [verbose](ftp::TCustomFtpCli*, QString& msg) {
        if (verbose) std::fprintf(stderr, "%s\n", qPrintable(msg));
    };
    ftp.OnError = [tool](ftp::TCustomFtpCli*, QString& msg) {
        std::fprintf(stderr, "%s: error: %s\n", tool, qPrintable(msg));
    };
}

// Connects, sets TYPE I, runs `transfer` once for each file under its own name on both
// sides, and quits. Exit status 0 only when every transfer succeeded.
inline int transferEach(ftp::TFtpClient& ftp, const SessionOptions& o, const char* tool,
                        bool (ftp::TFtpClient::*transfer)(), const char* what) {
    if (!ftp.Connect()) return reportFailure(tool, ftp, "Connect"), 1;
    if (!ftp.RunAndWait(&ftp::TCustomFtpCli::TypeSetAsync))
        return reportFailure(tool, ftp, "TYPE I"), 1;
    int failed = 0;
    for (const QString& f : o.files) {
        ftp.SetLocalFileName(f);
        ftp.SetHostFileName(f);
        if (!(ftp.*transfer)()) {
            reportFailure(tool, ftp, qPrintable(QString::fromLatin1(what) + u' ' + f));
            ++failed;
        }
    }
    if (!ftp.Quit()) reportFailure(tool, ftp, "Quit");
    return failed == 0 ? 0 : 1;
}

}  // namespace bench
