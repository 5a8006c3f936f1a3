// The systemd user units as `cmake --install` puts them in place: beside the program
// they run, with that program's path in the service, and accepted by systemd's own
// checker (`systemd-analyze verify`), which reads them as the user manager would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

constexpr int kToolTimeoutMs = 60000;
const QString kUnitDir = QStringLiteral("lib/systemd/user");
const QStringList kUnits = {QStringLiteral("quillon@.service"), QStringLiteral("quillon@.timer")};

struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    ToolRun r;
    if (!p.waitForStarted(kToolTimeoutMs) || !p.waitForFinished(kToolTimeoutMs)) {
        p.kill();
        p.waitForFinished(kToolTimeoutMs);
        return r;
    }
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Installs this build under prefix (staged below destDir when that is given).
ToolRun install(const QString& prefix, const QString& destDir = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DESTDIR");
    if (!destDir.isEmpty()) env.insert("DESTDIR", destDir);
    return runTool(QStringLiteral(QUILLON_CMAKE_COMMAND),
                   {"--install", QStringLiteral(QUILLON_BINARY_DIR), "--prefix", prefix}, env);
}

QStringList linesOf(const QString& unitPath, const QString& key) {
    QFile f(unitPath);
    if (!f.open(QIODevice::ReadOnly)) return {"<cannot read " + unitPath + ">"};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (line.startsWith(key + u'=')) lines << line;
    return lines;
}

QStringList execStartLines(const QString& unitPath) {
    return linesOf(unitPath, QStringLiteral("ExecStart"));
}

TEST(SystemdUnits, AreInstalledBesideTheProgramTheyRun) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const struct {
        const char* what;
        QString prefix;
        QString destDir;  // a staging root, as packaging uses; the unit must not name it
    } cases[] = {
        {"an install of its own", work.filePath("opt/quillon"), QString()},
        {"a staged install", QStringLiteral("/usr"), work.filePath("stage")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = install(c.prefix, c.destDir);
        ASSERT_TRUE(r.finished && r.exitCode == 0) << r.out.toStdString() << r.err.toStdString();
        const QString root = c.destDir + c.prefix;
        const QFileInfo program(root + "/bin/quillon");
        EXPECT_TRUE(program.isFile() && program.isExecutable()) << program.filePath().toStdString();
        for (const QString& unit : kUnits)
            EXPECT_TRUE(QFile::exists(root + u'/' + kUnitDir + u'/' + unit)) << unit.toStdString();
        EXPECT_EQ(execStartLines(root + u'/' + kUnitDir + "/quillon@.service"),
                  QStringList{"ExecStart=" + c.prefix + "/bin/quillon /run:%i"});
        // A failed night is a failed unit, so that status and OnFailure= can see it.
        EXPECT_TRUE(linesOf(root + u'/' + kUnitDir + "/quillon@.service", "Environment")
                        .contains("Environment=QUILLON_EXIT_STATUS=1"));
    }
}

TEST(SystemdUnits, PassSystemdAnalyzeVerifyAsUserUnits) {
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString prefix = work.filePath("prefix");
    const ToolRun installed = install(prefix);
    ASSERT_TRUE(installed.finished && installed.exitCode == 0) << installed.err.toStdString();

    // The user manager's checker wants a runtime directory of the user's own; a run as
    // root outside a login session has none.
    const QString runtimeDir = work.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtimeDir));
    ASSERT_EQ(::chmod(QFile::encodeName(runtimeDir).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.insert("XDG_CONFIG_HOME", work.filePath("config-home"));
    QStringList arguments = {"--user", "verify"};
    for (const QString& unit : kUnits) arguments << prefix + u'/' + kUnitDir + u'/' + unit;

    const ToolRun r = runTool(analyze, arguments, env);
    ASSERT_TRUE(r.finished) << "systemd-analyze did not finish";
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Unknown keys and bad values are only warned about, with the exit status still 0.
    EXPECT_EQ(r.err.toStdString(), "");
}

}  // namespace
