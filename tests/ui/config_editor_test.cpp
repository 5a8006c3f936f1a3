// The configuration editor as a user meets it: the window as drawn, the selector and
// its fields, New, Save and Delete with their questions and status texts, and what each
// does to the list file and the configuration files.
#include "ui/config_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "config/config_class.h"
#include "config/config_list.h"
#include "editor_fixture.h"
#include "support/wait_until.h"
#include "ui/about_box.h"
#include "ui/directory_edit.h"
#include "ui/help_window.h"
#include "ui/run_config_editor.h"

namespace {

using editortest::EditorTest;
using editortest::NextModal;
using platform_ui::MsgKind;
using platform_ui::MsgResult;
using testsupport::waitUntil;
using ui::TfrmQuillonConfig;

// Size in bytes of the files that the New tests fill with 0x03. Those tests check only whether
// such a file is removed or left alone, not what its fields would read as.
constexpr int kRecordSize = 719;

// Every field the Save reads, with the value a test puts in.
struct Filled {
    // The defaults are what fill() uses when called without values. The subject ends in a space on
    // purpose: the Save test expects it back, so trimming on the way to the file or from it would
    // show.
    const char* host = "ftp.example.com";
    const char* remote = "incoming/";
    const char* user = "uploader";
    const char* password = "ftp-secret";
    const char* smtpHost = "mail.example.com";
    const char* email = "ops@example.com";
    const char* subject = "Nightly upload ";
    const char* smtpUser = "ops";
    const char* smtpPassword = "smtp-secret";
    const char* directory = "/srv/outbox";
};

// The two check boxes are set opposite to what a new configuration starts with (passive on, delete
// off). A Save that ignored them would therefore write values the tests notice.
void fill(TfrmQuillonConfig& frm, const Filled& v = {}) {
    frm.txtFTPHostName->setText(v.host);
    frm.txtFTPRemoteDirectory->setText(v.remote);
    frm.txtFTPUserName->setText(v.user);
    frm.txtFTPPassword->setText(v.password);
    frm.txtSMTPHostName->setText(v.smtpHost);
    frm.txtSMTPEMailAddress->setText(v.email);
    frm.txtSMTPSubject->setText(v.subject);
    frm.txtSMTPUserName->setText(v.smtpUser);
    frm.txtSMTPPassword->setText(v.smtpPassword);
    frm.txtDirectory->setText(v.directory);
    frm.chkDeleteLocalFiles->setChecked(true);
    frm.chkPassiveMode->setChecked(false);
}

// Reads a file through the configuration class and not through the editor, so a test can check
// what was saved without relying on the editor's own loading. A relative name is looked up in the
// current directory. The result of Load is not examined; the caller sees whatever fields it left.
config::TConfigClass loadFile(const QString& name) {
    config::TConfigClass c;
    c.FileName = name;
    c.Load();
    return c;
}

// The controls that are enabled and disabled together, depending on whether a configuration is
// selected. A field added to the editor must be added here for the tests of that rule to cover it.
QList<QWidget*> fields(const TfrmQuillonConfig& frm) {
    return {frm.txtDirectory,          frm.chkDeleteLocalFiles, frm.txtFTPHostName,
            frm.txtFTPRemoteDirectory, frm.txtFTPUserName,      frm.txtFTPPassword,
            frm.chkPassiveMode,        frm.txtSMTPHostName,     frm.txtSMTPUserName,
            frm.txtSMTPPassword,       frm.txtSMTPEMailAddress, frm.txtSMTPSubject};
}

// Only the plain line edits. The directory is left out because its line edit sits inside another
// widget, as txtDirectory->Edit, and is handled separately by the callers.
QList<QLineEdit*> textFields(const TfrmQuillonConfig& frm) {
    return {frm.txtFTPHostName,  frm.txtFTPRemoteDirectory, frm.txtFTPUserName,
            frm.txtFTPPassword,  frm.txtSMTPHostName,       frm.txtSMTPUserName,
            frm.txtSMTPPassword, frm.txtSMTPEMailAddress,   frm.txtSMTPSubject};
}

// The state after New, which is not the state after loading an empty file: there the remote
// directory reads "/" and passive mode is off. The two must not be merged into one helper.
void expectEmptyDefaults(const TfrmQuillonConfig& frm) {
    for (QLineEdit* edit : textFields(frm))
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
    EXPECT_EQ(frm.txtDirectory->text(), "");
    EXPECT_TRUE(frm.chkPassiveMode->isChecked()) << "a new configuration is passive";
    EXPECT_FALSE(frm.chkDeleteLocalFiles->isChecked());
}

// ---- The window as drawn --------------------------------------------------------

TEST_F(EditorTest, WindowHasItsCaptionSizeBorderAndFont) {
    auto frm = open();
    EXPECT_EQ(frm->windowTitle(), "Configure Quillon");
    EXPECT_EQ(frm->pnlClient->size(), QSize(410, 364)) << "the client area below the menu";
    // QRect::bottom() is the last row inside the rectangle, so the panel starts one pixel further
    // down.
    EXPECT_EQ(frm->pnlClient->geometry().top(), frm->mnuMain->geometry().bottom() + 1);
    EXPECT_EQ(frm->size(), QSize(410, 364 + frm->mnuMain->height()));
    EXPECT_EQ(frm->minimumSize(), frm->maximumSize()) << "not resizable";
    const Qt::WindowFlags flags = frm->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(frm->font().family(), "MS Sans Serif");
    EXPECT_EQ(frm->font().pointSize(), 8);
    EXPECT_FALSE(frm->windowIcon().isNull());
    ASSERT_TRUE(frm->screen());
    const QPoint centre = frm->geometry().center();
    // Whole-pixel centres round, so the distance may be 2 in all, for instance one pixel across
    // and one down.
    EXPECT_LE((frm->screen()->availableGeometry().center() - centre).manhattanLength(), 2);
}

TEST_F(EditorTest, ControlsAreAtTheirPlacesWithTheirTexts) {
    auto frm = open();
    // Each rectangle is x, y, width and height inside pnlClient. They join up: the buttons start
    // at 226, 286 and 346 and end at 406, 4 short of the width of 410, and the pages from 128, 217
    // high, meet the status bar at 345, whose 19 rows end at 364.
    struct Place {
        const char* what;
        QWidget* widget;
        QRect rect;
    };
    for (const Place& p :
         {Place{"cbxConfig", frm->cbxConfig, {4, 34, 219, 21}},
          Place{"btnNew", frm->btnNew, {226, 32, 60, 25}},
          Place{"btnSave", frm->btnSave, {286, 32, 60, 25}},
          Place{"btnDelete", frm->btnDelete, {346, 32, 60, 25}},
          Place{"lblLocalDirectory", frm->lblLocalDirectory, {4, 61, 402, 17}},
          Place{"txtDirectory", frm->txtDirectory, {4, 80, 402, 21}},
          Place{"chkDeleteLocalFiles", frm->chkDeleteLocalFiles, {8, 104, 185, 17}},
          Place{"pcMain", frm->pcMain, {0, 128, 410, 217}},
          Place{"StatusBar1", frm->StatusBar1, {0, 345, 410, 19}}}) {
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.what;
        // Geometry is relative to the parent, so the numbers above mean the right place only if
        // the parent is the client panel.
        EXPECT_EQ(p.widget->parentWidget(), frm->pnlClient) << p.what;
    }
    EXPECT_EQ(frm->lblCurrentConfiguration->pos(), QPoint(4, 16));
    EXPECT_EQ(frm->lblCurrentConfiguration->text(), "Current Configuration");
    // The rule follows the caption and ends where drawn, without touching the caption.
    const QRect rule = frm->bvlCurrentConfiguration->geometry();
    // The left end depends on how wide the font draws the caption, so it only has a lower bound
    // here and is compared with the measured text below. The right end is fixed: 405 leaves 4
    // pixels of 410, as right() is the last column inside.
    EXPECT_GE(rule.left(), 105);
    EXPECT_EQ(rule.right(), 405);
    EXPECT_EQ(rule.top(), 25);
    EXPECT_GT(rule.left(), frm->lblCurrentConfiguration->x() +
                               frm->lblCurrentConfiguration->fontMetrics().horizontalAdvance(
                                   "Current Configuration"));

    EXPECT_FALSE(frm->cbxConfig->isEditable()) << "a choice only";
    EXPECT_EQ(frm->btnNew->text(), "&New");
    EXPECT_EQ(frm->btnSave->text(), "&Save");
    EXPECT_EQ(frm->btnDelete->text(), "&Delete");
    for (QToolButton* b : {frm->btnNew, frm->btnSave, frm->btnDelete}) {
        EXPECT_TRUE(b->autoRaise()) << "flat";
        EXPECT_FALSE(b->icon().isNull()) << "with a picture";
    }
    EXPECT_EQ(frm->lblLocalDirectory->text(), "Local Directory");
    EXPECT_TRUE(frm->lblLocalDirectory->autoFillBackground()) << "a header bar";
    EXPECT_TRUE(frm->lblLocalDirectory->alignment().testFlag(Qt::AlignVCenter));
    EXPECT_TRUE(frm->txtDirectory->Edit->isReadOnly()) << "no typing into the directory";
    EXPECT_EQ(frm->chkDeleteLocalFiles->text(), "Delete Local Files after Transfer?");
    EXPECT_FALSE(frm->StatusBar1->isSizeGripEnabled());
    EXPECT_EQ(frm->StatusText(), "");

    ASSERT_EQ(frm->pcMain->count(), 2);
    EXPECT_EQ(frm->pcMain->tabText(0), "FTP Server");
    EXPECT_EQ(frm->pcMain->tabText(1), "SMTP Server");
    EXPECT_EQ(frm->pcMain->currentIndex(), 0);
}

TEST_F(EditorTest, PageFieldsHaveTheirCaptionsOrderAndMaximumLengths) {
    auto frm = open();
    // One row of a page: the caption label, the text it must show, and the edit beside it with its
    // limit and whether it hides what is typed.
    struct Field {
        QLabel* caption;
        const char* text;
        QLineEdit* edit;
        int maxLength;
        bool password;
    };
    const std::vector<std::vector<Field>> pages = {
        {{frm->lblFTPHostName, "Host Name", frm->txtFTPHostName, 50, false},
         // As many as the file keeps.
         {frm->lblFTPRemoteDirectory, "Remote Directory", frm->txtFTPRemoteDirectory, 50, false},
         {frm->lblFTPUserName, "User Name", frm->txtFTPUserName, 50, false},
         {frm->lblFTPPassword, "Password", frm->txtFTPPassword, 50, true}},
        {{frm->lblSMTPHostName, "Host Name", frm->txtSMTPHostName, 50, false},
         {frm->lblSMTPUserName, "User Name", frm->txtSMTPUserName, 50, false},
         {frm->lblSMTPPassword, "Password", frm->txtSMTPPassword, 50, true},
         {frm->lblSMTPEMailAddress, "E-Mail Address", frm->txtSMTPEMailAddress, 50, false},
         {frm->lblSMTPSubject, "E-Mail Subject", frm->txtSMTPSubject, 50, false}}};
    // In the same order as pages above, since both are indexed with p.
    QWidget* pageWidgets[] = {frm->tsFTPServer, frm->tsSMTPServer};
    for (int p = 0; p < 2; ++p) {
        // Starts below zero so that a first field at the very top would still count as lower than
        // the one before it.
        int lastTop = -1;
        for (const Field& f : pages[p]) {
            SCOPED_TRACE(f.text);
            EXPECT_EQ(f.caption->text(), f.text);
            EXPECT_EQ(f.caption->x(), 32);
            EXPECT_EQ(f.edit->x(), 144);
            EXPECT_EQ(f.edit->width(), 241);
            EXPECT_EQ(f.edit->parentWidget(), pageWidgets[p]);
            EXPECT_GT(f.edit->y(), lastTop) << "top to bottom in this order";
            lastTop = f.edit->y();
            EXPECT_EQ(f.edit->maxLength(), f.maxLength);
            EXPECT_EQ(f.edit->echoMode(), f.password ? QLineEdit::Password : QLineEdit::Normal);
            // Nothing changes the page during the loop, so the height of the page on show is the
            // limit for the fields of both.
            EXPECT_LE(f.edit->geometry().bottom(), frm->pcMain->currentWidget()->height());
        }
    }
    EXPECT_EQ(frm->chkPassiveMode->text(), "Use Passive Mode");
    // The check box is not a line edit and so not part of the table above; its place after the
    // last FTP field is checked here.
    EXPECT_GT(frm->chkPassiveMode->y(), frm->txtFTPPassword->y());
    // The note stands between the password and the address, on the SMTP page.
    EXPECT_EQ(frm->lblSMTPNote->text(),
              "Note that user name and password are only needed if sending to a different domain.");
    EXPECT_GT(frm->lblSMTPNote->y(), frm->txtSMTPPassword->geometry().bottom());
    EXPECT_LT(frm->lblSMTPNote->geometry().bottom(), frm->txtSMTPEMailAddress->y());
}

TEST_F(EditorTest, PasswordsShowAStarForEachCharacter) {
    auto frm = open();
    for (QLineEdit* edit : {frm->txtFTPPassword, frm->txtSMTPPassword}) {
        edit->setText("abc12");
        // displayText() is what is painted, text() would be the password itself. In Qt the masking
        // character comes from the style, and many styles use a dot, so the star has to be
        // arranged by the program.
        EXPECT_EQ(edit->displayText(), "*****");
    }
}

TEST_F(EditorTest, MenuHasItsItemsAndTheActionsTheirCaptions) {
    auto frm = open();
    const QList<QAction*> top = frm->mnuMain->actions();
    // A fatal check, because the next lines index the list.
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "&File");
    EXPECT_EQ(top[1]->text(), "&Help");
    QStringList file;
    // A separator has no text worth comparing, so it becomes "-" and its place in the menu is
    // checked along with the items.
    for (QAction* a : frm->mnuFile->actions()) file << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(file, QStringList({"&New Configuration", "&Save Configuration", "-",
                                 "&Delete Configuration", "-", "E&xit"}));
    QStringList help;
    for (QAction* a : frm->mnuHelp->actions()) help << a->text();
    EXPECT_EQ(help, QStringList({"Contents", "&About"}));
    EXPECT_EQ(frm->mnuHelpContents->shortcut(), QKeySequence(Qt::Key_F1));

