#pragma once
// A batch against real servers: pyftpdlib and aiosmtpd on free loopback ports, a local
// directory and a configuration file in a temporary directory, and the configuration
// key kept there too. run() goes through the job as RunFTPJob does, with the window
// kept until the test has looked at it.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "config/config_class.h"
#include "support/closed_port.h"
#include "support/peer_servers.h"
#include "ui/status_window.h"

namespace batchtest {

// 5 March 2024, 14:03:07 local time.
inline QDateTime fixedNow() {
    return QDateTime(QDate(2024, 3, 5), QTime(14, 3, 7));
}

using testsupport::closedPort;

class BatchRun : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the mail server with these options instead of the plain one.
    void useSmtp(testsupport::SmtpPeer::Options options);

    QString localPath(const QString& name) const { return QDir(localDir).filePath(name); }
    void writeLocal(const QString& name, const QByteArray& bytes) const;
    QString configPath() const { return work.filePath("Nightly"); }

    // Saves cfg and runs the FTP phase, then the report phase.
    void run();
    void runFtpPhase();
    void runReportPhase();

    QStringList logLines() const;
    // The log lines that are commands sent, without the "> ".
    QStringList commands() const;
    QStringList errors() const { return frm->Job().ErrorLog(); }
    QStringList body() const { return frm->Job().SmtpMain().MailMessage; }
    // The body of the received message n, one item per line.
    QStringList receivedBody(int n = 1) const;
    QString receivedHeader(const QString& name, int n = 1) const;

    QTemporaryDir work;
    QString localDir;
    QString remoteDir;  // the server's upload directory
    std::optional<testsupport::FtpPeer> ftp;
    std::unique_ptr<testsupport::SmtpPeer> smtp;
    config::TConfigClass cfg;
    std::unique_ptr<ui::TfrmRunFTPJob> frm;
    QString stderrText;  // what the report phase wrote to standard error (the error box)
    QString unsentText;  // and the unsent report it wrote after that, or empty
    int reportTimeLimit = job::kDefaultReportTimeLimit;
    int ftpTimeout = 15;  // seconds, as the window sets it
    // Changes the job's FTP client after the job has set it up, before the FTP phase.
    std::function<void(ftp::TFtpClient&)> adjustFtpClient;

  private:
    QString savedCwd;
};

}  // namespace batchtest
