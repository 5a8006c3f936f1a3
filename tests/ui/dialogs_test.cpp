// The editor's small windows: the name dialog, Help with its three pages, and About.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "editor_fixture.h"
#include "ui/about_box.h"
#include "ui/configuration_name_dialog.h"
#include "ui/help_window.h"
#include "ui/program_picture.h"

namespace {

using editortest::NextModal;
using ui::GetConfigurationName;
using ui::TfrmAboutBox;
using ui::TfrmConfigurationName;
using ui::TfrmHelp;

const QString kVersionLine = QStringLiteral("Version 1.0.0.0");

// Checks the frame that the three windows share; only the minimize button varies, wanted for Help
// and not for the other two. The client size leaves out the title bar and borders, because
// QWidget::size() does. The checks are EXPECTs, so one run reports every mismatch.
void expectFixedDialog(QWidget& w, const char* title, QSize client, bool minimize) {
    EXPECT_EQ(w.windowTitle(), title);
    EXPECT_EQ(w.size(), client);
    // A Qt window has a fixed size when its minimum and maximum are equal, so this holds without
    // trying to drag an edge.
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "not resizable";
    // QFont::family() gives the family that was asked for, not the one the system substitutes, so
    // this passes on machines without that font.
    EXPECT_EQ(w.font().family(), "MS Sans Serif");
    EXPECT_EQ(w.font().pointSize(), 8);
    EXPECT_FALSE(w.windowIcon().isNull());
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), minimize);
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

// ---- The name dialog ------------------------------------------------------------

// Wider than the original 265 pixels, which a window manager's title bar cut to "New
// Configuration Na…"; the controls keep their order and spacing.
TEST(NameDialogTest, IsDrawnAsGiven) {
    QWidget owner;
    TfrmConfigurationName dialog(&owner);
    expectFixedDialog(dialog, "New Configuration Name", QSize(330, 89), false);
    // The title in a bold face of the window's size, with room for an icon and a close
    // button on either side.
    QFont title = dialog.font();
    title.setBold(true);
    title.setPointSize(10);
    EXPECT_GE(dialog.width(), QFontMetrics(title).horizontalAdvance(dialog.windowTitle()) + 120);
    EXPECT_EQ(dialog.lblNewConfigName->text(), "Enter Configuration Name");
    EXPECT_EQ(dialog.lblNewConfigName->pos(), QPoint(8, 8));
    EXPECT_EQ(dialog.bvlNewConfigName->geometry().right(), 330 - 8 - 1);
    EXPECT_GT(dialog.bvlNewConfigName->x(),
              8 + dialog.lblNewConfigName->fontMetrics().horizontalAdvance(
                      dialog.lblNewConfigName->text()))
        << "the rule does not run into the caption";
    EXPECT_EQ(dialog.txtNewConfigName->geometry(), QRect(8, 24, 314, 21));
    EXPECT_EQ(dialog.txtNewConfigName->text(), "");
    EXPECT_EQ(dialog.btnOk->geometry(), QRect(167, 56, 75, 25));
    EXPECT_EQ(dialog.btnOk->text(), "Ok");
    EXPECT_TRUE(dialog.btnOk->isDefault());
    EXPECT_EQ(dialog.btnCancel->geometry(), QRect(247, 56, 75, 25));
    EXPECT_EQ(dialog.btnCancel->text(), "Cancel");
    EXPECT_FALSE(dialog.lblProblem->isVisible());
}

