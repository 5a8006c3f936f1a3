// quillon-config-tool --version and --help: their text on standard output and exit
// status 0, with or without a display.
#include <gtest/gtest.h>

#include <QProcess>

#include "support/program_path.h"

namespace {

// Runs the built tool once per option and display setting, and compares its exit status and both
// output channels. The display variables are set by hand for each run, so the result does not
// depend on where the tests run.
constexpr int kRunTimeoutMs = 20000;

// A crash and a time-out both leave finished false, so a test asserts it before it reads the rest.
struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList& arguments, const char* display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test program's main may have set QT_QPA_PLATFORM to offscreen; inherited, it would hide
    // a tool that needs a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (display) env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(testsupport::builtProgram(QStringLiteral("quillon-config-tool")), arguments);
    ToolRun r;
    if (!p.waitForStarted(kRunTimeoutMs) || !p.waitForFinished(kRunTimeoutMs)) {
        p.kill();
        p.waitForFinished(kRunTimeoutMs);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(ConfigToolInfoOptions, VersionAndHelpPrintAndEndWithStatusZero) {
    // Once with no DISPLAY at all, once with one that names a display this test never starts.
    for (const char* display : {static_cast<const char*>(nullptr), ":9999"}) {
        SCOPED_TRACE(display ? display : "no display");
        ToolRun r = runTool({"--version"}, display);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        // The literals join at compile time, so QUILLON_VERSION has to be a string literal.
        EXPECT_EQ(r.out.toStdString(), "quillon-config-tool " QUILLON_VERSION "\n");
        EXPECT_EQ(r.err.toStdString(), "");

        r = runTool({"--help"}, display);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        for (const char* part : {"write, show or trust", "QUILLON_FTP_PASSWORD", "--version",
                                 "--ftp-host", "--starttls"})
            EXPECT_TRUE(r.out.contains(QLatin1String(part))) << part << "\n" << r.out.toStdString();
        EXPECT_EQ(r.err.toStdString(), "");
    }
}

}  // namespace
