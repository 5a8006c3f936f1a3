// The program in job mode on a desktop: a real X server (Xvfb) stands in for the
// display of a machine left logged in. The error box is then shown, and its text must
// reach standard error all the same, so the run's log has it whether or not anybody
// ever sees the box. That the box then closes by itself is shown on the box itself
// with a short time (self_closing_box_test), not by waiting five minutes here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "config/config_class.h"
#include "support/closed_port.h"
#include "support/program_path.h"

namespace {

constexpr int kStartMs = 15000;
// How long a box that holds the run is watched holding it.
constexpr int kHeldMs = 1000;

using testsupport::programPath;

using testsupport::closedPort;

// Xvfb on a display number of its own choosing, which it writes to its standard output
// (-displayfd 1) once it accepts clients.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty()) return;
        FServer.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!FServer.waitForStarted(kStartMs)) return;
        while (!FServer.canReadLine() && FServer.waitForReadyRead(kStartMs)) {
        }
        const QByteArray number = FServer.readLine().trimmed();
        if (!number.isEmpty()) FName = ":" + QString::fromLatin1(number);
    }
    ~VirtualDisplay() {
        if (FServer.state() == QProcess::NotRunning) return;
        FServer.terminate();
        if (!FServer.waitForFinished(kStartMs)) FServer.kill();
        FServer.waitForFinished(kStartMs);
    }
    bool Available() const { return !FName.isEmpty(); }
    const QString& Name() const { return FName; }

  private:
    QProcess FServer;
    QString FName;
};

TEST(BatchOnADisplay, TheErrorBoxAlsoWritesItsTextToStandardError) {
    VirtualDisplay display;
    if (!display.Available()) GTEST_SKIP() << "Xvfb is not installed or did not start";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const struct {
        const char* what;
        std::function<void()> make;
        QString argument;
        QString line;
    } cases[] = {
        {"a configuration that cannot be read",
         [&] {
             ASSERT_EQ(::mkfifo(QFile::encodeName(work.filePath("Nightly")).constData(), 0600), 0);
         },
         "/run:Nightly",
         "Error: Configuration Nightly could not be read: it is not a regular file\n"},
        {"a configuration that does not exist", [] {}, "/run:Missing",
         "Error: The specified configuration file does not exist!\n"},
        {"a report that could not be mailed",
         [&] {
             ASSERT_TRUE(QDir().mkpath(work.filePath("outbox")));
             config::TConfigClass cfg;
             cfg.FileName = work.filePath("Report");
             cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
             cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
             cfg.SetSMTPEMailAddress("ops@example.com");
             cfg.SetLocalDirectory(work.filePath("outbox"));
             ASSERT_TRUE(cfg.Save());
         },
         "/run:Report",
         "\nErrorLog not successfully sent because of error: SMTP component not connected\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        if (HasFatalFailure()) return;
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.insert("DISPLAY", display.Name());
        env.insert("XDG_CONFIG_HOME", work.filePath("config-home"));
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(work.path());
        run.setReadChannel(QProcess::StandardError);
        run.start(programPath(), {c.argument});
        ASSERT_TRUE(run.waitForStarted(kStartMs));
        QByteArray err;
        while (!err.contains(c.line.toUtf8()) && run.waitForReadyRead(kStartMs))
            err += run.readAllStandardError();
        EXPECT_TRUE(err.contains(c.line.toUtf8())) << err.toStdString();
        // The box is up and holds the run: the line came before anyone pressed OK.
        EXPECT_FALSE(run.waitForFinished(kHeldMs))
            << "the run ended at once; was there no box? " << err.toStdString();
        run.kill();
        run.waitForFinished(kStartMs);
    }
}

}  // namespace
