// What the editor refuses and asks so that nothing the user had is lost, cut or written
// over without a word: names the list file cannot keep, a full disk, the key, unlisted
// files, the default No of every destructive question, values their fields cannot
// store, a configuration that could not be read, one changed meanwhile, hand-edited
// list entries and the private configuration folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "config/config_class.h"
#include "config/config_list.h"
#include "editor_fixture.h"
#include "platform/name_bytes.h"
#include "platform/whole_file.h"
#include "platform_ui/message_box.h"
#include "support/wait_until.h"
#include "ui/config_editor.h"
#include "ui/configuration_name_dialog.h"
#include "ui/directory_edit.h"

namespace {

using editortest::EditorTest;
using editortest::NextModal;
using platform_ui::MsgKind;
using platform_ui::MsgResult;
using ui::TfrmQuillonConfig;

constexpr int kRecordSize = 719;

config::TConfigClass loadFile(const QString& name) {
    config::TConfigClass c;
    c.FileName = name;
    c.Load();
    return c;
}

void saveFile(const QString& name, const QString& host) {
    config::TConfigClass c;
    c.FileName = name;
    c.SetFTPHostName(host);
    ASSERT_TRUE(c.Save()) << c.SaveProblem().toStdString();
}

QStringList selectorNames(const TfrmQuillonConfig& frm) {
    QStringList names;
    for (int i = 0; i < frm.cbxConfig->count(); ++i) names << frm.cbxConfig->itemText(i);
    return names;
}

QStringList entriesOf(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot |
                               QDir::System);
}

// Every write to files whose path ends in `suffix` fails with err while it lives.
class WriteFault {
  public:
    WriteFault(int err, const QString& suffix = QString()) {
        platform::SetWriteFaultForTest(
            [err, suffix](const QString& path) { return path.endsWith(suffix) ? err : 0; });
    }
    ~WriteFault() { platform::SetWriteFaultForTest(nullptr); }
};