    // The buttons' actions and the menu's items are different objects with different captions:
    // "&New" here and "&New Configuration" in the menu.
    EXPECT_EQ(frm->actNewConfiguration->text(), "&New");
    EXPECT_EQ(frm->actSaveConfiguration->text(), "&Save");
    EXPECT_EQ(frm->actDeleteConfiguration->text(), "&Delete");
}

TEST_F(EditorTest, TabOrderFollowsTheVisualOrder) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    const QList<QWidget*> expected = {frm->cbxConfig,
                                      frm->btnNew,
                                      frm->btnSave,
                                      frm->btnDelete,
                                      frm->txtDirectory->BrowseButton,
                                      frm->chkDeleteLocalFiles,
                                      frm->pcMain,
                                      frm->txtFTPHostName,
                                      frm->txtFTPRemoteDirectory,
                                      frm->txtFTPUserName,
                                      frm->txtFTPPassword,
                                      frm->chkPassiveMode};
    // The focus chain is a ring that also runs through widgets no user tabs to. The walk notes
    // only the expected ones, at first sight, and so compares their order and not their distance.
    // The limit of 200 steps ends it if one of them is not in the ring.
    QList<QWidget*> seen;
    QWidget* w = frm->cbxConfig;
    for (int i = 0; i < 200 && seen.size() < expected.size(); ++i) {
        if (expected.contains(w) && !seen.contains(w)) seen << w;
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(seen, expected);
    // The read-only line takes no Tab: nothing can be typed into it.
    for (QWidget* v = frm->cbxConfig->nextInFocusChain(); v != frm->cbxConfig;
         v = v->nextInFocusChain())
        if (v == frm->txtDirectory->Edit) {
            EXPECT_FALSE(v->focusPolicy() & Qt::TabFocus);
        }
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
    // Undoes the sRGB curve, which is linear near black and a power above that. For #9F9F9F a
    // channel is 159 / 255 = 0.62 and becomes about 0.35. The three weights add up to 1, so white
    // gives 1 and black gives 0.
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Runs from 1 for equal colours to 21 for black on white (1.05 / 0.05), whichever comes first.
// White on #9F9F9F gives 1.05 / 0.40, about 2.6.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Seen on a real X server: the rule, the Local Directory bar and the folder button ran
// to the right edge while 4 pixels were left on the left, the bar's white text on
// #9F9F9F read at 2.6 : 1, and the two pages spaced their rows differently.
TEST_F(EditorTest, MarginsAreEvenTheBarIsReadableAndBothPagesSpaceTheirRowsAlike) {
    auto frm = open();
    const int width = frm->pnlClient->width();
    for (QWidget* w :
         {static_cast<QWidget*>(frm->bvlCurrentConfiguration),
          static_cast<QWidget*>(frm->lblLocalDirectory), static_cast<QWidget*>(frm->txtDirectory),
          static_cast<QWidget*>(frm->txtDirectory->BrowseButton),
          static_cast<QWidget*>(frm->btnDelete)}) {
        // Mapped to the panel first, because the browse button lies inside txtDirectory and its
        // own coordinates count from there.
        const QRect r(w->mapTo(frm->pnlClient, QPoint(0, 0)), w->size());
        EXPECT_EQ(width - 1 - r.right(), 4) << w->metaObject()->className();
    }
    EXPECT_EQ(frm->lblLocalDirectory->x(), 4);
    const QPalette bar = frm->lblLocalDirectory->palette();
    // 4.5 to 1 is the least contrast WCAG asks for in normal-sized text at level AA.
    EXPECT_GE(contrast(bar.color(QPalette::Window), bar.color(QPalette::WindowText)), 4.5);

    // Gives the distance from each field to the next, so four fields yield three numbers and two
    // pages can be compared wherever their first row stands.
    auto rows = [](const QList<QLineEdit*>& edits) {
        QList<int> steps;
        for (qsizetype i = 1; i < edits.size(); ++i) steps << edits[i]->y() - edits[i - 1]->y();
        return steps;
    };
    const QList<int> ftp = rows({frm->txtFTPHostName, frm->txtFTPRemoteDirectory,
                                 frm->txtFTPUserName, frm->txtFTPPassword});
    // Stops at the password: the note comes after it, so the step to the address is a double one
    // and is checked by itself below.
    const QList<int> smtp =
        rows({frm->txtSMTPHostName, frm->txtSMTPUserName, frm->txtSMTPPassword});
    EXPECT_EQ(ftp, QList<int>({28, 28, 28}));
    EXPECT_EQ(smtp, QList<int>({28, 28}));
    EXPECT_EQ(frm->txtFTPHostName->y(), frm->txtSMTPHostName->y());
    EXPECT_EQ(frm->txtSMTPSubject->y() - frm->txtSMTPEMailAddress->y(), 28);
    EXPECT_EQ(frm->txtSMTPEMailAddress->y() - frm->txtSMTPPassword->y(), 2 * 28)
        << "the note takes one row";
}

TEST_F(EditorTest, TheFocusStartsWhereTheWorkDoesAndMovesToTheFieldsAfterNew) {
    {
        // In its own block so that this window is gone before the list is written; the second
        // window then starts with a name to select.
        auto frm = open();
        EXPECT_EQ(frm->focusWidget(), frm->btnNew) << "nothing to select yet";
    }
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    EXPECT_EQ(frm->focusWidget(), frm->cbxConfig);
    // Moved to the SMTP page first, or the check that New returns to the FTP page would prove
    // nothing.
    frm->pcMain->setCurrentIndex(1);
    newConfiguration(*frm, "Weekly");
    EXPECT_EQ(frm->pcMain->currentIndex(), 0);
    EXPECT_EQ(frm->focusWidget(), frm->txtFTPHostName) << "ready to type the host";
    {
        // The handler has to be in place before the click, because the click does not return until
        // the modal dialog has been closed.
        NextModal cancel([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        click(frm->btnNew);
    }
    EXPECT_EQ(frm->focusWidget(), frm->btnNew);
}

TEST_F(EditorTest, ALongNameIsShownCutWithAnEllipsisAndWholeInItsToolTip) {
    const QString longName = "Nightly upload of the accounting department's scanned invoices";
    writeList(("[CONFIGS]\n" + longName + "=" + longName + "\nShort=Short\n").toUtf8());
    auto frm = open();
    pick(*frm, longName);
    // The shown text is compared as a prefix plus the ellipsis character, since where it is cut
    // depends on the font. chopped(1) takes that one character off again.
    const QString shown = frm->cbxConfig->DisplayedText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longName.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_EQ(frm->cbxConfig->toolTip(), longName);
    EXPECT_EQ(frm->cbxConfig->itemData(0, Qt::ToolTipRole).toString(), longName);
    pick(*frm, "Short");
    EXPECT_EQ(frm->cbxConfig->DisplayedText(), "Short");
    // Picking a long name first makes this also a check that its tool tip is cleared, not left
    // behind for a name that fits.
    EXPECT_EQ(frm->cbxConfig->toolTip(), "");
}

// ---- Starting -------------------------------------------------------------------

TEST_F(EditorTest, WithoutAListFileOnlyNewTheMenuAndHelpWork) {
    auto frm = open();
    EXPECT_EQ(frm->cbxConfig->count(), 0);
    EXPECT_FALSE(frm->cbxConfig->isEnabled());
    EXPECT_FALSE(frm->btnSave->isEnabled());
    EXPECT_FALSE(frm->btnDelete->isEnabled());
    EXPECT_TRUE(frm->btnNew->isEnabled());
    for (QWidget* f : fields(*frm)) EXPECT_FALSE(f->isEnabled());
    // The buttons are disabled but the actions stay enabled, so a menu item can be triggered with
    // nothing selected. That is why the handlers themselves must cope with an empty selection,
    // which the two triggers below try.
    for (QAction* a : {frm->actNewConfiguration, frm->actSaveConfiguration,
                       frm->actDeleteConfiguration, frm->mnuFileNewConfiguration,
                       frm->mnuFileSaveConfiguration, frm->mnuFileDeleteConfiguration,
                       frm->mnuHelpContents, frm->mnuHelpAbout, frm->mnuFileExit})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();

    // Save and Delete, from the menu, do nothing while nothing is selected.
    frm->mnuFileSaveConfiguration->trigger();
    frm->mnuFileDeleteConfiguration->trigger();
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(QFile::exists(listPath()));
    // No file at all may appear, including one made from an empty name.
    EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(frm->StatusText(), "");
}

TEST_F(EditorTest, ListedNamesComeInFileOrderWithNoneSelected) {
    // The names are in neither alphabetical order, with or without regard to case, so any sorting
    // would show.
    writeList("[CONFIGS]\nZulu=Zulu\nalpha=alpha\nMike=Mike\n");
    auto frm = open();
    QStringList names;
    for (int i = 0; i < frm->cbxConfig->count(); ++i) names << frm->cbxConfig->itemText(i);
    EXPECT_EQ(names, QStringList({"Zulu", "alpha", "Mike"}));
    // -1 is Qt's index for no selection. Selecting the first name here would also load it, and
    // loading creates a file that does not exist yet.
    EXPECT_EQ(frm->cbxConfig->currentIndex(), -1);
    EXPECT_TRUE(frm->cbxConfig->isEnabled());
    for (QWidget* f : fields(*frm)) EXPECT_FALSE(f->isEnabled());
}

// ---- New ------------------------------------------------------------------------

TEST_F(EditorTest, NewWithANewNameSelectsItWithEmptyFieldsAndWritesNothing) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    // The raw bytes are kept, so even a rewrite with the same names but another layout would be
    // noticed.
    const QByteArray listBefore = listBytes();
    auto frm = open();
    newConfiguration(*frm, "Weekly Run");
    ASSERT_EQ(frm->cbxConfig->count(), 2);
    EXPECT_EQ(frm->cbxConfig->currentText(), "Weekly Run");
    EXPECT_EQ(frm->cbxConfig->currentIndex(), 1);
    expectEmptyDefaults(*frm);
    for (QWidget* f : fields(*frm)) EXPECT_TRUE(f->isEnabled());
    EXPECT_TRUE(frm->btnSave->isEnabled());
    EXPECT_TRUE(frm->btnDelete->isEnabled());
    EXPECT_EQ(listBytes(), listBefore) << "nothing written until Save";
    // A relative name: configuration files live in the current directory, where Save would put
    // this one.
    EXPECT_FALSE(QFile::exists("Weekly Run"));
    EXPECT_TRUE(asked.empty());
}

TEST_F(EditorTest, NewNameIsTakenExactlyAsTyped) {
    auto frm = open();
    // Two spaces in a row, a semicolon and a number sign: characters that a tidy-up of the name or
    // a reader of key and value files might treat specially. Only the selector is checked here,
    // not a trip through the list file.
    newConfiguration(*frm, "Spaced  Name; a#b");
    EXPECT_EQ(frm->cbxConfig->currentText(), "Spaced  Name; a#b");
}

TEST_F(EditorTest, NewCancelledChangesNothing) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    {
        NextModal cancel([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        click(frm->btnNew);
    }
    EXPECT_EQ(frm->cbxConfig->count(), 1);
    EXPECT_EQ(frm->cbxConfig->currentIndex(), -1);
}

TEST_F(EditorTest, NewWithAListedNameInOtherCaseAsksAndYesEmptiesTheListedOne) {
    writeList("[CONFIGS]\nNightly=Nightly\nWeekly=Weekly\n");
    writeBytes(work.filePath("Nightly"), QByteArray(kRecordSize, '\x03'));
    auto frm = open();
    // Another configuration is selected first, so that ending on "Nightly" shows the selection was
    // moved.
    pick(*frm, "Weekly");
    // Answers are laid out before the action, because the question is put and answered while New
    // is still running; asked then holds what was shown.
    answers = {MsgResult::Yes};
    newConfiguration(*frm, "NIGHTLY");

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Confirm);
    EXPECT_EQ(asked[0].Caption, "Confirm");
    // The question repeats the name as typed, while the selector below keeps the letters of the
    // list.
    EXPECT_EQ(asked[0].Text, "Are you sure you wish to erase the configuration NIGHTLY?");
    EXPECT_EQ(frm->cbxConfig->count(), 2) << "the item stays";
    EXPECT_EQ(frm->cbxConfig->currentText(), "Nightly") << "with its letters as listed";
    expectEmptyDefaults(*frm);
    for (QWidget* f : fields(*frm)) EXPECT_TRUE(f->isEnabled());
    // The name typed was "NIGHTLY", so where file names are case-sensitive this file is found only
    // through the listed spelling.
    EXPECT_FALSE(QFile::exists(work.filePath("Nightly")));
    // Yes removes the name from the list file as well, although the item stays in the selector. It
    // would take a Save to register it again.
    EXPECT_EQ(config::ListConfigurations(), QStringList({"Weekly"}));
}

TEST_F(EditorTest, NewWithAListedNameAnsweredNoChangesNothing) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    const QByteArray file(kRecordSize, '\x03');
    writeBytes(work.filePath("Nightly"), file);
    auto frm = open();
    answers = {MsgResult::No};
    newConfiguration(*frm, "nightly");
    ASSERT_EQ(asked.size(), 1u);
    // Declining leaves even the selection as it was, which here is none.
    EXPECT_EQ(frm->cbxConfig->currentIndex(), -1);
    EXPECT_EQ(readBytes(work.filePath("Nightly")), file);
    EXPECT_EQ(config::ListConfigurations(), QStringList({"Nightly"}));
}

TEST_F(EditorTest, NewThenAnotherThenBackLoadsAnEmptyFileThatAppears) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    newConfiguration(*frm, "Fresh");
    frm->txtFTPHostName->setText("typed but not saved");
    // Switching away drops the typed host without a question, and nothing is written for "Fresh",
    // which so far exists only in the selector.
    pick(*frm, "Nightly");
    EXPECT_EQ(frm->cbxConfig->count(), 2) << "the new name stays in the selector";
    EXPECT_FALSE(QFile::exists("Fresh"));
    pick(*frm, "Fresh");
    EXPECT_EQ(frm->txtFTPHostName->text(), "");
    // Loading puts a slash after the remote directory, and an empty one therefore becomes "/".
    EXPECT_EQ(frm->txtFTPRemoteDirectory->text(), "/");
    EXPECT_FALSE(frm->chkPassiveMode->isChecked()) << "an empty file reads cleared flags";
    EXPECT_EQ(QFileInfo("Fresh").size(), 0) << "an empty file of that name appeared";
    EXPECT_EQ(frm->StatusText(), "Configuration Loaded.");
    // The file exists now but the name is still not registered: loading creates files, only saving
    // adds to the list.
    EXPECT_EQ(config::ListConfigurations(), QStringList({"Nightly"}));
}

