// Attachment benchmark driver of bench/attachment.sh: one message with one attached
// file, sent by TSmtpCli (HELO, MAIL FROM, RCPT TO, DATA, QUIT) to the SMTP server on
// host:port, timed from the connect to the end of QUIT.
//
//   quillon_attachment_bench <host> <port> <file>
//
// Prints "seconds X". Exit status 0 only when every request of the exchange succeeded.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "smtp/smtp_client.h"

namespace {

constexpr int kLimitMs = 120000;
constexpr const char* kAddress = "bench@x.example";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: quillon_attachment_bench <host> <port> <file>\n");
        return 2;
    }

    smtp::TSmtpCli client;
    client.Host = args[1];
    client.Port = args[2];
    client.SignOn = "bench.test";
    client.FromName = client.HdrFrom = client.HdrTo = kAddress;
    client.RcptName = QStringList{kAddress};
    client.HdrSubject = "Attachment";
    client.MailMessage = QStringList{"The file is attached."};
    client.SetEmailFiles({args[3]});

    int failures = 0;
    QElapsedTimer timer;
    client.OnRequestDone = [&](smtp::TCustomSmtpClient*, smtp::TSmtpRequest rq,
                               std::uint16_t code) {
        if (code != 0) {
            std::fprintf(stderr, "%s failed: %d %s\n", smtp::toString(rq), code,
                         client.RequestErrorMessage().toLocal8Bit().constData());
            ++failures;
            app.exit(1);
            return;
        }
        switch (rq) {
            case smtp::smtpConnect:
                client.Helo();
                break;
            case smtp::smtpHelo:
                client.MailFrom();
                break;
            case smtp::smtpMailFrom:
                client.RcptTo();
                break;
            case smtp::smtpRcptTo:
                client.Data();
                break;
            case smtp::smtpData:
                client.Quit();
                break;
            default:
                app.exit(0);
                break;
        }
    };
    QTimer::singleShot(kLimitMs, &app, [&] {
        std::fprintf(stderr, "no end within %d ms\n", kLimitMs);
        ++failures;
        app.exit(1);
    });
    timer.start();
    client.Connect();
    const int rc = app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (rc != 0 || failures != 0) return 1;
    std::printf("seconds %.3f\n", seconds);
    return 0;
}