// New with `name` typed and Enter pressed, where the dialog must refuse it: it stays
// open with the text as typed and says why; then it is cancelled. Returns the reason.
QString refusedName(TfrmQuillonConfig& frm, const QString& name) {
    QString reason;
    NextModal type([&](QWidget* modal) {
        auto* dialog = qobject_cast<ui::TfrmConfigurationName*>(modal);
        ASSERT_TRUE(dialog) << modal->windowTitle().toStdString();
        dialog->txtNewConfigName->setText(name);
        QTest::keyClick(dialog->txtNewConfigName, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        EXPECT_EQ(dialog->txtNewConfigName->text(), name) << "the typed text is kept";
        EXPECT_TRUE(dialog->lblProblem->isVisible());
        reason = dialog->lblProblem->text();
        // The reason fits the dialog, above the buttons.
        EXPECT_LE(dialog->lblProblem->geometry().bottom(), dialog->btnOk->y());
        EXPECT_LE(dialog->btnOk->geometry().bottom(), dialog->height());
        dialog->reject();
    });
    QTest::mouseClick(frm.btnNew, Qt::LeftButton);
    return reason;
}

// ---- Names ----------------------------------------------------------------------

// As written, " Nightly " came back as "Nightly" (and picking it made an empty file
// beside the real one), "a=b" as "a", and ";weekly", "#x", "[x]" never came back.
TEST_F(EditorTest, NamesTheListCannotKeepAreRefusedInTheDialogWithTheirReason) {
    auto frm = open();
    const struct {
        QString name;
        const char* reason;
    } refused[] = {
        {" Nightly ", "begins or ends with a blank"},
        {"Nightly ", "begins or ends with a blank"},
        {"a=b", "\"=\""},
        {";weekly", "\";\""},
        {"#x", "\"#\""},
        {"[x]", "\"[\""},
        {"say \"hi\"", "double quote"},
        {QString(256, u'n'), "at most 255"},
        {QString(), "empty"},
        {".", "folder"},
        {"..", "folder"},
        {"a/b", "\"/\""},
        {"two\nlines", "control character"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name.toStdString());
        const QString reason = refusedName(*frm, r.name);
        EXPECT_TRUE(reason.contains(QString::fromUtf8(r.reason))) << reason.toStdString();
    }
    EXPECT_EQ(frm->cbxConfig->count(), 0) << "nothing was added";
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(QFile::exists(listPath()));
    EXPECT_TRUE(entriesOf(work.path()).isEmpty());
}

TEST_F(EditorTest, NamesTheDialogTakesComeBackExactlyAfterARestart) {
    const QStringList names = {
        "Nightly",     "Test Configuration One", QString::fromUtf8("Übung"), "a;b#c", "x]",
        "in  between", QString(255, u'n')};
    {
        auto frm = open();
        for (const QString& name : names) {
            newConfiguration(*frm, name);
            ASSERT_EQ(frm->cbxConfig->currentText(), name);
            frm->txtFTPHostName->setText("host of " + name.left(20));
            click(frm->btnSave);
            ASSERT_EQ(frm->StatusText(), "Configuration Saved.") << name.toStdString();
            activate(*frm);
        }
    }
    auto frm = open();
    EXPECT_EQ(selectorNames(*frm), names);
    const QStringList filesBefore = entriesOf(work.path());
    for (const QString& name : names) {
        pick(*frm, name);
        EXPECT_EQ(frm->StatusText(), "Configuration Loaded.");
        EXPECT_EQ(frm->txtFTPHostName->text(), "host of " + name.left(20));
    }
    EXPECT_EQ(entriesOf(work.path()), filesBefore) << "no file made beside the real ones";
    EXPECT_TRUE(asked.empty());
}

// As written, New "key" in the key's folder replaced the key with a configuration, and
// every stored password of every configuration was lost.
TEST_F(EditorTest, TheKeyListAndTrustedFolderCannotBeNamedWhereTheyAre) {
    saveFile(work.filePath("Nightly"), "h");
    config::TConfigClass withPassword;
    withPassword.FileName = work.filePath("Nightly");
    withPassword.SetFTPPassword("secret");
    ASSERT_TRUE(withPassword.Save());
    writeList("[CONFIGS]\nNightly=Nightly\n");
    const QString keyPath = home.filePath("quillon/key");
    const QByteArray key = readBytes(keyPath);
    ASSERT_EQ(key.size(), 32);
    ASSERT_TRUE(QDir::setCurrent(home.filePath("quillon")));
    auto frm = open();
    for (const char* name : {"key", "quillon.ini", "trusted"}) {
        SCOPED_TRACE(name);
        const QString reason = refusedName(*frm, name);
        EXPECT_TRUE(reason.contains("in this folder")) << reason.toStdString();
    }
    EXPECT_EQ(readBytes(keyPath), key);
    EXPECT_EQ(listBytes(), "[CONFIGS]\nNightly=Nightly\n");
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    EXPECT_EQ(loadFile("Nightly").FTPPassword(), "secret");
}

// ---- Whole or nothing ---------------------------------------------------------------

// As written, a full configuration folder renamed an empty list over quillon.ini and
// every configuration vanished, while the editor said "Configuration Saved.".
TEST_F(EditorTest, AFullDiskLeavesTheListAndTheConfigurationAsTheyWere) {
    saveFile("Nightly", "on.disk");
    writeList("[CONFIGS]\nNightly=Nightly\n");
    const QByteArray fileBefore = readBytes("Nightly");
    const QByteArray listBefore = listBytes();
    auto frm = open();
    pick(*frm, "Nightly");
    frm->txtFTPHostName->setText("edited");
    {
        WriteFault full(ENOSPC);
        click(frm->btnSave);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_EQ(asked[0].Text, "The configuration Nightly was not saved. Unable to write to " +
                                 work.filePath("Nightly") + ": No space left on device");
    EXPECT_NE(frm->StatusText(), "Configuration Saved.");
    EXPECT_EQ(readBytes("Nightly"), fileBefore);
    EXPECT_EQ(listBytes(), listBefore);

    // A new configuration whose file fits but whose list line does not.
    asked.clear();
    newConfiguration(*frm, "Weekly");
    {
        WriteFault full(ENOSPC, "quillon.ini");
        click(frm->btnSave);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text, "Unable to write to " + listPath() + ": No space left on device");
    EXPECT_NE(frm->StatusText(), "Configuration Saved.");
    EXPECT_EQ(listBytes(), listBefore);
    EXPECT_TRUE(entriesOf(home.filePath("quillon")).filter(".quillon-").isEmpty());
    EXPECT_EQ(entriesOf(work.path()), QStringList({"Nightly", "Weekly"}));
}

// Seen on the real X server: Save, then Save again while a batch held the file; the error
// box said it was not saved, and behind it the status bar still read "Configuration
// Saved." from the save before.
TEST_F(EditorTest, AFailedSaveAfterASuccessfulOneDoesNotLeaveSavedInTheStatusBar) {
    saveFile("Nightly", "on.disk");
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    frm->txtFTPHostName->setText("edited");
    click(frm->btnSave);
    ASSERT_EQ(frm->StatusText(), "Configuration Saved.");
    const QByteArray fileBefore = readBytes("Nightly");

    const int held = ::open("Nightly", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    click(frm->btnSave);
    ::close(held);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_EQ(asked[0].Text, "The configuration Nightly was not saved. Unable to write to " +
                                 work.filePath("Nightly") + ": it is locked by another process");
    EXPECT_EQ(frm->StatusText(), "");
    EXPECT_EQ(readBytes("Nightly"), fileBefore);

    // The same after a full disk.
    click(frm->btnSave);
    ASSERT_EQ(frm->StatusText(), "Configuration Saved.");
    {
        WriteFault full(ENOSPC);
        click(frm->btnSave);
    }
    EXPECT_EQ(frm->StatusText(), "");
}

// ---- Unlisted files and the questions' defaults ---------------------------------------

// As written, New with the name of an unlisted file (notes, a configuration written by
// quillon-config-tool) wrote over it at Save with no question.
TEST_F(EditorTest, NewWithTheNameOfAnUnlistedFileAsksFirstAndNoLeavesEverything) {
    const QByteArray notes =
        "my notes, not a configuration, and longer than a record." + QByteArray(kRecordSize, 'n');
    writeBytes(work.filePath("notes.txt"), notes);
    auto frm = open();
    answers = {MsgResult::No};
    newConfiguration(*frm, "notes.txt");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Confirm);
    EXPECT_EQ(asked[0].Text, "A file notes.txt already exists in " + work.path() +
                                 ". Replace it with a new configuration?");
    EXPECT_EQ(frm->cbxConfig->count(), 0);
    EXPECT_EQ(readBytes(work.filePath("notes.txt")), notes);

    activate(*frm);
    answers = {MsgResult::Yes};
    newConfiguration(*frm, "notes.txt");
    ASSERT_EQ(frm->cbxConfig->currentText(), "notes.txt");
    frm->txtFTPHostName->setText("replaced");
    click(frm->btnSave);
    EXPECT_EQ(frm->StatusText(), "Configuration Saved.");
    EXPECT_EQ(asked.size(), 2u) << "asked once";
    EXPECT_EQ(readBytes(work.filePath("notes.txt")).size(), kRecordSize) << "replaced whole";
    EXPECT_EQ(loadFile("notes.txt").FTPHostName(), "replaced");

    // A folder of the name cannot become a configuration at all.
    asked.clear();
    ASSERT_TRUE(QDir(work.path()).mkdir("Folder"));
    newConfiguration(*frm, "Folder");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_EQ(asked[0].Text, "Folder in " + work.path() +
                                 " is a folder, not a file, so no configuration of that name "
                                 "can be made there.");
    EXPECT_EQ(selectorNames(*frm), QStringList{"notes.txt"});
}

// As written, Enter on the erase question erased the configuration and its entry.
// Here the boxes are the real ones: with a display Enter is pressed on each; without
// one the box answers its default button.
TEST_F(EditorTest, EveryDestructiveQuestionDefaultsToNo) {
    platform_ui::SetMessageBoxAnswerer(nullptr);
    saveFile("Nightly", "on.disk");
    writeList("[CONFIGS]\nNightly=Nightly\n");
    writeBytes(work.filePath("notes.txt"), "notes");
    const QByteArray configBefore = readBytes("Nightly");
    auto frm = open();
    // Enter on the first message box that opens (a name dialog before it is passed by),
    // with its default button checked first; bounded, so a box that never opens fails.
    auto answerWithEnter = [&](const std::function<void()>& ask) {
        if (!platform_ui::hasDisplay()) {
            ask();
            return;
        }
        bool answered = false;
        int ticksLeft = 500;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll.stop();
                answered = true;
                EXPECT_EQ(box->defaultButton()->text(), "&No");
                QTest::keyClick(box, Qt::Key_Return);
            } else if (--ticksLeft == 0) {
                poll.stop();
            }
        });
        poll.start(10);
        ask();
        EXPECT_TRUE(answered) << "no question was asked";
    };
    pick(*frm, "Nightly");
    answerWithEnter([&] { click(frm->btnDelete); });  // delete
    activate(*frm);
    answerWithEnter([&] { newConfiguration(*frm, "NIGHTLY"); });  // erase
    activate(*frm);
    answerWithEnter([&] { newConfiguration(*frm, "notes.txt"); });  // replace
    activate(*frm);
    pick(*frm, "Nightly");
    saveFile("Nightly", "changed meanwhile");
    const QByteArray changed = readBytes("Nightly");
    answerWithEnter([&] { click(frm->btnSave); });  // write over a changed file

    EXPECT_EQ(selectorNames(*frm), QStringList{"Nightly"});
    EXPECT_EQ(frm->cbxConfig->currentText(), "Nightly");
    EXPECT_EQ(config::ListConfigurations(), QStringList{"Nightly"});
    EXPECT_NE(changed, configBefore);
    EXPECT_EQ(readBytes("Nightly"), changed);
    EXPECT_EQ(readBytes(work.filePath("notes.txt")), "notes");
    EXPECT_NE(frm->StatusText(), "Configuration Saved.");
}