// ---- Save and load ----------------------------------------------------------------

TEST_F(EditorTest, SaveWritesEveryFieldRegistersTheNameAndSaysSo) {
    auto frm = open();
    newConfiguration(*frm, "Nightly");
    fill(*frm);
    click(frm->btnSave);
    EXPECT_EQ(frm->StatusText(), "Configuration Saved.");
    EXPECT_TRUE(asked.empty());
    // The whole file is compared: the section is created with the first name, and the name serves
    // as both key and value.
    EXPECT_EQ(listBytes(), "[CONFIGS]\nNightly=Nightly\n");

    const config::TConfigClass c = loadFile("Nightly");
    EXPECT_EQ(c.FTPHostName(), "ftp.example.com");
    EXPECT_EQ(c.FTPRemoteDirectory(), "incoming/");
    EXPECT_EQ(c.FTPUserName(), "uploader");
    EXPECT_EQ(c.FTPPassword(), "ftp-secret");
    EXPECT_EQ(c.SMTPHostName(), "mail.example.com");
    EXPECT_EQ(c.SMTPEMailAddress(), "ops@example.com");
    EXPECT_EQ(c.SMTPSubject(), "Nightly upload ");
    EXPECT_EQ(c.SMTPUserName(), "ops");
    EXPECT_EQ(c.SMTPPassword(), "smtp-secret");
    EXPECT_EQ(c.LocalDirectory(), "/srv/outbox");
    EXPECT_TRUE(c.DeleteLocalFiles());
    EXPECT_FALSE(c.PassiveMode());
    // Searches the raw file for "secret", the part that both test passwords share.
    EXPECT_FALSE(readBytes("Nightly").contains("secret")) << "passwords never in the clear";
}

