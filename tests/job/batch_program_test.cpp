// The program itself in job mode, as cron starts it: `quillon /run:Name` in the
// directory that holds the configuration, with no display. Its exit status is 0
// whatever happened; the log goes to standard output, the error box to standard error.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <optional>

#include "config/config_class.h"
#include "support/closed_port.h"
#include "support/peer_servers.h"
#include "support/program_path.h"
#include "support/raw_data_peer.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"

namespace {

constexpr int kRunTimeoutMs = 60000;
// For a run that must end at once; one that waits for ever is killed after this.
constexpr int kShortRunTimeoutMs = 15000;

using testsupport::closedPort;

using testsupport::programPath;

struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

class BatchProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        outbox = work.filePath("outbox");
        ASSERT_TRUE(QDir().mkpath(outbox));
        ASSERT_TRUE(QDir().mkpath(work.filePath("jobs")));
        cfg.SetFTPRemoteDirectory("upload");
        cfg.SetFTPUserName("bob");
        cfg.SetFTPPassword("secret");
        cfg.SetPassiveMode(true);
        cfg.SetLocalDirectory(outbox);
        cfg.SetSMTPEMailAddress("ops@example.com");
        cfg.SetSMTPSubject("Nightly ");
        useServers(closedPort(), closedPort());
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");  // the program picks offscreen by itself
        env.insert("XDG_CONFIG_HOME", work.filePath("config-home"));
        env.insert("XDG_STATE_HOME", work.filePath("state"));
        env.remove("QUILLON_EXIT_STATUS");
        env.remove("QUILLON_SESSIONS");
        env.insert(extraEnvironment);
        return env;
    }

    // The job's FTP and mail servers: these ports on loopback.
    void useServers(quint16 ftpPort, quint16 smtpPort) {
        cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(ftpPort));
        cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(smtpPort));
    }

    void writeLocal(const QString& name, const QByteArray& bytes) {
        QFile f(QDir(outbox).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Saves the configuration as jobs/Nightly and runs `quillon /run:Nightly` in jobs/.
    ProgramRun run(const QString& argument = "/run:Nightly") {
        return runCommand(programPath(), {argument});
    }

    // The same through a shell, so the program's output can go into a pipe: in the
    // command, $QUILLON stands for the program.
    ProgramRun runInShell(const QString& command) {
        return runCommand("/bin/bash", {"-c", command});
    }

    void saveConfiguration() {
        qputenv("XDG_CONFIG_HOME", work.filePath("config-home").toLocal8Bit());
        cfg.FileName = work.filePath("jobs/Nightly");
        EXPECT_TRUE(cfg.Save());
    }

    ProgramRun runCommand(const QString& program, const QStringList& arguments) {
        saveConfiguration();
        return launch(program, arguments);
    }

    // Runs the command in jobs/ as that directory stands, killing it after timeoutMs.
    ProgramRun launch(const QString& program, const QStringList& arguments,
                      int timeoutMs = kRunTimeoutMs) {
        QProcess p;
        QProcessEnvironment env = environment();
        env.insert("QUILLON", programPath());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.filePath("jobs"));
        p.start(program, arguments);
        ProgramRun r;
        if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "quillon did not finish: " << p.errorString().toStdString();
            return r;
        }
        r.exitCode = p.exitCode();
        r.exitStatus = p.exitStatus();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    QTemporaryDir work;
    QString outbox;
    config::TConfigClass cfg;
    QProcessEnvironment extraEnvironment;  // set on top of environment()
};

TEST_F(BatchProgram, ACleanRunUploadsEchoesItsLogMailsTheReportAndExitsZero) {
    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    useServers(ftp.port(), smtp.port());
    cfg.SetDeleteLocalFiles(true);
    writeLocal("data.bin", QByteArray("\x00\r\n\x1a\xff\r", 6));

    const ProgramRun r = run();
    EXPECT_EQ(r.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ftp.readFile("upload/data.bin"), QByteArray("\x00\r\n\x1a\xff\r", 6));
    EXPECT_FALSE(QFile::exists(QDir(outbox).filePath("data.bin"))) << "deleted after the upload";
    for (const char* line :
         {"> USER bob", "> PASS ***", "> TYPE I", "> CWD upload/", "> STOR data.bin", "> QUIT",
          "Local Files successfully deleted.", "RequestDone Rq=6 Error=0"})
        EXPECT_TRUE(r.out.contains(QString(line) + "\n")) << line << "\n" << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("secret"));
    EXPECT_FALSE(r.err.contains("Error")) << r.err.toStdString();
    ASSERT_TRUE(smtp.waitForMessages(1));
    EXPECT_TRUE(smtp.message(1).contains("\r\nFTP Transfers successfully completed at "));
}