// ---- Fields -----------------------------------------------------------------------

// As written, text outside Latin-1 was saved as "?" with "Configuration Saved.", and a
// picked folder longer than 255 characters was cut to its parent, whose files the batch
// then uploaded and deleted.
TEST_F(EditorTest, EveryFieldIsCheckedAgainstWhatTheFileCanStoreBeforeAnythingIsWritten) {
    auto frm = open();
    newConfiguration(*frm, "Nightly");
    const struct {
        QLineEdit* TfrmQuillonConfig::*edit;
        const char* source;
        const char* field;
        bool secret;
    } fields[] = {
        {&TfrmQuillonConfig::txtFTPHostName, "FTP Server Host Name", "FTPHostName", false},
        {&TfrmQuillonConfig::txtFTPRemoteDirectory, "FTP Server Remote Directory",
         "FTPRemoteDirectory", false},
        {&TfrmQuillonConfig::txtFTPUserName, "FTP Server User Name", "FTPUserName", false},
        {&TfrmQuillonConfig::txtFTPPassword, "FTP Server Password", "FTPPassword", true},
        {&TfrmQuillonConfig::txtSMTPHostName, "SMTP Server Host Name", "SMTPHostName", false},
        {&TfrmQuillonConfig::txtSMTPUserName, "SMTP Server User Name", "SMTPUserName", false},
        {&TfrmQuillonConfig::txtSMTPPassword, "SMTP Server Password", "SMTPPassword", true},
        {&TfrmQuillonConfig::txtSMTPEMailAddress, "SMTP Server E-Mail Address", "SMTPEMailAddress",
         false},
        {&TfrmQuillonConfig::txtSMTPSubject, "SMTP Server E-Mail Subject", "SMTPSubject", false},
    };
    const QString atLimit = QString(49, u'x') + QChar(0xE9);  // 50 Latin-1 characters
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        QLineEdit* edit = (*frm).*f.edit;
        // One past the limit cannot even be entered.
        edit->setText(atLimit + u'y');
        EXPECT_EQ(edit->text(), atLimit);

        asked.clear();
        edit->setText(QString::fromUtf8("ftp.пример.рф"));
        click(frm->btnSave);
        ASSERT_EQ(asked.size(), 1u);
        const QString text = asked[0].Text;
        EXPECT_TRUE(
            text.startsWith("The configuration Nightly was not saved; nothing was written."))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("%1 (%2) is refused: ")
                                      .arg(QLatin1String(f.source), QLatin1String(f.field))))
            << text.toStdString();
        EXPECT_TRUE(text.contains("Latin-1 characters only, at most 50")) << text.toStdString();
        EXPECT_EQ(text.contains(QString::fromUtf8("п")), !f.secret) << "a password is never shown";
        EXPECT_FALSE(QFile::exists("Nightly")) << "nothing written";
        EXPECT_FALSE(QFile::exists(listPath()));
        edit->setText(atLimit);
    }
    // The local directory, set by the program: 255 fit, 256 do not.
    const QString directory255 = "/" + QString(254, u'd');
    asked.clear();
    frm->txtDirectory->setText(directory255 + u'd');
    click(frm->btnSave);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(
        asked[0].Text.contains("Local Directory (LocalDirectory) is refused: it holds 256 "
                               "characters; the field takes at most 255."))
        << asked[0].Text.toStdString();
    frm->txtDirectory->setText(directory255);
    asked.clear();
    click(frm->btnSave);
    EXPECT_TRUE(asked.empty()) << asked[0].Text.toStdString();
    EXPECT_EQ(frm->StatusText(), "Configuration Saved.");
    const config::TConfigClass saved = loadFile("Nightly");
    EXPECT_EQ(saved.FTPHostName(), atLimit);
    EXPECT_EQ(saved.SMTPPassword(), atLimit);
    EXPECT_EQ(saved.LocalDirectory(), directory255);
}