TEST_F(EditorTest, SavingTwiceLeavesOneLine) {
    auto frm = open();
    newConfiguration(*frm, "Nightly");
    click(frm->btnSave);
    click(frm->btnSave);
    // The third save goes through the menu, whose action is separate from the button's and must
    // replace the line in the same way.
    frm->mnuFileSaveConfiguration->trigger();
    EXPECT_EQ(listBytes(), "[CONFIGS]\nNightly=Nightly\n");
}

TEST_F(EditorTest, LoadFillsTheFieldsAndAppendsOneSlashToTheRemoteDirectory) {
    config::TConfigClass c;
    c.FileName = "Nightly";
    c.SetFTPHostName("ftp.example.com");
    // Stored without its slash, so the one seen after loading was added by the editor. Saving then
    // writes "pub/", and no second slash is added.
    c.SetFTPRemoteDirectory("pub");
    c.SetFTPPassword("pw");
    c.SetLocalDirectory("/data");
    c.SetPassiveMode(false);
    c.SetDeleteLocalFiles(true);
    ASSERT_TRUE(c.Save());
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    EXPECT_EQ(frm->txtFTPHostName->text(), "ftp.example.com");
    EXPECT_EQ(frm->txtFTPRemoteDirectory->text(), "pub/");
    EXPECT_EQ(frm->txtFTPPassword->text(), "pw");
    EXPECT_EQ(frm->txtDirectory->text(), "/data");
    EXPECT_FALSE(frm->chkPassiveMode->isChecked());
    EXPECT_TRUE(frm->chkDeleteLocalFiles->isChecked());
    EXPECT_EQ(frm->StatusText(), "Configuration Loaded.");

    click(frm->btnSave);
    EXPECT_EQ(loadFile("Nightly").FTPRemoteDirectory(), "pub/");
    // Text fields take 51 bytes in the file: a length byte and room for 50 characters. This one
    // starts at 51, so "pub/" is stored as 4 and then its letters. The size 5 is passed explicitly
    // because the bytes are compared as data, not as a C string.
    EXPECT_EQ(readBytes("Nightly").mid(51, 5), QByteArray("\x04pub/", 5));
}