// QUILLON_SESSIONS reaches the run from the environment: four sessions log in, each
// numbered in the log; a value it cannot take is named once and the run uses one.
TEST_F(BatchProgram, TheNumberOfSessionsComesFromTheEnvironment) {
    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    useServers(ftp.port(), smtp.port());
    for (int i = 0; i < 12; ++i)
        writeLocal(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar('0')), "x\r\n");

    extraEnvironment.insert("QUILLON_SESSIONS", "4");
    ProgramRun r = run();
    EXPECT_EQ(r.exitCode, 0);
    for (int n = 2; n <= 4; ++n)
        EXPECT_TRUE(r.out.contains(QStringLiteral("[%1] > TYPE I\n").arg(n)))
            << r.out.toStdString();
    EXPECT_EQ(r.err, QString());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ftp.readFile(QStringLiteral("upload/f%1.txt").arg(i, 2, 10, QChar('0'))),
                  "x\r\n");

    extraEnvironment.insert("QUILLON_SESSIONS", "16");
    r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "QUILLON_SESSIONS=16 is not a number of sessions from 1 to 8; the run uses 1.\n");
    EXPECT_FALSE(r.out.contains("[2] ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("> STOR f11.txt\n")) << r.out.toStdString();
    ASSERT_TRUE(smtp.waitForMessages(2));
    EXPECT_TRUE(smtp.message(2).contains("\r\nFTP Transfers successfully completed at "));
}

// Tells whether a file was opened after this watch was set.
class OpenWatch {
  public:
    explicit OpenWatch(const QString& path) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(FFd, QFile::encodeName(path).constData(), IN_OPEN), 0);
    }
    ~OpenWatch() { ::close(FFd); }
    bool opened() const {
        alignas(inotify_event) char events[4096];
        return ::read(FFd, events, sizeof events) > 0;
    }

  private:
    int FFd;
};

// Nobody sees a headless run's window, so the run needs no fonts, and loading them is a
// good part of every start. The font configuration it is pointed at stays unopened, where
// the program that renders the windows to pictures opens it.
TEST_F(BatchProgram, AHeadlessRunNeverLoadsTheFonts) {
    const QString fontsConf = work.filePath("fonts.conf");
    QFile conf(fontsConf);
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts</dir></fontconfig>\n");
    conf.close();
    extraEnvironment.insert("FONTCONFIG_FILE", fontsConf);
    {
        const OpenWatch watch(fontsConf);
        QProcess pictures;
        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        pictures.setProcessEnvironment(env);
        pictures.start(testsupport::builtProgram("quillon-screenshots"), {work.filePath("png")});
        ASSERT_TRUE(pictures.waitForFinished(kShortRunTimeoutMs));
        ASSERT_TRUE(watch.opened()) << "the fonts are not loaded from FONTCONFIG_FILE here";
    }

    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    useServers(ftp.port(), smtp.port());
    writeLocal("a.txt", "a");
    const OpenWatch watch(fontsConf);
    const ProgramRun r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ftp.readFile("upload/a.txt"), "a");
    EXPECT_TRUE(r.out.endsWith("RequestDone Rq=6 Error=0\n")) << r.out.toStdString();
    ASSERT_TRUE(smtp.waitForMessages(1));
    EXPECT_FALSE(watch.opened());
}

TEST_F(BatchProgram, NoServersAtAllStillEndsWithExitZeroAndTheErrorBoxOnStandardError) {
    writeLocal("a.txt", "a");
    const ProgramRun r = run();
    EXPECT_EQ(r.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("RequestDone Rq=0 Error=10061 Connection refused\n"))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.err.contains(": Connection refused\n"
                       "ErrorLog not successfully sent because of error: SMTP component "
                       "not connected"))
        << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(outbox).filePath("a.txt")));
}

