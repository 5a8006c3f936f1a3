// The program without a job argument on a real X server (Xvfb, started by the test): the
// editor opens and stays open until the user closes it through File > Exit, and the
// program then ends with exit status 0. The keys reach it as a user's would, through the
// X server (xdotool and the XTEST extension).
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "support/program_path.h"

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStepTimeoutMs = 15000;
// Display numbers tried for the test's own X server, well above those of a desktop.
constexpr int kFirstDisplay = 140;
constexpr int kDisplaysTried = 40;

using testsupport::programPath;

// A display number is taken while its lock file names a live process; the lock of a
// server that died is stale, and Xvfb replaces it.
bool displayInUse(int n) {
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(n));
    if (!lock.open(QIODevice::ReadOnly)) return false;
    bool isNumber = false;
    const pid_t pid = static_cast<pid_t>(lock.readAll().trimmed().toLong(&isNumber));
    return !isNumber || pid <= 0 || ::kill(pid, 0) == 0 || errno == EPERM;
}

// Xvfb on the first free display number from kFirstDisplay, without TCP; stopped by its
// PID when the object goes.
class XServer {
  public:
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty()) throw std::runtime_error("Xvfb is not installed");
        for (int n = kFirstDisplay; n < kFirstDisplay + kDisplaysTried; ++n) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (displayInUse(n)) continue;
            // A dead server's socket would pass the wait below before the new one listens.
            QFile::remove(socket);
            auto server = std::make_unique<QProcess>();
            server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            server->start(xvfb, {QStringLiteral(":%1").arg(n), "-nolisten", "tcp", "-screen", "0",
                                 "1024x768x24"});
            if (!server->waitForStarted(kStartTimeoutMs)) continue;
            QDeadlineTimer deadline(kStartTimeoutMs);
            while (!QFile::exists(socket) && server->state() == QProcess::Running &&
                   !deadline.hasExpired())
                server->waitForFinished(50);
            if (QFile::exists(socket) && server->state() == QProcess::Running) {
                FProcess = std::move(server);
                FDisplay = QStringLiteral(":%1").arg(n);
                return;
            }
            server->kill();
            server->waitForFinished();
        }
        throw std::runtime_error("no X server could be started");
    }
    ~XServer() {
        // SIGTERM, by its PID: a server killed outright leaves its lock and socket behind,
        // and after a few dozen runs no display number looks free any more.
        FProcess->terminate();
        if (!FProcess->waitForFinished(kStartTimeoutMs)) {
            FProcess->kill();
            FProcess->waitForFinished();
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const QString& Display() const { return FDisplay; }

  private:
    std::unique_ptr<QProcess> FProcess;
    QString FDisplay;
};

// Runs xdotool on the display and returns its standard output; a tool that fails or
// does not end within the step's time fails the test.
QString xdotool(const XServer& x, const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.Display());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    const std::string command = "xdotool " + arguments.join(' ').toStdString();
    if (!tool.waitForFinished(kStepTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        ADD_FAILURE() << command << " did not end";
        return QString();
    }
    EXPECT_EQ(tool.exitCode(), 0) << command << ": " << tool.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

TEST(EditorOnDisplayTest, OpensTheEditorAndEndsWithStatusZeroWhenItIsClosed) {
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "see scripts/setup.sh";
    const XServer x;
    QTemporaryDir dir;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(name);
    env.insert("DISPLAY", x.Display());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config-home"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.start(programPath(), QStringList());
    ASSERT_TRUE(program.waitForStarted(kStartTimeoutMs));

    // --sync waits for the window; the step's time-out bounds that wait.
    const QString window =
        xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "^Configure Quillon$"})
            .section(u'\n', 0, 0);
    ASSERT_FALSE(window.isEmpty()) << "the editor did not open";
    // It waits for the user; it does not end by itself.
    EXPECT_FALSE(program.waitForFinished(500));

    xdotool(x, {"windowfocus", "--sync", window});
    xdotool(x, {"key", "--delay", "100", "alt+f", "x"});  // File > Exit
    ASSERT_TRUE(program.waitForFinished(kStepTimeoutMs))
        << "File > Exit did not end the program: " << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace
