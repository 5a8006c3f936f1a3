#pragma once
// A real job, with no window, against the scripted FTP and mail servers: a view that
// records what the job tells it, and a fixture with a local directory, a configuration
// for both servers and the run of both phases as the program does it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "job/ftp_job.h"
#include "support/ftp_scripts.h"
#include "support/scripted_server.h"
#include "support/wait_until.h"

namespace jobtest {

using testsupport::ScriptedServer;

// 5 March 2024, 14:03:07 local time.
inline QDateTime fixedNow() {
    return QDateTime(QDate(2024, 3, 5), QTime(14, 3, 7));
}

inline const QString kSuccessLine = "FTP Transfers successfully completed at 14:03:07";
inline const QString kFailureLine = "FTP Transfers failed.  Error Log follows.";
inline const QString kAddress = "ops@example.com";

// Everything the job shows, one line per call, in the order of the calls.
class RecordingView : public job::TJobView {
  public:
    void ShowStatus() override { calls << "status"; }
    void SetCurrentFileName(const QString& caption) override { calls << "file " + caption; }
    void SetBytesTransferred(const QString& caption) override { calls << "bytes " + caption; }
    void SetJobRange(int fileCount) override { calls << QStringLiteral("range %1").arg(fileCount); }
    void StepJobProgress() override { calls << "step"; }
    void AddLogLine(const QString& line) override {
        calls << "log " + line;
        if (onLog) onLog(line);
    }
    void ShowTransferProgress(std::int64_t count) override {
        calls << QStringLiteral("progress %1").arg(count);
    }
    void ShowError(const QString& text) override { calls << "error " + text; }

    // The calls that begin with the given word, without it.
    QStringList of(const QString& kind) const {
        QStringList out;
        for (const QString& call : calls)
            if (call.startsWith(kind + ' ')) out << call.mid(kind.size() + 1);
        return out;
    }

    QStringList calls;
    // Runs after each log line is recorded, so a test can act at a chosen point of a run.
    std::function<void(const QString&)> onLog;
};

class FtpJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        savedCwd = QDir::currentPath();
        qputenv("XDG_CONFIG_HOME", work.filePath("xdg").toLocal8Bit());
        qunsetenv("QUILLON_SESSIONS");  // one session, unless a test asks for more
        localDir = work.filePath("outbox");
        ASSERT_TRUE(QDir().mkpath(localDir));
        cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(ftp.port()));
        cfg.SetFTPRemoteDirectory("upload");
        cfg.SetFTPUserName("bob");
        cfg.SetFTPPassword("pw");
        cfg.SetPassiveMode(true);
        cfg.SetLocalDirectory(localDir);
        cfg.SetDeleteLocalFiles(false);
        cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(mail.port()));
        cfg.SetSMTPEMailAddress(kAddress);
        cfg.SetSMTPSubject("Nightly upload ");
        cfg.SetSMTPUserName("");
        job.SetClock(fixedNow);
        job.SetReportTimeLimit(5);
        job.FtpMain().SetTimeout(5);
    }

    void TearDown() override { QDir::setCurrent(savedCwd); }

    void writeLocal(const QString& name, const QByteArray& bytes) {
        QFile f(QDir(localDir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Saves the configuration and runs both phases as the program does.
    void run() {
        cfg.FileName = work.filePath("Nightly");
        ASSERT_TRUE(cfg.Save());
        job.RunFtpPhase(cfg.FileName);
        if (job.ConfigurationRead()) job.RunReportPhase();
    }

    // HELO, MAIL FROM, RCPT TO, DATA and QUIT, each taken.
    void scriptPlainMail() {
        mail.greet("220 mail.test ESMTP");
        mail.expectPrefix("HELO ").reply("250 mail.test");
        scriptMailTaken();
    }
    void scriptMailTaken() {
        mail.expect("MAIL FROM:<" + kAddress + ">").reply("250 sender ok");
        mail.expect("RCPT TO:<" + kAddress + ">").reply("250 recipient ok");
        mail.expect("DATA").reply("354 go ahead").receiveMessage().reply("250 queued");
        mail.expect("QUIT").reply("221 bye").close();
    }

    // The body of the first message the mail server took, one item per line.
    QStringList mailedBody() const {
        if (mail.messages().isEmpty()) return {};
        QStringList lines = QString::fromLatin1(mail.messages().first()).split("\r\n");
        lines = lines.mid(lines.indexOf(QString()) + 1);
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QTemporaryDir work;
    QString savedCwd;
    QString localDir;
    config::TConfigClass cfg;
    ScriptedServer ftp;
    ScriptedServer mail;
    RecordingView view;
    job::TFtpJob job{view};
};

}  // namespace jobtest