// Every field tells its change as it is made; a load fills them, and clearing empties
// them, each in its own fixed order, and the status text is set only after the last.
TEST_F(EditorTest, LoadAndClearChangeTheFieldsInTheirOrderAndSetTheStatusAfterThem) {
    config::TConfigClass c;
    c.FileName = "Nightly";
    c.SetFTPHostName("ftp.example.com");
    c.SetFTPRemoteDirectory("pub");
    c.SetFTPUserName("ftp-user");
    c.SetFTPPassword("ftp-pw");
    c.SetSMTPHostName("smtp.example.com");
    c.SetSMTPEMailAddress("ops@example.com");
    c.SetSMTPSubject("Nightly");
    c.SetSMTPUserName("smtp-user");
    c.SetSMTPPassword("smtp-pw");
    c.SetLocalDirectory("/data");
    c.SetDeleteLocalFiles(true);
    c.SetPassiveMode(false);
    ASSERT_TRUE(c.Save());
    // Signals are sent only for real changes, so every field must differ between the two files.
    // "Other" has empty texts, "/" as its remote directory once loaded, passive on and delete off;
    // "Nightly" has the opposite of each.
    config::TConfigClass other;  // every field the other way
    other.FileName = "Other";
    other.SetPassiveMode(true);
    ASSERT_TRUE(other.Save());
    writeList("[CONFIGS]\nNightly=Nightly\nOther=Other\n");
    auto frm = open();
    // Selected before the signals are connected, so that this load is not recorded.
    pick(*frm, "Other");

    QStringList changed;  // each change with the status text it found
    const auto record = [&](QObject* control) {
        // An entry is the object's name, a space and the status at that moment. One that ends in
        // the bare space found the status empty; a status set too early would show up as text
        // after it.
        changed << control->objectName() + u' ' + frm->StatusText();
    };
    for (QLineEdit* edit : textFields(*frm))
        QObject::connect(edit, &QLineEdit::textChanged, [=] { record(edit); });
    QObject::connect(frm->txtDirectory->Edit, &QLineEdit::textChanged,
                     [&] { record(frm->txtDirectory); });
    for (QCheckBox* box : {frm->chkDeleteLocalFiles, frm->chkPassiveMode})
        QObject::connect(box, &QCheckBox::toggled, [=] { record(box); });

    pick(*frm, "Nightly");
    EXPECT_EQ(changed, QStringList({"txtFTPHostName ", "txtFTPRemoteDirectory ", "txtFTPUserName ",
                                    "txtFTPPassword ", "txtSMTPHostName ", "txtSMTPEMailAddress ",
                                    "txtSMTPSubject ", "txtSMTPUserName ", "txtSMTPPassword ",
                                    "txtDirectory ", "chkDeleteLocalFiles ", "chkPassiveMode "}));
    EXPECT_EQ(frm->StatusText(), "Configuration Loaded.");

    // The record starts afresh, since clearing follows another order than loading: it begins with
    // the directory and takes the passive box before the SMTP fields.
    changed.clear();
    answers = {MsgResult::Yes};
    click(frm->btnDelete);
    EXPECT_EQ(changed, QStringList({"txtDirectory ", "chkDeleteLocalFiles ", "txtFTPHostName ",
                                    "txtFTPRemoteDirectory ", "txtFTPUserName ", "txtFTPPassword ",
                                    "chkPassiveMode ", "txtSMTPHostName ", "txtSMTPEMailAddress ",
                                    "txtSMTPSubject ", "txtSMTPUserName ", "txtSMTPPassword "}));
    EXPECT_EQ(frm->StatusText(), "Configuration Deleted.");
}

