/*
 * Runs one batch job against live FTP and mail servers and gathers what a test compares: the job's
 * log, its captured standard error and the mail as the server received it. SetUp starts both
 * servers and fills cfg with their ports, but cfg is written to disk only at the start of the FTP
 * phase, so a test can change it until then. The report phase works on the window that the FTP
 * phase created, so it has to come second.
 */
#include "batch_fixture.h"

#include "support/report_errors.h"

namespace batchtest {

void BatchRun::SetUp() {
    // Saved before the first ASSERT, because TearDown runs even when SetUp stops early and
    // restores this directory.
    savedCwd = QDir::currentPath();
    ASSERT_TRUE(work.isValid());
    qputenv("XDG_CONFIG_HOME", work.filePath("xdg").toLocal8Bit());
    localDir = work.filePath("outbox");
    ASSERT_TRUE(QDir().mkpath(localDir));
    ftp.emplace();
    remoteDir = QDir(ftp->home()).filePath("upload");
    ASSERT_TRUE(QDir().mkpath(remoteDir));
    smtp = std::make_unique<testsupport::SmtpPeer>();

    cfg.SetFTPHostName(QStringLiteral("127.0.0.1:%1").arg(ftp->port()));
    cfg.SetFTPRemoteDirectory("upload");
    cfg.SetFTPUserName(ftp->user());
    cfg.SetFTPPassword(ftp->password());
    cfg.SetPassiveMode(true);
    cfg.SetLocalDirectory(localDir);
    cfg.SetDeleteLocalFiles(false);
    cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(smtp->port()));
    cfg.SetSMTPEMailAddress("ops@example.com");
    cfg.SetSMTPSubject("Nightly upload ");
    cfg.SetSMTPUserName("");
}

void BatchRun::TearDown() {
    frm.reset();
    QDir::setCurrent(savedCwd);
}

void BatchRun::useSmtp(testsupport::SmtpPeer::Options options) {
    smtp = std::make_unique<testsupport::SmtpPeer>(options);
    // The new server listens on its own port, so cfg must follow; this only counts before
    // runFtpPhase saves cfg.
    cfg.SetSMTPHostName(QStringLiteral("127.0.0.1:%1").arg(smtp->port()));
}

void BatchRun::writeLocal(const QString& name, const QByteArray& bytes) const {
    QFile f(localPath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    f.write(bytes);
}

void BatchRun::run() {
    runFtpPhase();
    runReportPhase();
}

void BatchRun::runFtpPhase() {
    cfg.FileName = configPath();
    ASSERT_TRUE(cfg.Save()) << cfg.PasswordProblem().toStdString();
    frm = std::make_unique<ui::TfrmRunFTPJob>();
    frm->SetLogEcho(nullptr);
    frm->Job().SetClock(fixedNow);
    frm->Job().SetReportTimeLimit(reportTimeLimit);
    // Checks the job's own default before the next line overrides it.
    EXPECT_EQ(frm->Job().FtpMain().Timeout(), 15);
    frm->Job().FtpMain().SetTimeout(ftpTimeout);
    // Runs after the timeout is set, so a test's hook can still replace it.
    if (adjustFtpClient) adjustFtpClient(frm->Job().FtpMain());
    frm->Job().RunFtpPhase(configPath());
}

void BatchRun::runReportPhase() {
    ::testing::internal::CaptureStderr();
    frm->Job().RunReportPhase();
    const testsupport::ReportErrors err = testsupport::splitReportErrors(
        QString::fromStdString(::testing::internal::GetCapturedStderr()));
    stderrText = err.box;
    unsentText = err.unsent;
}

QStringList BatchRun::logLines() const {
    return frm->LogLines();
}

QStringList BatchRun::commands() const {
    QStringList sent;
    for (const QString& line : logLines())
        if (line.startsWith("> ")) sent << line.mid(2);
    return sent;
}

namespace {
// Header and body of a message as received, lines without their CR LF.
std::pair<QStringList, QStringList> splitMessage(const QByteArray& message) {
    const QStringList lines = QString::fromLatin1(message).split("\r\n");
    const qsizetype blank = lines.indexOf(QString());
    // Without an empty line the whole message counts as header and the body is empty.
    if (blank < 0) return {lines, {}};
    QStringList body = lines.mid(blank + 1);
    // "a\r\n" splits into "a" and ""; only that last item goes, so blank lines ending the text
    // itself remain.
    if (!body.isEmpty() && body.last().isEmpty()) body.removeLast();  // the final CR LF
    return {lines.mid(0, blank), body};
}
}  // namespace

QStringList BatchRun::receivedBody(int n) const {
    return splitMessage(smtp->message(n)).second;
}

QString BatchRun::receivedHeader(const QString& name, int n) const {
    // The first match wins, in any letter case; the 2 skips the colon and space.
    for (const QString& line : splitMessage(smtp->message(n)).first)
        if (line.startsWith(name + ": ", Qt::CaseInsensitive)) return line.mid(name.size() + 2);
    return QString();
}

}  // namespace batchtest