// Cron mails both streams as one: the error box follows the log lines written before it.
TEST_F(BatchProgram, InOneStreamTheErrorBoxComesAfterTheLogLinesBeforeIt) {
    writeLocal("a.txt", "a");
    const ProgramRun r =
        runInShell(R"("$QUILLON" /run:Nightly >../both.txt 2>&1; cat ../both.txt)");
    const qsizetype logLine = r.out.indexOf("RequestDone Rq=0 Error=10061 Connection refused\n");
    const qsizetype errorBox = r.out.indexOf("Error: ");
    ASSERT_GE(logLine, 0) << r.out.toStdString();
    ASSERT_GE(errorBox, 0) << r.out.toStdString();
    EXPECT_LT(logLine, errorBox) << r.out.toStdString();
    // The report that was not sent follows the box, and ends the stream.
    EXPECT_TRUE(
        r.out.contains("not connected\nThe report that could not be sent follows; it "
                       "is kept in "))
        << r.out.toStdString();
    EXPECT_TRUE(
        r.out.endsWith("\nFile a.txt not transferred successfully.\n"
                       "Reason: FTP component not connected\n\n"))
        << r.out.toStdString();
}

TEST_F(BatchProgram, AFailedUploadIsReportedAndTheExitStatusIsStillZero) {
    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp;
    useServers(ftp.port(), smtp.port());
    cfg.SetFTPRemoteDirectory("");                      // the login directory
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("b.txt")));  // refuses the STOR of b.txt
    writeLocal("a.txt", "a");
    writeLocal("b.txt", "b");

    const ProgramRun r = run();
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(smtp.waitForMessages(1));
    const QByteArray mail = smtp.message(1);
    EXPECT_TRUE(
        mail.contains("\r\nFTP Transfers failed.  Error Log follows.\r\n"
                      "File b.txt not transferred successfully.\r\n"))
        << mail.toStdString();
    EXPECT_EQ(ftp.readFile("a.txt"), "a");
}

// A configuration that exists but cannot be read ends the run with the reason in the
// error box: no FTP session and no mail, since the address is in that file, and exit
// status 0. A FIFO in its place must not block the run for ever, nor a lock held by
// another process make it run an empty configuration.
TEST_F(BatchProgram, AnUnreadableConfigurationEndsTheRunWithItsReasonAndContactsNoServer) {
    const QString flockTool = QStandardPaths::findExecutable("flock");
    QTcpServer ftpServer, smtpServer;
    ASSERT_TRUE(ftpServer.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(smtpServer.listen(QHostAddress::LocalHost));
    useServers(ftpServer.serverPort(), smtpServer.serverPort());
    writeLocal("a.txt", "a");
    const QString file = work.filePath("jobs/Nightly");
    const struct {
        bool locked;  // otherwise a FIFO stands in its place
        QString reason;
    } cases[] = {
        {true, QStringLiteral("it is locked by another process")},
        {false, QStringLiteral("it is not a regular file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        QFile::remove(file);
        saveConfiguration();
        QProcess holder;
        if (c.locked) {
            if (flockTool.isEmpty()) continue;  // flock(1) from util-linux is not installed
            // The lock stays until the holder's input is closed.
            holder.start(flockTool, {"--exclusive", "--nonblock", file, "sh", "-c",
                                     "echo locked; cat >/dev/null"});
            ASSERT_TRUE(holder.waitForStarted() && holder.waitForReadyRead());
            ASSERT_EQ(holder.readLine().trimmed(), "locked");
        } else {
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        const ProgramRun r = launch(programPath(), {"/run:Nightly"}, kShortRunTimeoutMs);
        holder.closeWriteChannel();
        holder.waitForFinished();
        EXPECT_EQ(r.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(
            r.err.contains("Error: Configuration Nightly could not be read: " + c.reason + "\n"))
            << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("> USER")) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains("RequestDone")) << r.out.toStdString();
        EXPECT_FALSE(ftpServer.waitForNewConnection(0)) << "no FTP session";
        EXPECT_FALSE(smtpServer.waitForNewConnection(0)) << "no report";
        EXPECT_TRUE(QFile::exists(QDir(outbox).filePath("a.txt")));
    }
}

TEST_F(BatchProgram, AMissingConfigurationFileIsRefusedWithExitZero) {
    const ProgramRun r = run("/run:NoSuchConfiguration");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("The specified configuration file does not exist!"))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(work.filePath("jobs/NoSuchConfiguration")));
}

// A reader that goes away (a pager closed, `head`) must not take the batch with it:
// the upload and the report go on, only the echo stops.
TEST_F(BatchProgram, AReaderOfStandardOutputThatGoesAwayDoesNotStopTheBatch) {
    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    useServers(ftp.port(), smtp.port());
    cfg.SetDeleteLocalFiles(true);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeLocal(name, name);

    const ProgramRun r =
        runInShell(R"("$QUILLON" /run:Nightly | head -2; echo "status ${PIPESTATUS[0]}" >&2)");
    EXPECT_EQ(r.out.count('\n'), 2) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("status 0\n")) << r.err.toStdString();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ftp.readFile(QStringLiteral("upload/") + name), QByteArray(name));
    ASSERT_TRUE(smtp.waitForMessages(1));
    EXPECT_TRUE(smtp.message(1).contains("\r\nLocal Files successfully deleted.\r\n"));
}