TEST(NameDialogTest, ANameTheCheckRefusesKeepsTheDialogOpenWithTheReasonUntilTheTextChanges) {
    QWidget owner;
    QString name = "before";
    NextModal type([](QWidget* modal) {
        auto* dialog = qobject_cast<TfrmConfigurationName*>(modal);
        ASSERT_TRUE(dialog);
        QTest::keyClicks(dialog->txtNewConfigName, "bad");
        QTest::keyClick(dialog->txtNewConfigName, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->lblProblem->isVisible());
        EXPECT_EQ(dialog->lblProblem->text(), "\"bad\" is refused.");
        EXPECT_GT(dialog->height(), 89) << "grown to show the reason";
        EXPECT_GE(dialog->btnOk->y(), dialog->lblProblem->geometry().bottom());
        EXPECT_EQ(dialog->focusWidget(), dialog->txtNewConfigName);
        QTest::keyClick(dialog->txtNewConfigName, Qt::Key_Backspace);
        EXPECT_FALSE(dialog->lblProblem->isVisible()) << "the reason was about the old text";
        EXPECT_EQ(dialog->height(), 89);
        QTest::keyClicks(dialog->txtNewConfigName, "t");
        QTest::keyClick(dialog->txtNewConfigName, Qt::Key_Return);
    });
    const auto check = [](const QString& n) {
        return n == "bad" ? QStringLiteral("\"bad\" is refused.") : QString();
    };
    EXPECT_EQ(GetConfigurationName(&owner, name, check), QDialog::Accepted);
    EXPECT_EQ(name, "bat");
}

// GetConfigurationName blocks until the dialog closes, so the checks run inside a NextModal that
// is created before the call and is polled from the dialog's own event loop.
TEST(NameDialogTest, OpensCentredOverItsOwnerWithTheFocusInTheName) {
    QWidget owner;
    owner.setGeometry(100, 100, 600, 400);
    owner.show();
    QString name = "unchanged";
    NextModal look([&](QWidget* modal) {
        auto* dialog = qobject_cast<TfrmConfigurationName*>(modal);
        // An ASSERT in here leaves only the lambda, not the test. The window would then stay open
        // until NextModal runs out of ticks, reports it and rejects it.
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->parentWidget(), &owner);
        // Allows for rounding in the halves. The owner's centre is (399, 299); a dialog centred on
        // (400, 300) is 1 + 1 = 2 away and passes, one on (401, 300) is 3 away and fails.
        EXPECT_LE((dialog->geometry().center() - owner.geometry().center()).manhattanLength(), 2);
        // The dialog's own focus, which typing reaches once the dialog is active.
        EXPECT_EQ(dialog->focusWidget(), dialog->txtNewConfigName);
        // Ends the modal loop so that the call below can return.
        dialog->reject();
    });
    GetConfigurationName(&owner, name);
}

// The spaces at both ends of the typed name would show up any trimming, and the starting value
// "before" would show a result that was never written back. Return goes to the edit field, not to
// the button, so it also proves that the key reaches the default button.
TEST(NameDialogTest, EnterReturnsOkAndTheNameExactlyAsTyped) {
    QWidget owner;
    QString name = "before";
    NextModal type([](QWidget* modal) {
        auto* dialog = qobject_cast<TfrmConfigurationName*>(modal);
        ASSERT_TRUE(dialog);
        QTest::keyClicks(dialog->txtNewConfigName, " Test Configuration One ");
        QTest::keyClick(dialog->txtNewConfigName, Qt::Key_Return);
    });
    EXPECT_EQ(GetConfigurationName(&owner, name), QDialog::Accepted);
    EXPECT_EQ(name, " Test Configuration One ");
}

TEST(NameDialogTest, EscapeAndTheCloseButtonCancelAndLeaveTheNameAlone) {
    QWidget owner;
    // The ways to cancel are Escape, closing the window and the Cancel button. close() stands in
    // for the title bar button, since both arrive as a close event, which QDialog turns into a
    // reject.
    const std::function<void(TfrmConfigurationName*)> ways[] = {
        [](TfrmConfigurationName* d) { QTest::keyClick(d->txtNewConfigName, Qt::Key_Escape); },
        [](TfrmConfigurationName* d) { d->close(); },
        [](TfrmConfigurationName* d) { QTest::mouseClick(d->btnCancel, Qt::LeftButton); },
    };
    for (const auto& way : ways) {
        QString name = "before";
        // A NextModal answers one window only, so each pass needs its own. Its destructor at the
        // end of the pass also fails the test if no dialog opened.
        NextModal cancel([&](QWidget* modal) {
            auto* dialog = qobject_cast<TfrmConfigurationName*>(modal);
            ASSERT_TRUE(dialog);
            // Something is typed before cancelling, so that a dialog which wrote its field back
            // regardless would change the name and be caught below.
            QTest::keyClicks(dialog->txtNewConfigName, "typed");
            way(dialog);
        });
        EXPECT_EQ(GetConfigurationName(&owner, name), QDialog::Rejected);
        EXPECT_EQ(name, "before");
    }
}

