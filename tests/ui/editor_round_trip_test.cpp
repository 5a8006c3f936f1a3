// The whole round a user makes: a configuration made in the editor, saved, found again
// after the editor was closed and started anew, and then run by the program itself with
// /run: against real FTP and SMTP servers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "editor_fixture.h"
#include "support/peer_servers.h"
#include "support/program_path.h"
#include "ui/config_editor.h"
#include "ui/directory_edit.h"

namespace {

using editortest::EditorTest;
using editortest::NextModal;
using ui::TfrmQuillonConfig;

constexpr int kRunTimeoutMs = 60000;
const QString kName = QStringLiteral("Round Trip");

using testsupport::programPath;

// Types into a field as a user does: click into it, then the keys.
void type(QLineEdit* edit, const QString& text) {
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// What the user typed, field by field, in the order of the window.
struct Typed {
    QLineEdit* TfrmQuillonConfig::*edit;
    QString text;
};

TEST_F(EditorTest, AConfigurationMadeInTheEditorComesBackAndRunsWithRun) {
    testsupport::FtpPeer ftp;
    testsupport::SmtpPeer smtp({.user = "ops", .password = "smtp-secret", .requireAuth = true});
    ASSERT_TRUE(QDir().mkpath(ftp.filePath("incoming")));
    const QString outbox = work.filePath("outbox");
    ASSERT_TRUE(QDir().mkpath(outbox));
    writeBytes(QDir(outbox).filePath("report.bin"), QByteArray("\x00\r\nday\xff", 7));

    const std::vector<Typed> ftpPage = {
        {&TfrmQuillonConfig::txtFTPHostName, QStringLiteral("127.0.0.1:%1").arg(ftp.port())},
        {&TfrmQuillonConfig::txtFTPRemoteDirectory, "incoming"},
        {&TfrmQuillonConfig::txtFTPUserName, ftp.user()},
        {&TfrmQuillonConfig::txtFTPPassword, ftp.password()}};
    const std::vector<Typed> smtpPage = {
        {&TfrmQuillonConfig::txtSMTPHostName, QStringLiteral("127.0.0.1:%1").arg(smtp.port())},
        {&TfrmQuillonConfig::txtSMTPUserName, "ops"},
        {&TfrmQuillonConfig::txtSMTPPassword, "smtp-secret"},
        {&TfrmQuillonConfig::txtSMTPEMailAddress, "ops@example.com"},
        {&TfrmQuillonConfig::txtSMTPSubject, "Round trip "}};

    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    {
        auto frm = open();
        newConfiguration(*frm, kName);
        {
            NextModal choose([&](QWidget* modal) {
                auto* chooser = qobject_cast<QFileDialog*>(modal);
                ASSERT_TRUE(chooser);
                editortest::chooseFolder(chooser, outbox);
            });
            click(frm->txtDirectory->BrowseButton);
        }
        click(frm->chkDeleteLocalFiles);
        for (const Typed& t : ftpPage) type((*frm).*t.edit, t.text);
        ASSERT_TRUE(frm->chkPassiveMode->isChecked()) << "a new configuration is passive";
        frm->pcMain->setCurrentIndex(1);
        for (const Typed& t : smtpPage) type((*frm).*t.edit, t.text);
        click(frm->btnSave);
        ASSERT_EQ(frm->StatusText(), "Configuration Saved.");
        frm->mnuFileExit->trigger();
        EXPECT_FALSE(frm->isVisible());
    }
    {
        auto frm = open();
        ASSERT_EQ(frm->cbxConfig->count(), 1);
        EXPECT_EQ(frm->cbxConfig->currentIndex(), -1) << "nothing picked yet";
        pick(*frm, kName);
        EXPECT_EQ(frm->txtDirectory->text(), outbox);
        EXPECT_TRUE(frm->chkDeleteLocalFiles->isChecked());
        EXPECT_TRUE(frm->chkPassiveMode->isChecked());
        for (const Typed& t : ftpPage) {
            // The remote directory is shown as the program will use it, with its "/".
            const QString shown =
                t.edit == &TfrmQuillonConfig::txtFTPRemoteDirectory ? t.text + u'/' : t.text;
            EXPECT_EQ(((*frm).*t.edit)->text(), shown)
                << ((*frm).*t.edit)->objectName().toStdString();
        }
        for (const Typed& t : smtpPage)
            EXPECT_EQ(((*frm).*t.edit)->text(), t.text)
                << ((*frm).*t.edit)->objectName().toStdString();
        EXPECT_TRUE(asked.empty()) << asked.front().Text.toStdString();
    }

    // The program, as cron starts it: no display, in the directory of the configuration,
    // with the same configuration home (it holds the key of the passwords).
    QProcess job;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("XDG_CONFIG_HOME", home.path());
    job.setProcessEnvironment(env);
    job.setWorkingDirectory(work.path());
    job.start(programPath(), {QStringLiteral("/run:") + kName});
    ASSERT_TRUE(job.waitForFinished(kRunTimeoutMs)) << "the job did not end";
    const QString out = QString::fromLocal8Bit(job.readAllStandardOutput());
    EXPECT_EQ(job.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(job.exitCode(), 0);
    EXPECT_EQ(ftp.readFile("incoming/report.bin"), QByteArray("\x00\r\nday\xff", 7))
        << out.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(outbox).filePath("report.bin"))) << "deleted after the upload";
    ASSERT_TRUE(smtp.waitForMessages(1)) << out.toStdString();
    EXPECT_EQ(smtp.envelope(1)["auth_login"].toString(), "ops") << "the SMTP password came through";
    const QByteArray mail = smtp.message(1);
    EXPECT_TRUE(mail.contains("\r\nSubject: Round trip ")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("\r\nFTP Transfers successfully completed at "))
        << mail.toStdString();
}

}  // namespace