// Several fields refused at once are listed as the user finds them: each page from the
// top, then the local directory.
TEST_F(EditorTest, FieldsRefusedTogetherAreListedPageByPageFromTheTop) {
    auto frm = open();
    newConfiguration(*frm, "Nightly");
    const QString outside = QString::fromUtf8("пример");
    for (QLineEdit* edit :
         {frm->txtSMTPSubject, frm->txtSMTPUserName, frm->txtFTPPassword, frm->txtFTPHostName})
        edit->setText(outside);
    frm->txtDirectory->setText("/" + QString(255, u'd'));
    click(frm->btnSave);
    ASSERT_EQ(asked.size(), 1u);
    QStringList lines = asked[0].Text.split(u'\n');
    ASSERT_EQ(lines.size(), 6) << asked[0].Text.toStdString();
    lines.removeFirst();
    const char* expected[] = {"FTP Server Host Name", "FTP Server Password",
                              "SMTP Server User Name", "SMTP Server E-Mail Subject",
                              "Local Directory"};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(lines[i].startsWith(QLatin1String(expected[i]))) << lines[i].toStdString();
    EXPECT_FALSE(QFile::exists("Nightly")) << "nothing written";
}

TEST_F(EditorTest, AFolderThatCannotBeStoredIsRefusedWhenPicked) {
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString polish = work.filePath(QString::fromUtf8("Wysyłka"));
    QString deep = work.filePath(QString(120, u'p'));
    ASSERT_TRUE(QDir().mkpath(polish));
    deep += u'/' + QString(140, u'c');
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_GT(deep.size(), 255);
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    // A folder that exists: the chooser opens in it.
    frm->txtDirectory->setText(work.path());
    for (const auto& [folder, why] :
         {std::pair{polish, QString::fromUtf8("it holds \"ł\", which is not Latin-1")},
          std::pair{deep, QStringLiteral("it holds %1 characters; the field takes at most 255")
                              .arg(deep.size())}}) {
        SCOPED_TRACE(folder.toStdString());
        asked.clear();
        {
            NextModal choose([&, f = folder](QWidget* modal) {
                auto* chooser = qobject_cast<QFileDialog*>(modal);
                ASSERT_TRUE(chooser);
                editortest::chooseFolder(chooser, f);
            });
            click(frm->txtDirectory->BrowseButton);
        }
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Kind, MsgKind::Error);
        EXPECT_TRUE(asked[0].Text.contains(why)) << asked[0].Text.toStdString();
        EXPECT_TRUE(asked[0].Text.contains(folder)) << asked[0].Text.toStdString();
        EXPECT_EQ(frm->txtDirectory->text(), work.path()) << "the folder before stays";
    }
}