// Nothing is typed before the click, so Ok has to work on an empty field. The name starts as
// "before", which shows that the empty result was really stored and that an empty name is not
// treated as a cancel.
TEST(NameDialogTest, OkWithAnEmptyNameReturnsOkAndAnEmptyName) {
    QWidget owner;
    QString name = "before";
    NextModal ok([](QWidget* modal) {
        auto* dialog = qobject_cast<TfrmConfigurationName*>(modal);
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(GetConfigurationName(&owner, name), QDialog::Accepted);
    EXPECT_EQ(name, "");
}

// ---- Help -----------------------------------------------------------------------

TEST(HelpTest, IsDrawnAsGiven) {
    TfrmHelp help;
    expectFixedDialog(help, "Help", QSize(494, 520), true);
    EXPECT_EQ(help.pnlHelp->geometry(), QRect(8, 8, 478, 471));
    EXPECT_EQ(help.pnlHelp->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(help.pnlContents->width(), 40);
    // One row of the expected table: a button, its caption and its place.
    struct Button {
        QToolButton* button;
        const char* text;
        QRect rect;
    };
    for (const Button& b : {Button{help.SpeedButton1, "1", {8, 8, 23, 22}},
                            Button{help.SpeedButton2, "2", {8, 40, 23, 22}},
                            Button{help.SpeedButton3, "3", {8, 72, 23, 22}}}) {
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->geometry(), b.rect);
        EXPECT_TRUE(b.button->isCheckable());
        EXPECT_TRUE(b.button->autoRaise()) << "flat";
        // A widget's geometry is relative to its parent, so the rectangles above mean places in
        // the contents panel only if the panel is the parent.
        EXPECT_EQ(b.button->parentWidget(), help.pnlContents);
    }
    // The exclusive group is what releases the other buttons when one goes down and keeps a
    // pressed one down; the next test relies on both.
    EXPECT_TRUE(help.grpContents->exclusive());
    EXPECT_EQ(help.btnClose->text(), "Close");
    EXPECT_EQ(help.btnClose->geometry(), QRect(405, 486, 75, 25));
    EXPECT_EQ(help.pcHelp->count(), 3);
    // isHidden() tells whether the bar itself was hidden. isVisible() would prove nothing here, as
    // no child of a window that has not been shown is visible.
    EXPECT_TRUE(help.pcHelp->tabBar()->isHidden()) << "the tabs are hidden";
}

TEST(HelpTest, OpensOnTheFirstPageAndThreeShowsTheExecutionPageWithOnlyThreeDown) {
    TfrmHelp help;
    help.show();
    EXPECT_EQ(help.pcHelp->currentWidget(), help.tsIntro);
    EXPECT_TRUE(help.SpeedButton1->isChecked());
    EXPECT_FALSE(help.SpeedButton2->isChecked());
    EXPECT_FALSE(help.SpeedButton3->isChecked());

    QTest::mouseClick(help.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(help.pcHelp->currentWidget(), help.tsJob);
    EXPECT_FALSE(help.SpeedButton1->isChecked());
    EXPECT_FALSE(help.SpeedButton2->isChecked());
    EXPECT_TRUE(help.SpeedButton3->isChecked());

    // A second click on a checkable button outside an exclusive group would let it up and leave no
    // page marked.
    QTest::mouseClick(help.SpeedButton3, Qt::LeftButton);
    EXPECT_TRUE(help.SpeedButton3->isChecked()) << "pressing the one down keeps it down";
    QTest::mouseClick(help.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(help.pcHelp->currentWidget(), help.tsConfig);
    QTest::mouseClick(help.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(help.pcHelp->currentWidget(), help.tsIntro);
}

TEST(HelpTest, PagesHoldTheirTextsAndFigures) {
    TfrmHelp help;
    EXPECT_EQ(help.lblIntroProduct->text(), "Quillon Manager");
    EXPECT_EQ(help.lblIntroProduct->pos(), QPoint(112, 8));
    EXPECT_EQ(help.lblIntroVersion->text(), kVersionLine);
    EXPECT_EQ(help.lblIntroVersion->pos(), QPoint(112, 32));
    EXPECT_TRUE(help.lblIntroMaker->text().contains("Quillon project"));
    EXPECT_EQ(help.lblIntroMaker->pos(), QPoint(8, 66));
    EXPECT_EQ(help.lblIntroText->pos(), QPoint(8, 95));
    // Only the opening sentence is fixed; the rest of the introduction may change without breaking
    // this test.
    EXPECT_TRUE(help.lblIntroText->text().startsWith(
        "This application transfers a directory of files to a remote server using FTP."));
    EXPECT_EQ(help.imgIntroProgram->geometry(), QRect(8, 8, 100, 50));

    EXPECT_EQ(help.imgConfig->geometry(), QRect(8, 8, 409, 345));
    EXPECT_EQ(help.lblConfigFigure->text(), "Figure 1: The Configuration Screen");
    EXPECT_EQ(help.lblConfigText->text(),
              "The configuration screen is for the most part self explainatory: the top portion "
              "manages the configurations available on disk and the bottom portion stores the "
              "information.  To get to the configuration screen, simply run the program.");
    EXPECT_FALSE(help.lblConfigText->text().contains("bold")) << "no field is bold";

    EXPECT_EQ(help.imgJob->geometry(), QRect(56, 93, 316, 130));
    EXPECT_EQ(help.lblJobFigure->text(), "Figure 2: The Execution Screen");
    QString jobText = help.lblJobText->text();
    jobText.remove(QChar(0x2060));  // the word joiner that keeps /run: whole
    EXPECT_EQ(jobText,
              "This screen will show during the job execution to allow the job to be monitored.\n\n"
              "To put the application into execution mode, include the parameter "
              "/run:ConfigFileName where ConfigFileName is the name of the configuration file you "
              "want to use for the job.  A confirmation e-mail will be sent to the address "
              "specified in the configuration, and any errors will be included in it.");
}

// The figures are the program's own windows, drawn: not blank pictures.
TEST(HelpTest, FiguresShowTheWindowsThemselves) {
    TfrmHelp help;
    // Every third pixel in both directions is enough: a 316 by 130 picture gives 106 x 44 = 4664
    // samples. The set keeps distinct colours, so a blank picture counts 1, and at least 21 are
    // needed to pass.
    for (QLabel* figure : {help.imgConfig, help.imgJob}) {
        const QImage image = figure->pixmap().toImage();
        ASSERT_FALSE(image.isNull());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 20) << "a drawn window has many shades";
    }
}

TEST(HelpTest, EveryTextFitsOnItsPage) {
    TfrmHelp help;
    help.show();
    for (QWidget* page : {help.tsIntro, help.tsConfig, help.tsJob}) {
        // findChildren searches the whole tree below the page, so a label added later is covered
        // without a change here.
        for (QLabel* label : page->findChildren<QLabel*>()) {
            EXPECT_LE(label->geometry().bottom(), page->height()) << label->text().toStdString();
            EXPECT_LE(label->geometry().right(), page->width()) << label->text().toStdString();
            // A wrapped label can lie within its page and still lose its last lines.
            // heightForWidth gives the height the text needs at the label's width: a label 100
            // high whose text needs 113 fails.
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString();
            }
        }
    }
}

// The return of exec() is what is being tested. If the button did nothing, NextModal would report
// the window as still open and reject it, so the test fails instead of hanging.
TEST(HelpTest, CloseClosesIt) {
    TfrmHelp help;
    NextModal close([](QWidget* modal) {
        QTest::mouseClick(qobject_cast<TfrmHelp*>(modal)->btnClose, Qt::LeftButton);
    });
    help.exec();
}

// ---- About ----------------------------------------------------------------------

TEST(AboutTest, IsDrawnAsGivenWithItsTexts) {
    TfrmAboutBox about;
    expectFixedDialog(about, "About", QSize(346, 267), false);
    EXPECT_EQ(about.Panel1->geometry(), QRect(8, 8, 329, 220));
    EXPECT_EQ(about.ProgramIcon->geometry(), QRect(8, 8, 100, 50));
    // The picture has the same size as its label, so it is shown neither cut nor with a gap.
    EXPECT_EQ(about.ProgramIcon->pixmap().size(), QSize(100, 50));
    EXPECT_EQ(about.ProductName->text(), "Quillon Manager");
    EXPECT_EQ(about.ProductName->pos(), QPoint(112, 8));
    EXPECT_EQ(about.Version->text(), kVersionLine);
    EXPECT_EQ(about.Version->pos(), QPoint(112, 32));
    EXPECT_TRUE(about.lblMaker->text().contains("Quillon project"));
    EXPECT_EQ(about.lblMaker->pos(), QPoint(8, 66));
    EXPECT_EQ(about.Comments->geometry(), QRect(8, 87, 313, 122));
    EXPECT_TRUE(about.Comments->wordWrap());
    const QStringList lines = about.Comments->text().split(u'\n');
    // An ASSERT, because the indexes below would run past the end of a shorter list. Only real
    // newlines are counted, not the places where the label wraps.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Comments");
    EXPECT_EQ(lines[1],
              "This application transfers a directory of files to a remote server using FTP.  "
              "Run the application with no command line parameters to create configuration "
              "files.  Run it with the parameter /run: followed by the name of the configuration "
              "you wish to use to execute a batch.  Enclose configurations with multiple words in "
              "quotes, i.e. /run:\"Test Configuration One\".");
    EXPECT_TRUE(lines[2].contains("Quillon project")) << "the support contact";
    // The label is fixed at 313 by 122, so text that wraps to more than 122 pixels at that width
    // would lose its end.
    EXPECT_LE(about.Comments->heightForWidth(313), 122) << "the whole text shows";
    EXPECT_EQ(about.OKButton->text(), "OK");
    // Centred in the window: (346 - 75) / 2 is 135.5, cut to 135.
    EXPECT_EQ(about.OKButton->geometry(), QRect(135, 237, 75, 25));
    EXPECT_TRUE(about.OKButton->isDefault());
}

TEST(AboutTest, OpensCentredOnTheScreenAndEnterClosesIt) {
    TfrmAboutBox about;
    NextModal ok([](QWidget* modal) {
        ASSERT_TRUE(modal->screen());
        // The available area leaves out space the desktop reserves, such as a taskbar, so the
        // centre can differ from that of the full screen.
        EXPECT_LE((modal->geometry().center() - modal->screen()->availableGeometry().center())
                      .manhattanLength(),
                  2);
        // Sent to the window and not to the button, so it is QDialog that has to find the default
        // button and press it.
        QTest::keyClick(modal, Qt::Key_Return);
    });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

TEST(ProgramPictureTest, IsDrawnAtItsSizeAndMakesTheIcon) {
    const QPixmap picture = ui::programPicture();
    EXPECT_EQ(picture.size(), QSize(100, 50));
    const QImage image = picture.toImage();
    // Compares the exact middle of the 100 by 50 picture with a point near its lower left corner;
    // a single fill would make them equal.
    EXPECT_NE(image.pixel(50, 25), image.pixel(10, 40)) << "not one flat colour";
    EXPECT_FALSE(ui::programIcon().availableSizes().isEmpty());
}

}  // namespace