// ---- two runs of one configuration, a report that cannot be sent, the exit status

// Cron starting the next night's run while the last still sends, or a run started by
// hand beside the scheduled one: the second ends at once and touches nothing, and the
// first does its whole work and reports it truly.
TEST_F(BatchProgram, OfTwoRunsOfOneConfigurationStartedTogetherOneRunsAndTheOtherEndsAtOnce) {
    // Slow enough that the run which gets the configuration is still sending when the
    // other one looks at it.
    testsupport::FtpPeer ftp(testsupport::FtpPeer::Options{.uploadBytesPerSecond = 256 * 1024});
    testsupport::SmtpPeer smtp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    useServers(ftp.port(), smtp.port());
    cfg.SetDeleteLocalFiles(true);
    QByteArray big;
    for (int i = 0; big.size() < 1024 * 1024; ++i) big += QByteArray::number(i) + ' ';
    writeLocal("a.bin", big);
    writeLocal("b.txt", "b");
    extraEnvironment.insert("QUILLON_EXIT_STATUS", "1");
    saveConfiguration();

    QProcess runs[2];
    for (QProcess& p : runs) {
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(work.filePath("jobs"));
    }
    for (QProcess& p : runs) p.start(programPath(), {"/run:Nightly"});
    for (QProcess& p : runs) ASSERT_TRUE(p.waitForStarted());
    const qint64 pids[2] = {runs[0].processId(), runs[1].processId()};
    // Which one ends first, and whether the other is still at work then.
    int firstDone = -1;
    bool otherStillRunning = false;
    QDeadlineTimer deadline(kRunTimeoutMs);
    while (firstDone < 0 && !deadline.hasExpired()) {
        for (int i = 0; i < 2 && firstDone < 0; ++i) {
            if (runs[i].state() == QProcess::NotRunning || runs[i].waitForFinished(10)) {
                firstDone = i;
                otherStillRunning = runs[1 - i].state() != QProcess::NotRunning;
            }
        }
    }
    ASSERT_GE(firstDone, 0);
    for (QProcess& p : runs)
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(kRunTimeoutMs));
    QProcess& refused = runs[firstDone];
    QProcess& ran = runs[1 - firstDone];
    const QString refusedErr = QString::fromLocal8Bit(refused.readAllStandardError());
    const QString ranOut = QString::fromLocal8Bit(ran.readAllStandardOutput());

    EXPECT_TRUE(otherStillRunning) << "the second run ended at once";
    EXPECT_EQ(refusedErr, QStringLiteral("Configuration Nightly is being run by another Quillon "
                                         "(process %1); this run ends.\n")
                              .arg(pids[1 - firstDone]));
    EXPECT_EQ(refused.readAllStandardOutput(), QByteArray()) << "no session, no report";
    EXPECT_EQ(refused.exitCode(), 3);

    EXPECT_EQ(ran.exitCode(), 0) << ranOut.toStdString();
    EXPECT_EQ(ftp.readFile("upload/a.bin"), big);
    EXPECT_EQ(ftp.readFile("upload/b.txt"), "b");
    EXPECT_EQ(ranOut.count("> STOR a.bin\n"), 1) << ranOut.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(outbox).filePath("a.bin")));
    EXPECT_FALSE(QFile::exists(QDir(outbox).filePath("b.txt")));
    ASSERT_TRUE(smtp.waitForMessages(1));
    EXPECT_EQ(smtp.messageCount(), 1);
    const QByteArray mail = smtp.message(1);
    EXPECT_TRUE(mail.contains("\r\nFTP Transfers successfully completed at "))
        << mail.toStdString();
    EXPECT_TRUE(mail.contains("\r\nLocal Files successfully deleted.\r\n")) << mail.toStdString();

    // The record of the run is gone with it, and the next run is free to go.
    EXPECT_TRUE(QDir(work.filePath("state/quillon/running")).isEmpty());
}