// ---- Configurations that could not be read, or changed meanwhile ------------------

// As written, a configuration locked by another process loaded as empty, editable
// fields, and a Save after the lock was gone wrote them over the file.
TEST_F(EditorTest, AConfigurationThatCouldNotBeReadCannotBeEditedOrSavedUntilAnotherIsPicked) {
    saveFile("Locked", "on.disk");
    saveFile("Other", "other");
    ASSERT_TRUE(QDir(work.path()).mkdir("Folder"));
    writeList("[CONFIGS]\nLocked=Locked\nFolder=Folder\nOther=Other\n");
    const QByteArray before = readBytes("Locked");
    const int fd = ::open("Locked", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0) << "held by the test, as a running batch holds it";

    auto frm = open();
    const QList<QWidget*> fieldsAndSave = {frm->txtFTPHostName,      frm->txtSMTPSubject,
                                           frm->txtDirectory,        frm->chkPassiveMode,
                                           frm->chkDeleteLocalFiles, frm->btnSave};
    for (const auto& [name, reason] : {std::pair{"Locked", "it is locked by another process"},
                                       std::pair{"Folder", "Is a directory"}}) {
        SCOPED_TRACE(name);
        pick(*frm, "Other");
        asked.clear();
        pick(*frm, name);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Text,
                  QStringLiteral("Configuration %1 could not be read: %2").arg(name, reason));
        EXPECT_EQ(frm->StatusText(), "") << "not called loaded";
        EXPECT_EQ(frm->txtFTPHostName->text(), "") << "nothing of the other one is left";
        for (QWidget* w : fieldsAndSave)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_TRUE(frm->btnDelete->isEnabled());
    }
    pick(*frm, "Locked");
    ::close(fd);  // the lock ends; the menu's Save still does nothing
    frm->mnuFileSaveConfiguration->trigger();
    EXPECT_EQ(readBytes("Locked"), before);
    EXPECT_FALSE(frm->txtFTPHostName->isEnabled());

    pick(*frm, "Other");
    for (QWidget* w : fieldsAndSave) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    pick(*frm, "Folder");
    newConfiguration(*frm, "Fresh");
    for (QWidget* w : fieldsAndSave) EXPECT_TRUE(w->isEnabled()) << "after New";
}

