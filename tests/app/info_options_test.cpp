// --help and --version: only as the first argument and only exactly so, answered with
// their text on standard output and exit status 0 before the framework starts, so that
// no display, an unreachable one or a platform that does not exist changes nothing.
#include "app/info_options.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "app/command_line.h"
#include "support/program_path.h"

namespace {

constexpr int kRunTimeoutMs = 20000;

TEST(InfoOptionTest, CountsOnlyAsTheFirstArgumentAndOnlyExactly) {
    const struct {
        QStringList arguments;
        app::InfoOption expected;
    } cases[] = {
        {{"--help"}, app::InfoOption::Help},
        {{"--version"}, app::InfoOption::Version},
        {{"--help", "/run:Nightly"}, app::InfoOption::Help},
        {{"--version", "--help"}, app::InfoOption::Version},
        {{}, app::InfoOption::None},
        {{"/run:Nightly", "--help"}, app::InfoOption::None},
        {{"/run:--help"}, app::InfoOption::None},
        {{"-h"}, app::InfoOption::None},
        {{"-help"}, app::InfoOption::None},
        {{"--HELP"}, app::InfoOption::None},
        {{"--help=all"}, app::InfoOption::None},
        {{"--versions"}, app::InfoOption::None},
        {{"-v"}, app::InfoOption::None},
        {{""}, app::InfoOption::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(app::infoOption(c.arguments), c.expected);
    }
}

// The command line is split before the options are looked for, so a quoted option is
// the option, as a quoted /run: is the job argument.
TEST(InfoOptionTest, IsFoundAfterTheCommandLineIsSplit) {
    const char* argv[] = {"quillon", "\"--help\""};
    EXPECT_EQ(app::infoOption(app::splitCommandLine(app::rawCommandLine(2, argv))),
              app::InfoOption::Help);
}

TEST(InfoOptionTest, HelpNamesTheModesWhereConfigurationsLiveAndTheManual) {
    const QString help = app::helpText();
    for (const char* part :
         {"Usage: quillon ", "/run:<ConfigurationName>", "editor", "current\ndirectory",
          "~/.config/quillon/jobs", "--version", "man quillon"})
        EXPECT_TRUE(help.contains(QLatin1String(part))) << part;
    for (const QString& line : help.split(u'\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
}

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& display) {
    QTemporaryDir work;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
        env.remove(name);
    env.insert("XDG_CONFIG_HOME", work.filePath("config-home"));
    env.insert(display);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.path());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, arguments);
    ProgramRun r;
    if (!p.waitForStarted(kRunTimeoutMs) || !p.waitForFinished(kRunTimeoutMs)) {
        p.kill();
        p.waitForFinished(kRunTimeoutMs);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Without a display, with one that cannot be reached, and with a platform that does
// not exist (with which the framework would end the process before any text).
std::vector<std::pair<const char*, QProcessEnvironment>> displays() {
    std::vector<std::pair<const char*, QProcessEnvironment>> all;
    all.emplace_back("no display", QProcessEnvironment());
    QProcessEnvironment unreachable;
    unreachable.insert("DISPLAY", ":9999");
    unreachable.insert("WAYLAND_DISPLAY", "no-such-wayland-socket");
    all.emplace_back("a display that cannot be reached", unreachable);
    QProcessEnvironment noPlatform;
    noPlatform.insert("QT_QPA_PLATFORM", "no-such-platform");
    all.emplace_back("a platform that does not exist", noPlatform);
    return all;
}

TEST(InfoOptionProgramTest, QuillonPrintsItsTextAndEndsWithStatusZero) {
    const struct {
        QStringList arguments;
        QByteArray out;
    } cases[] = {
        {{"--version"}, "quillon " QUILLON_VERSION "\n"},
        {{"--help"}, app::helpText().toLocal8Bit()},
        {{"--help", "/run:Nightly"}, app::helpText().toLocal8Bit()},
    };
    for (const auto& [what, display] : displays()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(what) + ": " + c.arguments.join(u' ').toStdString());
            const ProgramRun r = runProgram(testsupport::programPath(), c.arguments, display);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out.toStdString(), c.out.toStdString());
            EXPECT_EQ(r.err.toStdString(), "");
        }
    }
}

// As the first argument only: after /run: the option is just another ignored argument.
TEST(InfoOptionProgramTest, QuillonTakesTheOptionsOnlyAsTheFirstArgument) {
    const ProgramRun r = runProgram(testsupport::programPath(), {"/run:", "--version"}, {});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.endsWith("Error: JOB EXECUTION USAGE: \r\n  /run:<ConfigurationName>\n"))
        << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QUILLON_VERSION));
}

}  // namespace