TEST_F(EditorTest, TypingOrTogglingPassiveClearsTheStatusButDeleteLocalFilesDoesNot) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    for (QLineEdit* edit : textFields(*frm)) {
        // Picked again in each round, although it is already selected, because the keystroke
        // before has cleared the status. The check that follows makes sure there is a text to
        // clear.
        pick(*frm, "Nightly");
        ASSERT_EQ(frm->StatusText(), "Configuration Loaded.");
        QTest::keyClick(edit, Qt::Key_X);
        EXPECT_EQ(frm->StatusText(), "") << "typing into " << edit->objectName().toStdString();
    }
    pick(*frm, "Nightly");
    // Follows a fresh load and comes before the passive box, so that the status it must leave
    // alone is still there.
    click(frm->chkDeleteLocalFiles);
    EXPECT_EQ(frm->StatusText(), "Configuration Loaded.");
    click(frm->chkPassiveMode);
    EXPECT_EQ(frm->StatusText(), "");
    pick(*frm, "Nightly");
    // The text is set from code here, as the line takes no typing, and the change still has to
    // clear the status.
    frm->txtDirectory->setText("/elsewhere");
    EXPECT_EQ(frm->StatusText(), "") << "the directory field counts too";
}

TEST_F(EditorTest, RemoteDirectoryTakesAtMostFiftyCharacters) {
    auto frm = open();
    newConfiguration(*frm, "Nightly");
    frm->txtFTPRemoteDirectory->setFocus();
    // 60 keys are sent and the last 10 have no effect. Fifty is also what the file has room for,
    // so what is shown can be saved whole.
    QTest::keyClicks(frm->txtFTPRemoteDirectory, QString(60, u'd'));
    EXPECT_EQ(frm->txtFTPRemoteDirectory->text(), QString(50, u'd'));
}

TEST_F(EditorTest, AListThatCannotBeWrittenIsReportedAndTheStatusStays) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    // The folder replaced by a file: the list can be read no more, nor written.
    ASSERT_TRUE(QFile::remove(listPath()));
    ASSERT_TRUE(QDir(home.path()).rmdir("quillon"));
    writeBytes(home.filePath("quillon"), "not a folder");
    click(frm->btnSave);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_EQ(asked[0].Caption, "Error");
    EXPECT_EQ(asked[0].Text, "Unable to write to " + listPath() + ": Not a directory");
    // The failed save must neither announce success nor wipe the message that was there.
    EXPECT_EQ(frm->StatusText(), "Configuration Loaded.");
}

// The Part leaves this open; as written the name was registered and "Configuration
// Saved." shown for a file that was never written.
TEST_F(EditorTest, ASaveThatCannotWriteSaysWhereAndWhyAndRegistersNothing) {
    auto frm = open();
    newConfiguration(*frm, "Nightly");
    // Opening a directory for writing fails with "Is a directory", which is the reason the message
    // has to pass on.
    ASSERT_TRUE(QDir(work.path()).mkdir("Nightly"));  // a folder where the file should go
    click(frm->btnSave);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_TRUE(asked[0].Text.contains(work.filePath("Nightly"))) << asked[0].Text.toStdString();
    EXPECT_TRUE(asked[0].Text.contains("Is a directory")) << asked[0].Text.toStdString();
    EXPECT_NE(frm->StatusText(), "Configuration Saved.");
    // New writes nothing, so a list file here could come only from the save. The configuration
    // must therefore be written before its name is registered.
    EXPECT_FALSE(QFile::exists(listPath()));
}