// With the mail server down, the report's text is still read: on standard error after
// the error box, and kept in the user's state folder.
TEST_F(BatchProgram, AReportThatCannotBeSentGoesToStandardErrorAndIsKept) {
    testsupport::FtpPeer ftp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload")));
    const quint16 mailPort = closedPort();
    useServers(ftp.port(), mailPort);
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload/b.txt")));  // refuses the STOR of b.txt
    writeLocal("a.txt", "a");
    writeLocal("b.txt", "b");
    cfg.SetSMTPUserName("mailer");
    cfg.SetSMTPPassword("mail-secret");
    const ProgramRun r = run();
    EXPECT_EQ(r.exitCode, 0) << "as ever, unless asked";

    const QDir unsent(work.filePath("state/quillon/unsent"));
    const QStringList kept = unsent.entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(kept[0].endsWith("Z-Nightly.txt")) << kept[0].toStdString();
    QFile file(unsent.filePath(kept[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("To: ops@example.com\nSubject: Nightly ")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nNot sent: Mail server 127.0.0.1:%1: Connection "
                                             "refused (SMTP component not connected)\n\n")
                                  .arg(mailPort)))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains("\n\nFTP Transfers failed.  Error Log follows.\n"
                      "File b.txt not transferred successfully.\n"))
        << text.toStdString();
    EXPECT_EQ(QFileInfo(file).permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());

    const qsizetype box = r.err.indexOf("ErrorLog not successfully sent because of error: ");
    const qsizetype heading =
        r.err.indexOf("\nThe report that could not be sent follows; it is kept in " +
                      unsent.filePath(kept[0]) + "\n");
    ASSERT_GE(box, 0) << r.err.toStdString();
    EXPECT_GT(heading, box) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("\n" + text)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("mail-secret"));
    EXPECT_FALSE(r.err.contains("secret")) << "neither password";
    EXPECT_FALSE(text.contains("secret"));
}

// QUILLON_EXIT_STATUS=1 asks for the outcome: 0 all arrived and reported, 1 a file
// failed, 2 the report was not sent (which outranks a failed file), 3 the configuration
// could not be run. Without it, or with another value, 0 as ever.
TEST_F(BatchProgram, TheExitStatusOnRequestTellsHowTheRunEnded) {
    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp;
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("upload/refused.txt")));  // refuses that STOR
    const QString flockTool = QStandardPaths::findExecutable("flock");
    struct Case {
        const char* what;
        const char* variable;  // nullptr: unset
        bool fileFails;
        bool mailDown;
        QString argument;
        bool lockedElsewhere;
        int status;
    };
    const Case cases[] = {
        {"everything arrived and was reported", "1", false, false, "/run:Nightly", false, 0},
        {"a file failed", "1", true, false, "/run:Nightly", false, 1},
        {"the report was not sent", "1", false, true, "/run:Nightly", false, 2},
        {"both: the lost report counts", "1", true, true, "/run:Nightly", false, 2},
        {"no such configuration", "1", false, false, "/run:NoSuchConfiguration", false, 3},
        {"no configuration named", "1", false, false, "/run:", false, 3},
        {"the configuration is locked", "1", false, false, "/run:Nightly", true, 3},
        {"not asked for", nullptr, true, true, "/run:Nightly", false, 0},
        {"asked for with another value", "yes", true, true, "/run:Nightly", false, 0},
        {"asked not to", "0", false, false, "/run:NoSuchConfiguration", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        extraEnvironment = QProcessEnvironment();
        if (c.variable) extraEnvironment.insert("QUILLON_EXIT_STATUS", c.variable);
        useServers(ftp.port(), c.mailDown ? closedPort() : smtp.port());
        QDir(outbox).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outbox));
        writeLocal("a.txt", "a");
        if (c.fileFails) writeLocal("refused.txt", "r");
        saveConfiguration();
        QProcess holder;
        if (c.lockedElsewhere) {
            ASSERT_FALSE(flockTool.isEmpty());
            holder.start(flockTool, {"--exclusive", "--nonblock", work.filePath("jobs/Nightly"),
                                     "sh", "-c", "echo locked; cat >/dev/null"});
            ASSERT_TRUE(holder.waitForStarted() && holder.waitForReadyRead());
        }
        const ProgramRun r = launch(programPath(), {c.argument});
        holder.closeWriteChannel();
        holder.waitForFinished();
        EXPECT_EQ(r.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
    }
}