// As written, Save wrote over a configuration that quillon-config-tool or a hand edit
// had changed since it was loaded.
TEST_F(EditorTest, ASaveAsksBeforeWritingOverAFileChangedSinceItWasLoaded) {
    saveFile("Nightly", "first");
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    frm->txtFTPUserName->setText("edited here");
    click(frm->btnSave);
    click(frm->btnSave);
    EXPECT_TRUE(asked.empty()) << "its own saves are no change";

    saveFile("Nightly", "changed elsewhere");
    frm->txtFTPUserName->setText("edited again");
    answers = {MsgResult::No};
    click(frm->btnSave);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Confirm);
    EXPECT_EQ(asked[0].Text, "The configuration file Nightly in " + work.path() +
                                 " was changed since it was loaded here (by another program, or "
                                 "by hand). Write over those changes?");
    EXPECT_EQ(loadFile("Nightly").FTPHostName(), "changed elsewhere");
    EXPECT_NE(frm->StatusText(), "Configuration Saved.");

    answers = {MsgResult::Yes};
    click(frm->btnSave);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(frm->StatusText(), "Configuration Saved.");
    EXPECT_EQ(loadFile("Nightly").FTPHostName(), "first");
    EXPECT_EQ(loadFile("Nightly").FTPUserName(), "edited again");

    // A file of the name that appears after New is asked about too.
    newConfiguration(*frm, "Weekly");
    saveFile("Weekly", "made by the tool");
    answers = {MsgResult::No};
    click(frm->btnSave);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].Text, "A file Weekly appeared in " + work.path() +
                                 " since the configuration was made here. Replace it with this "
                                 "configuration?");
    EXPECT_EQ(loadFile("Weekly").FTPHostName(), "made by the tool");
}