// Opening and saving a configuration whose password this user cannot read (another
// user's file, or the key lost) must not wipe that password.
TEST_F(EditorTest, AnUnreadablePasswordIsAnnouncedOnceAndKeptOnSave) {
    config::TConfigClass c;
    c.FileName = "Nightly";
    c.SetFTPHostName("ftp.example.com");
    c.SetFTPPassword("ftp-secret");
    c.SetSMTPPassword("smtp-secret");
    ASSERT_TRUE(c.Save());
    // The bytes as stored with the first key, for comparison after the save.
    const QByteArray stored = readBytes("Nightly");
    const QString keyPath = home.filePath("quillon/key");
    // The key is kept in memory and its file removed, so the editor meets protected passwords that
    // it cannot open. It is put back at the end.
    const QByteArray key = readBytes(keyPath);
    ASSERT_TRUE(QFile::remove(keyPath));
    writeList("[CONFIGS]\nNightly=Nightly\n");

    auto frm = open();
    pick(*frm, "Nightly");
    ASSERT_EQ(asked.size(), 1u) << "one box for both passwords";
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_TRUE(asked[0].Text.contains("FTP password")) << asked[0].Text.toStdString();
    EXPECT_TRUE(asked[0].Text.contains("SMTP password")) << asked[0].Text.toStdString();
    EXPECT_TRUE(asked[0].Text.contains(keyPath)) << "names the reason";
    EXPECT_EQ(frm->txtFTPPassword->text(), "");

    // The FTP password left alone, a new SMTP password typed.
    frm->txtFTPHostName->setText("changed.example.com");
    // Typed with key presses, as a user would do it, so that the field counts as edited.
    frm->txtSMTPPassword->setFocus();
    QTest::keyClicks(frm->txtSMTPPassword, "new-smtp");
    click(frm->btnSave);
    EXPECT_EQ(frm->StatusText(), "Configuration Saved.");
    EXPECT_EQ(asked.size(), 1u);
    // The FTP password's slot starts at 3 * 51 = 153 and is 51 bytes long. It must be the same to
    // the byte, because without its key the password cannot be read and protected anew, and the
    // empty field on screen does not mean it was emptied.
    EXPECT_EQ(readBytes("Nightly").mid(153, 51), stored.mid(153, 51)) << "kept as stored";

    writeBytes(keyPath, key);  // the key that protected it comes back
    // Only the FTP password is checked with the old key. The SMTP password was typed and saved
    // while that key was away.
    const config::TConfigClass back = loadFile("Nightly");
    EXPECT_EQ(back.FTPHostName(), "changed.example.com");
    EXPECT_EQ(back.FTPPassword(), "ftp-secret");
}

TEST_F(EditorTest, AnUnreadablePasswordTheUserClearedIsNotKept) {
    config::TConfigClass c;
    c.FileName = "Nightly";
    c.SetFTPPassword("ftp-secret");
    ASSERT_TRUE(c.Save());
    ASSERT_TRUE(QFile::remove(home.filePath("quillon/key")));
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    frm->txtFTPPassword->setFocus();
    // One character typed and taken back leaves the field as empty as it was, yet the user has
    // touched it. So the editor cannot decide by the text alone whether to keep the stored
    // password; it has to remember the edit.
    QTest::keyClicks(frm->txtFTPPassword, "x");
    QTest::keyClick(frm->txtFTPPassword, Qt::Key_Backspace);
    click(frm->btnSave);
    // Byte 153 is the length byte of the password's slot, and 0 there means an empty password.
    EXPECT_EQ(readBytes("Nightly").at(153), '\0') << "the user emptied it on purpose";
}

// As written the editor showed a file it could not read (here a FIFO, which would also
// have blocked the read) as "Configuration Loaded." with empty fields.
TEST_F(EditorTest, AFileThatCannotBeReadIsReportedAndNotCalledLoaded) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    // Opening a FIFO for reading waits until somebody opens it for writing, which nobody does
    // here. The kind of file must therefore be found out before it is opened, or the test would
    // hang instead of fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(work.filePath("Nightly")).constData(), 0600), 0);
    auto frm = open();
    pick(*frm, "Nightly");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Error);
    EXPECT_EQ(asked[0].Text, "Configuration Nightly could not be read: it is not a regular file");
    // Empty, not the text of a finished load, though the name stays chosen in the selector.
    EXPECT_EQ(frm->StatusText(), "");
    EXPECT_EQ(frm->txtFTPHostName->text(), "");
}

// ---- Delete ---------------------------------------------------------------------

TEST_F(EditorTest, DeleteAnsweredNoChangesNothing) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    // An edit that is not saved shows whether No leaves the fields alone; a reload would wipe it.
    frm->txtFTPHostName->setText("edited");
    answers = {MsgResult::No};
    click(frm->btnDelete);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, MsgKind::Confirm);
    EXPECT_EQ(asked[0].Text, "Are you sure you wish to delete the configuration Nightly?");
    EXPECT_EQ(frm->cbxConfig->currentText(), "Nightly");
    EXPECT_EQ(frm->txtFTPHostName->text(), "edited");
    // No test code wrote this file. Picking the name created it, empty, and No has to leave it
    // there.
    EXPECT_TRUE(QFile::exists("Nightly"));
    EXPECT_EQ(config::ListConfigurations(), QStringList({"Nightly"}));
}

TEST_F(EditorTest, DeleteRemovesKeyFileAndItemAndDisablesTheFields) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    // Picking also creates the file, so its absence at the end shows that Delete removed it.
    pick(*frm, "Nightly");
    answers = {MsgResult::Yes};
    click(frm->btnDelete);
    EXPECT_EQ(frm->StatusText(), "Configuration Deleted.");
    EXPECT_EQ(frm->cbxConfig->count(), 0);
    EXPECT_EQ(frm->cbxConfig->currentIndex(), -1);
    EXPECT_EQ(frm->cbxConfig->currentText(), "");
    // With its last item gone the selector goes back to the state of a start without a list.
    EXPECT_FALSE(frm->cbxConfig->isEnabled()) << "now empty";
    for (QWidget* f : fields(*frm)) EXPECT_FALSE(f->isEnabled());
    EXPECT_FALSE(QFile::exists("Nightly"));
    EXPECT_TRUE(config::ListConfigurations().isEmpty());
}

// ---- Directories ----------------------------------------------------------------

TEST_F(EditorTest, TheListIsFoundFromAnotherDirectoryWhileFilesFollowTheCurrentOne) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    config::TConfigClass c;
    // A full path, so this file stays in the first directory whatever the current one is later.
    c.FileName = work.filePath("Nightly");
    c.SetFTPHostName("in the first directory");
    ASSERT_TRUE(c.Save());

    QTemporaryDir elsewhere;
    // Changed before the window opens. The list is still found, since its place does not depend on
    // the current directory, but "Nightly" now means a file in the new one.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    auto frm = open();
    ASSERT_EQ(frm->cbxConfig->count(), 1);
    pick(*frm, "Nightly");
    EXPECT_EQ(frm->txtFTPHostName->text(), "") << "the file of this directory, made empty";
    EXPECT_TRUE(QFile::exists(elsewhere.filePath("Nightly")));
    frm->txtFTPHostName->setText("in the second directory");
    click(frm->btnSave);
    // Both files are read by full path: the save went to the second directory and the first file
    // kept its host.
    EXPECT_EQ(loadFile(work.filePath("Nightly")).FTPHostName(), "in the first directory");
    EXPECT_EQ(loadFile(elsewhere.filePath("Nightly")).FTPHostName(), "in the second directory");
}