// ---- stopped from outside: a service manager's SIGTERM, a Ctrl-C, a closed terminal

constexpr qint64 kBigFileSize = 8 * 1024 * 1024;
// The server takes uploads this slowly, so the big file is still on its way when the
// signal comes (it would take 16 seconds).
constexpr int kSlowUploadBytesPerSecond = 512 * 1024;
constexpr int kStopTimeoutMs = 30000;  // well inside the 60 s of a report without a stop

class StoppedBatch : public BatchProgram {
  protected:
    // Starts `quillon /run:Nightly` against a server that receives slowly, with a small
    // file and a big one to send and deletion on, and returns once the big one is
    // arriving at the server.
    void startAndWaitForTheBigUpload(testsupport::SmtpPeer::Options mail = {}) {
        ftp.emplace(
            testsupport::FtpPeer::Options{.uploadBytesPerSecond = kSlowUploadBytesPerSecond});
        smtp.emplace(mail);
        ASSERT_TRUE(QDir().mkpath(ftp->filePath("upload")));
        useServers(ftp->port(), smtp->port());
        cfg.SetDeleteLocalFiles(true);
        writeLocal("a.txt", "a");
        writeLocal("big.bin", QByteArray(kBigFileSize, 'b'));
        saveConfiguration();
        program.setProcessEnvironment(environment());
        program.setWorkingDirectory(work.filePath("jobs"));
        program.start(programPath(), {"/run:Nightly"});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(waitForOutput("> STOR big.bin\n")) << out.toStdString();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return QFileInfo(ftp->filePath("upload/big.bin")).size() > 0; }));
    }

    bool waitForOutput(const QByteArray& text, int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!out.contains(text)) {
            if (deadline.hasExpired() || program.state() == QProcess::NotRunning) return false;
            program.waitForReadyRead(50);
            out += program.readAllStandardOutput();
        }
        return true;
    }

    void signalProgram(int signalNumber) {
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signalNumber), 0);
    }

    bool waitForEnd(int timeoutMs) {
        const bool ended = program.waitForFinished(timeoutMs);
        out += program.readAllStandardOutput();
        err = program.readAllStandardError();
        if (!ended) program.kill();
        return ended;
    }

    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    QProcess program;
    QByteArray out;
    QByteArray err;
    std::optional<testsupport::FtpPeer> ftp;
    std::optional<testsupport::SmtpPeer> smtp;
};

struct StopSignal {
    int number;
    const char* name;
};

void PrintTo(const StopSignal& s, std::ostream* os) {
    *os << s.name;
}

class StoppedBatchBySignal : public StoppedBatch,
                             public ::testing::WithParamInterface<StopSignal> {};

