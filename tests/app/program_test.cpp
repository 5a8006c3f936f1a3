// The built program, run the way cron runs it: no display, in a directory of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QByteArray kUsage = "Error: JOB EXECUTION USAGE: \r\n  /run:<ConfigurationName>\n";
const QByteArray kMissing = "Error: The specified configuration file does not exist!\n";
const QByteArray kNoDisplay = "the configuration editor needs a display";

QString programPath() {
    const QByteArray dir = qgetenv("QUILLON_BINARY_DIR");
    return QString::fromLocal8Bit(dir.isEmpty() ? QByteArray(QUILLON_BINARY_DIR) : dir) +
           "/quillon";
}

struct Outcome {
    int exitCode = -1;
    QByteArray err;
    QByteArray out;
};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(programPath())) << programPath().toStdString();
    }

    // The arguments go to the program as the shell would pass them, after its quoting.
    // extraEnv: variables set on top of a display-less environment.
    Outcome run(const QStringList& arguments, const QString& workDir = QString(),
                const QProcessEnvironment& extraEnv = QProcessEnvironment()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", dir.filePath("config-home"));
        env.insert(extraEnv);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workDir.isEmpty() ? dir.path() : workDir);
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(programPath(), arguments);
        Outcome r;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(2000);
            ADD_FAILURE() << "quillon did not end";
            return r;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        r.exitCode = p.exitCode();
        r.err = p.readAllStandardError();
        r.out = p.readAllStandardOutput();
        return r;
    }
    void touch(const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir;
};

TEST_F(ProgramTest, RunWithoutANameShowsTheUsageAndEnds) {
    const Outcome r = run({"/run:"});
    EXPECT_EQ(r.exitCode, 0);
    // The framework may say something of its own first; the message comes last, whole.
    EXPECT_TRUE(r.err.endsWith(kUsage)) << r.err.toStdString();
    EXPECT_EQ(r.err.count("Error:"), 1);
}

TEST_F(ProgramTest, MissingConfigurationShowsTheMissingFileMessage) {
    const Outcome r = run({"/run:Missing"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.endsWith(kMissing)) << r.err.toStdString();
}

TEST_F(ProgramTest, DirectoryIsNoConfigurationFile) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("Nightly"));
    const Outcome r = run({"/run:Nightly"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.endsWith(kMissing)) << r.err.toStdString();
}

TEST_F(ProgramTest, ConfigurationIsLookedForInTheCurrentDirectory) {
    touch("Nightly");
    QTemporaryDir elsewhere;
    const Outcome r = run({"/run:Nightly"}, elsewhere.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.endsWith(kMissing)) << r.err.toStdString();
}

TEST_F(ProgramTest, AnythingButRunColonOpensTheEditorWhichNeedsADisplay) {
    for (const QStringList& arguments :
         {QStringList{}, QStringList{"/RUN:x"}, QStringList{"-run:x"}, QStringList{"/run"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        touch("x");
        const Outcome r = run(arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(kNoDisplay)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Error:")) << "no message box in editor mode";
        EXPECT_FALSE(r.err.contains("batch job")) << "no job in editor mode";
    }
}

// Which name the entry took shows in whether the missing-file message comes: only the
// file the first argument names exists, so a job (whatever it then reports about an
// empty configuration) runs without that message.
TEST_F(ProgramTest, JobRunsTheFirstArgumentsConfigurationAndIgnoresTheRest) {
    touch("Name");
    const Outcome r = run({"/run:Name", "extra"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.err.contains(kMissing)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("JOB EXECUTION USAGE")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(kNoDisplay)) << r.err.toStdString();
}

TEST_F(ProgramTest, NameWithSpacesStaysWholeWhenQuoted) {
    touch("Test Configuration One");
    // Unquoted, the shell passes three arguments: the program looks for "Test", which
    // does not exist.
    Outcome r = run({"/run:Test", "Configuration", "One"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.endsWith(kMissing)) << r.err.toStdString();
    // Quoted for the shell (one argument), or with quotes that reach the program in
    // either place: the name stays whole.
    for (const QString& quoted :
         {QString("/run:Test Configuration One"), QString("/run:\"Test Configuration One\""),
          QString("\"/run:Test Configuration One\"")}) {
        SCOPED_TRACE(quoted.toStdString());
        r = run({quoted});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_FALSE(r.err.contains(kMissing)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(kNoDisplay)) << r.err.toStdString();
    }
}

// A DISPLAY left in a crontab, or a closed "ssh -X" session: the windowing platform
// cannot start, and the run must still end with its message and status 0 instead of
// an abort before anything ran.
TEST_F(ProgramTest, DisplayThatCannotBeReachedFallsBackToOffscreen) {
    const QString unusedX11 = ":9999";
    if (QFile::exists("/tmp/.X11-unix/X9999")) GTEST_SKIP() << "an X server runs on :9999";
    const struct {
        const char* what;
        const char* name;
        QString value;
    } displays[] = {
        {"X11", "DISPLAY", unusedX11},
        {"Wayland", "WAYLAND_DISPLAY", dir.filePath("no-such-wayland-socket")},
    };
    for (const auto& d : displays) {
        SCOPED_TRACE(d.what);
        QProcessEnvironment unreachable;
        unreachable.insert(d.name, d.value);
        Outcome r = run({"/run:"}, QString(), unreachable);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(kUsage)) << r.err.toStdString();

        r = run({}, QString(), unreachable);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(kNoDisplay)) << r.err.toStdString();
    }
}

TEST_F(ProgramTest, FrameworkOptionsAfterTheJobArgumentAreNotTheFrameworks) {
    const Outcome r = run({"/run:", "-platform", "no-such-platform"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.endsWith(kUsage)) << r.err.toStdString();
}

}  // namespace