// ---- The list file as a hand left it ------------------------------------------------

// As written, a Latin-1 name showed as "Caf\uFFFD" and picking it made a new file, and
// an entry holding a path loaded any file, which Save then wrote over.
TEST_F(EditorTest, ListEntriesKeepTheirBytesAndOnesThatAreNoFileHereAreNotOffered) {
    const QString latin1 = platform::decodeNameBytes("Caf\xE9");
    saveFile(latin1, "latin-1 name");
    QTemporaryDir elsewhere;
    saveFile(elsewhere.filePath("victim"), "not to be touched");
    const QByteArray victim = readBytes(elsewhere.filePath("victim"));
    writeList("[CONFIGS]\nCaf\xE9=Caf\xE9\n" + QFile::encodeName(elsewhere.filePath("victim")) +
              "=x\n../up=../up\nNightly=Nightly\n");
    auto frm = open();
    EXPECT_EQ(selectorNames(*frm), QStringList({latin1, "Nightly"}));
    EXPECT_EQ(frm->StatusText(), "Not offered, as no file of this folder can have that name: \"" +
                                     elsewhere.filePath("victim") + "\", \"../up\"");
    const QStringList filesBefore = entriesOf(work.path());
    pick(*frm, latin1);
    EXPECT_EQ(frm->txtFTPHostName->text(), "latin-1 name");
    EXPECT_EQ(entriesOf(work.path()), filesBefore) << "no new file";
    click(frm->btnSave);
    EXPECT_EQ(frm->StatusText(), "Configuration Saved.");
    EXPECT_TRUE(listBytes().startsWith("[CONFIGS]\nCaf\xE9=Caf\xE9\n")) << "its bytes kept";
    EXPECT_EQ(readBytes(elsewhere.filePath("victim")), victim);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    ::unlink(QFile::encodeName(work.path()) + "/Caf\xE9");
}

// ---- The configuration folder ---------------------------------------------------------

TEST_F(EditorTest, TheConfigurationFolderIsPrivateAndAnOpenOneIsNamedAtStart) {
    const mode_t old = ::umask(002);
    {
        auto frm = open();
        newConfiguration(*frm, "Nightly");
        click(frm->btnSave);
        ASSERT_EQ(frm->StatusText(), "Configuration Saved.");
    }
    ::umask(old);
    struct stat st {};
    const QString folder = home.filePath("quillon");
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "made by the editor";
    EXPECT_TRUE(asked.empty());

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0775), 0);
    auto frm = open();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_TRUE(asked[0].Text.startsWith("Warning: the folder " + folder +
                                         " may be written to by other users (mode 0775)"))
        << asked[0].Text.toStdString();
    EXPECT_EQ(selectorNames(*frm), QStringList{"Nightly"}) << "and the editor goes on";
}

}  // namespace