TEST_P(StoppedBatchBySignal, AbortsTheUploadKeepsTheFilesAndStillMailsTheReport) {
    startAndWaitForTheBigUpload();
    signalProgram(GetParam().number);
    ASSERT_TRUE(waitForEnd(kStopTimeoutMs)) << out.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QByteArray line =
        QByteArray("Interrupted by ") + GetParam().name + " while sending big.bin";
    EXPECT_TRUE(out.contains(line + "\n")) << out.toStdString();
    EXPECT_FALSE(out.contains("> QUIT")) << "the session was dropped with the transfer";
    ASSERT_TRUE(smtp->waitForMessages(1)) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(smtp->message(1).contains("\r\nFTP Transfers failed.  Error Log follows.\r\n" +
                                          line +
                                          "\r\n\r\nLocal Files not Deleted as files not "
                                          "transferred.\r\n"))
        << smtp->message(1).toStdString();
    EXPECT_EQ(QFileInfo(QDir(outbox).filePath("big.bin")).size(), kBigFileSize);
    EXPECT_TRUE(QFileInfo::exists(QDir(outbox).filePath("a.txt")));
    EXPECT_LT(QFileInfo(ftp->filePath("upload/big.bin")).size(), kBigFileSize)
        << "the server holds a cut-off copy, and the report says so";
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBatchBySignal,
                         ::testing::Values(StopSignal{SIGTERM, "SIGTERM"},
                                           StopSignal{SIGINT, "SIGINT"},
                                           StopSignal{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mail server that never answers: the stopped batch waits for it only briefly.
TEST_F(StoppedBatch, GivesTheReportOnlyAShortTimeAfterTheSignal) {
    startAndWaitForTheBigUpload({.stall = true});
    QElapsedTimer clock;
    clock.start();
    signalProgram(SIGTERM);
    ASSERT_TRUE(waitForEnd(kStopTimeoutMs)) << out.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_LT(clock.elapsed(), kStopTimeoutMs);
    EXPECT_TRUE(err.contains("ErrorLog not successfully sent because of error: Timeout"))
        << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(outbox).filePath("big.bin")));
}

TEST_F(StoppedBatch, ASecondSignalEndsTheProgramAtOnce) {
    startAndWaitForTheBigUpload({.stall = true});
    signalProgram(SIGTERM);
    ASSERT_TRUE(waitForOutput("Interrupted by SIGTERM while sending big.bin\n"))
        << out.toStdString();
    EXPECT_FALSE(program.waitForFinished(300)) << "the report is still being sent";
    signalProgram(SIGTERM);
    ASSERT_TRUE(waitForEnd(3000)) << "the second signal does not wait for the report";
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << "ended by the signal";
    EXPECT_TRUE(QFileInfo::exists(QDir(outbox).filePath("big.bin")));
}

// A batch that dies in the middle of an upload with no chance to abort it (SIGKILL, a
// crash) must not leave what looks like a whole file on the server either. The kernel
// closes a dead process's sockets itself; only a reset, not an orderly end of the
// stream, tells the server that the file was cut off.
struct KilledRun {
    const char* name;
    int signal;
    bool passive;
};

void PrintTo(const KilledRun& c, std::ostream* os) {
    *os << c.name;
}

class BatchProgramKilled : public BatchProgram, public ::testing::WithParamInterface<KilledRun> {};

TEST_P(BatchProgramKilled, InTheMiddleOfAnUploadResetsTheDataConnection) {
    const KilledRun& c = GetParam();
    testsupport::ScriptedServer srv;
    testsupport::RawDataPeer peer;
    ASSERT_TRUE(peer.listening());
    srv.greet("220 Ready")
        .expect("USER bob")
        .reply("331 Password required")
        .expect("PASS secret")
        .reply("230 Logged in")
        .expect("TYPE I")
        .reply("200 Type set to I")
        .expect("CWD upload/")
        .reply("250 Directory changed");
    if (c.passive) {
        srv.expect("PASV").reply(peer.pasvReply()).expect("STOR big.bin");
    } else {
        srv.expectPort().reply("200 PORT command successful").expect("STOR big.bin").then([&] {
            peer.connectTo(srv.portAddress(), srv.portPort());
        });
    }
    srv.reply("150 Ok to send").stall();
    cfg.SetPassiveMode(c.passive);
    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(srv.port()));
    // Sparse, so it takes no disk, and far more than the socket buffers hold: the upload
    // is still sending when the signal comes.
    QFile big(QDir(outbox).filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(200) << 20));
    big.close();
    saveConfiguration();

    QProcess p;
    QProcessEnvironment env = environment();
    // Under AddressSanitizer its own handler would catch the SIGSEGV and exit normally;
    // the crash must reach the kernel as it does in a release build.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "handle_segv=0");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.filePath("jobs"));
    p.start(programPath(), {"/run:Nightly"});
    ASSERT_TRUE(p.waitForStarted());
    const bool underWay = peer.readAtLeast(1 << 20, kShortRunTimeoutMs);
    if (!underWay) p.kill();
    ASSERT_TRUE(underWay) << srv.report() << p.readAllStandardOutput().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), c.signal);
    ASSERT_TRUE(p.waitForFinished(kShortRunTimeoutMs));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(peer.readToEnd(), testsupport::DataEnd::Reset)
        << peer.received.size() << " bytes arrived";
    EXPECT_LT(peer.received.size(), qint64(200) << 20);
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchProgramKilled,
                         ::testing::Values(KilledRun{"KilledPassive", SIGKILL, true},
                                           KilledRun{"KilledActive", SIGKILL, false},
                                           KilledRun{"CrashedPassive", SIGSEGV, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