TEST_F(EditorTest, TheBrowseButtonChoosesTheDirectoryThroughTheFolderChooser) {
    // A native dialog would belong to the system and not be a Qt widget, so the handler below
    // could neither recognise it nor work it.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    ASSERT_TRUE(QDir(work.path()).mkdir("outbox"));
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    pick(*frm, "Nightly");
    {
        NextModal choose([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            ASSERT_TRUE(chooser) << modal->metaObject()->className();
            EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
            editortest::chooseFolder(chooser, work.filePath("outbox"));
        });
        click(frm->txtDirectory->BrowseButton);
    }
    EXPECT_EQ(frm->txtDirectory->text(), work.filePath("outbox"));
    // Choosing a folder changes the directory field, and that clears the status like any other
    // edit.
    EXPECT_EQ(frm->StatusText(), "");
    {
        NextModal cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        click(frm->txtDirectory->BrowseButton);
    }
    EXPECT_EQ(frm->txtDirectory->text(), work.filePath("outbox")) << "cancelled: unchanged";
}

// ---- Keys, menu and closing -----------------------------------------------------

// A button's mnemonic presses it the way a click does, a moment later (the button is
// shown down first), so each key is followed by a bounded wait for its effect.
TEST_F(EditorTest, MnemonicsPressTheButtonsAndOpenTheMenus) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    auto frm = open();
    // Picked with the keyboard: the arrow key moves to the first name and loads it.
    frm->cbxConfig->setFocus();
    // Changing the selection by key has to load the file just as a choice from the list does.
    QTest::keyClick(frm->cbxConfig, Qt::Key_Down);
    ASSERT_EQ(frm->cbxConfig->currentText(), "Nightly");
    ASSERT_EQ(frm->StatusText(), "Configuration Loaded.");

    QTest::keyClick(frm.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return frm->StatusText() == "Configuration Saved."; })) << "Alt+S";
    {
        // The dialog opens only while waitUntil lets events run, so the handler and the wait share
        // one block and the handler is still alive when it is needed.
        NextModal cancel([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        QTest::keyClick(frm.get(), Qt::Key_N, Qt::AltModifier);
        EXPECT_TRUE(waitUntil([&] { return cancel.Answered(); })) << "Alt+N";
        EXPECT_EQ(cancel.Title(), "New Configuration Name");
    }
    // The offscreen platform gives no window the activation back when a modal one
    // closes, as a window system does; the editor's shortcuts need it.
    activate(*frm);
    answers = {MsgResult::No};
    QTest::keyClick(frm.get(), Qt::Key_D, Qt::AltModifier);
    // Saving put no question, so the count goes from 0 to 1 with this one.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; })) << "Alt+D";
    EXPECT_EQ(asked[0].Text, "Are you sure you wish to delete the configuration Nightly?");

    for (const auto& [key, menu] :
         {std::pair{Qt::Key_F, frm->mnuFile}, std::pair{Qt::Key_H, frm->mnuHelp}}) {
        QTest::keyClick(frm.get(), key, Qt::AltModifier);
        EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); })) << menu->title().toStdString();
        // An open menu takes the keyboard, so it is closed before the next Alt key is sent to the
        // window.
        menu->close();
    }
    // Inside the open File menu, its items' letters: "x" exits.
    QTest::keyClick(frm.get(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return frm->mnuFile->isVisible(); }));
    // Sent to the menu itself, because while it is open the letters belong to its items and not to
    // the window.
    QTest::keyClick(frm->mnuFile, Qt::Key_X);
    EXPECT_TRUE(waitUntil([&] { return !frm->isVisible(); })) << "E&xit";
}

TEST_F(EditorTest, HelpAndAboutOpenModallyFromTheMenuAndF1) {
    auto frm = open();
    frm->activateWindow();
    {
        // Each dialog has a block of its own, so one handler deals with exactly one dialog and is
        // gone before the next opens. Accepting it is what lets the key press or trigger return.
        NextModal close([&](QWidget* modal) {
            EXPECT_TRUE(qobject_cast<ui::TfrmHelp*>(modal));
            EXPECT_EQ(modal->parentWidget(), frm.get()) << "owned by the editor";
            qobject_cast<QDialog*>(modal)->accept();
        });
        QTest::keyClick(frm.get(), Qt::Key_F1);
    }
    {
        NextModal close([&](QWidget* modal) {
            EXPECT_TRUE(qobject_cast<ui::TfrmAboutBox*>(modal));
            EXPECT_EQ(modal->parentWidget(), frm.get()) << "owned by the editor";
            qobject_cast<QDialog*>(modal)->accept();
        });
        frm->mnuHelpAbout->trigger();
    }
    {
        NextModal close([](QWidget* modal) {
            EXPECT_TRUE(qobject_cast<ui::TfrmHelp*>(modal));
            qobject_cast<QDialog*>(modal)->accept();
        });
        frm->mnuHelpContents->trigger();
    }
}

TEST_F(EditorTest, ExitClosesTheWindowAndDropsUnsavedChanges) {
    auto frm = open();
    // A new configuration with a typed host is the case with most to lose, and closing still asks
    // nothing and leaves neither file behind.
    newConfiguration(*frm, "Nightly");
    frm->txtFTPHostName->setText("never saved");
    EXPECT_TRUE(frm->isVisible());
    frm->mnuFileExit->trigger();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_TRUE(asked.empty()) << "no question";
    EXPECT_FALSE(QFile::exists("Nightly"));
    EXPECT_FALSE(QFile::exists(listPath()));
}

// The program's editor mode: the window, with no owner, modal until the user closes it.
TEST_F(EditorTest, TheEditorModeRunsTheWindowModallyUntilItIsClosed) {
    writeList("[CONFIGS]\nNightly=Nightly\n");
    // Set up before the call, as RunConfigEditor returns only once the window is closed, and the
    // handler is what closes it. The handler gets the window as a plain widget, so the cast also
    // checks that the right one was opened.
    NextModal closeIt([](QWidget* modal) {
        auto* frm = qobject_cast<TfrmQuillonConfig*>(modal);
        ASSERT_TRUE(frm) << modal->metaObject()->className();
        EXPECT_EQ(frm->parentWidget(), nullptr);
        EXPECT_TRUE(frm->isModal());
        EXPECT_EQ(frm->cbxConfig->count(), 1) << "made as the program makes it";
        frm->close();  // the close button
    });
    ui::RunConfigEditor();
    EXPECT_TRUE(closeIt.Answered());
}

TEST_F(EditorTest, EscapeDoesNotCloseTheWindow) {
    auto frm = open();
    // Escape closes a plain QDialog by default. Here that would drop unsaved edits without a
    // question, so the window has to ignore the key.
    QTest::keyClick(frm.get(), Qt::Key_Escape);
    EXPECT_TRUE(frm->isVisible());
}

}  // namespace
