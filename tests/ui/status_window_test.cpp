// The status window as it opens, its More Info toggle, and its log list.
#include "ui/status_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using ui::TfrmRunFTPJob;

class StatusWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        frm = std::make_unique<TfrmRunFTPJob>();
        frm->SetLogEcho(nullptr);
    }
    void click() { QTest::mouseClick(frm->btnMoreInfo, Qt::LeftButton); }

    std::unique_ptr<TfrmRunFTPJob> frm;
};

TEST_F(StatusWindow, OpensCollapsedWithItsCaptionControlsAndTexts) {
    EXPECT_EQ(frm->windowTitle(), "Status");
    EXPECT_EQ(frm->size(), QSize(310, 121));
    EXPECT_EQ(frm->OverallHeight(), 155);
    EXPECT_EQ(frm->minimumSize(), frm->maximumSize()) << "the window must not be resizable";
    EXPECT_FALSE(frm->isVisible()) << "the job shows the window itself";

    struct LabelCase {
        QLabel* label;
        QPoint pos;
        const char* text;
    };
    for (const LabelCase& c : {LabelCase{frm->lblCurrentFile, {16, 16}, "Current File:"},
                               LabelCase{frm->lblCurrentFileName, {120, 16}, "Initializing Job"},
                               LabelCase{frm->Label1, {16, 32}, "Bytes Transferred:"},
                               LabelCase{frm->lblBytesTransferred, {120, 32}, ""},
                               LabelCase{frm->lblTotalJob, {16, 64}, "Job Progress:"}}) {
        EXPECT_EQ(c.label->pos(), c.pos) << c.text;
        EXPECT_EQ(c.label->text(), c.text);
    }

    EXPECT_EQ(frm->pbrTotalJob->geometry(), QRect(120, 60, 177, 20));
    EXPECT_EQ(frm->pbrTotalJob->minimum(), 0);
    EXPECT_EQ(frm->pbrTotalJob->maximum(), 100);
    EXPECT_EQ(frm->pbrTotalJob->value(), 0);

    EXPECT_EQ(frm->btnMoreInfo->geometry(), QRect(208, 88, 75, 25));
    EXPECT_EQ(frm->btnMoreInfo->text(), "More Info >>");

    EXPECT_EQ(frm->lbxLog->geometry(), QRect(8, 128, 297, 89));
    EXPECT_TRUE(frm->lbxLog->isHidden());
    EXPECT_EQ(frm->lbxLog->count(), 0);
}

// The places were laid out for a narrow 8-point face; the wider stand-in faces of a
// Linux desktop pushed the captions into their neighbours until they were condensed.
TEST_F(StatusWindow, EveryCaptionFitsItsPlaceWithRoomToSpare) {
    EXPECT_EQ(frm->font().family(), "MS Sans Serif");
    EXPECT_EQ(frm->font().pointSize(), 8);

    constexpr int kValueColumn = 120;  // where the values and the progress bar begin
    constexpr int kMinGap = 6;
    for (QLabel* label : {frm->lblCurrentFile, frm->Label1, frm->lblTotalJob}) {
        const int right = label->x() + label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_LE(right + kMinGap, kValueColumn) << label->text().toStdString();
    }

    // Room on both sides of the caption inside the button's frame.
    constexpr int kMinSideRoom = 4;
    for (const char* caption : {"More Info >>", "Less Info <<"}) {
        const int text = frm->btnMoreInfo->fontMetrics().horizontalAdvance(caption);
        EXPECT_LE(text + 2 * kMinSideRoom, frm->btnMoreInfo->width()) << caption;
    }
}

TEST_F(StatusWindow, HasNoBorderIconsAndStaysOnTop) {
    const Qt::WindowFlags flags = frm->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(StatusWindow, CannotBeClosedByTheUser) {
    frm->ShowStatus();
    EXPECT_FALSE(frm->close());
    EXPECT_TRUE(frm->isVisible());
}

TEST_F(StatusWindow, ShowsCentredOnTheScreen) {
    frm->ShowStatus();
    ASSERT_TRUE(frm->screen());
    const QPoint screenCentre = frm->screen()->availableGeometry().center();
    const QPoint windowCentre = frm->pos() + QPoint(frm->width() / 2, frm->OverallHeight() / 2);
    EXPECT_LE((screenCentre - windowCentre).manhattanLength(), 2);
}

TEST_F(StatusWindow, MoreInfoUnfoldsTheLogListAndSecondClickFoldsItAgain) {
    frm->ShowStatus();
    click();
    EXPECT_EQ(frm->OverallHeight(), 255);
    EXPECT_EQ(frm->height(), 221) << "the client area grows by the 100 pixels of the list";
    EXPECT_FALSE(frm->lbxLog->isHidden());
    EXPECT_EQ(frm->btnMoreInfo->text(), "Less Info <<");
    EXPECT_LE(frm->lbxLog->geometry().bottom(), frm->height()) << "the list fits the window";

    click();
    EXPECT_EQ(frm->OverallHeight(), 155);
    EXPECT_EQ(frm->size(), QSize(310, 121));
    EXPECT_TRUE(frm->lbxLog->isHidden());
    EXPECT_EQ(frm->btnMoreInfo->text(), "More Info >>");
}

TEST_F(StatusWindow, AWindowOfAnotherHeightFoldsOnTheFirstClickAndUnfoldsOnTheNext) {
    frm->ShowStatus();
    frm->SetOverallHeight(170);
    click();
    EXPECT_EQ(frm->OverallHeight(), 155);
    EXPECT_TRUE(frm->lbxLog->isHidden());
    EXPECT_EQ(frm->btnMoreInfo->text(), "More Info >>");

    click();
    EXPECT_EQ(frm->OverallHeight(), 255);
    EXPECT_FALSE(frm->lbxLog->isHidden());
    EXPECT_EQ(frm->btnMoreInfo->text(), "Less Info <<");
}

TEST_F(StatusWindow, TheToggleWorksTheSameBeforeTheWindowIsShown) {
    click();
    EXPECT_EQ(frm->OverallHeight(), 255);
    click();
    EXPECT_EQ(frm->OverallHeight(), 155);
}

TEST_F(StatusWindow, ProgressBarRunsOverTheFileCount) {
    frm->SetJobRange(3);
    EXPECT_EQ(frm->pbrTotalJob->maximum(), 3);
    EXPECT_EQ(frm->pbrTotalJob->value(), 0);
    for (int i = 1; i <= 3; ++i) {
        frm->StepJobProgress();
        EXPECT_EQ(frm->pbrTotalJob->value(), i);
    }
}

TEST_F(StatusWindow, LabelsTakeTheirNewCaptionsInFull) {
    frm->SetCurrentFileName("a rather long file name that goes on.bin");
    frm->SetBytesTransferred("123456789");
    EXPECT_EQ(frm->lblCurrentFileName->text(), "a rather long file name that goes on.bin");
    EXPECT_GE(frm->lblCurrentFileName->width(),
              frm->lblCurrentFileName->fontMetrics().horizontalAdvance(
                  "a rather long file name that goes on.bin"));
    EXPECT_EQ(frm->lblBytesTransferred->text(), "123456789");
}

TEST_F(StatusWindow, LogItemsAreThirteenPixelsHigh) {
    frm->AddLogLine("< 220 ready");
    EXPECT_EQ(frm->lbxLog->item(0)->sizeHint().height(), 13);
}

TEST_F(StatusWindow, LogListKeepsTheNewestTenThousandLines) {
    const int total = TfrmRunFTPJob::kLogLineLimit + 5;
    for (int i = 0; i < total; ++i) frm->AddLogLine(QString::number(i));
    ASSERT_EQ(frm->lbxLog->count(), TfrmRunFTPJob::kLogLineLimit);
    EXPECT_EQ(frm->lbxLog->item(0)->text(), "5");
    EXPECT_EQ(frm->lbxLog->item(frm->lbxLog->count() - 1)->text(), QString::number(total - 1));
}

TEST_F(StatusWindow, ADisplayEventGoesToTheLogListOnly) {
    QString msg = "> USER bob";
    frm->Job().ftpMain.OnDisplay(&frm->Job().ftpMain, msg);
    ASSERT_EQ(frm->lbxLog->count(), 1);
    EXPECT_EQ(frm->lbxLog->item(0)->text(), "> USER bob");
    EXPECT_TRUE(frm->Job().FErrorLog.isEmpty());
    EXPECT_EQ(msg, "> USER bob");
}

TEST_F(StatusWindow, AnErrorEventGoesToTheErrorListOnly) {
    QString msg = "FTP component not connected";
    frm->Job().ftpMain.OnError(&frm->Job().ftpMain, msg);
    EXPECT_EQ(frm->Job().FErrorLog, QStringList{"FTP component not connected"});
    EXPECT_EQ(frm->lbxLog->count(), 0);
    EXPECT_EQ(msg, "FTP component not connected");
}

TEST_F(StatusWindow, AProgressEventShowsTheCountAndLogsIt) {
    for (const bool abortBefore : {false, true}) {
        bool abort = abortBefore;
        frm->Job().ftpMain.OnProgress(&frm->Job().ftpMain, 4096, abort);
        EXPECT_EQ(abort, abortBefore) << "the handler never asks for an abort";
    }
    EXPECT_EQ(frm->lblBytesTransferred->text(), "4096");
    ASSERT_EQ(frm->lbxLog->count(), 2);
    EXPECT_EQ(frm->lbxLog->item(0)->text(), "Transferred 4096 bytes");
    EXPECT_TRUE(frm->Job().FErrorLog.isEmpty());
}

TEST_F(StatusWindow, ARequestCompletionIsLoggedWithItsOrdinalAndCode) {
    frm->Job().smtpMain.OnRequestDone(&frm->Job().smtpMain, smtp::smtpConnect, 10061);
    ASSERT_EQ(frm->lbxLog->count(), 1);
    EXPECT_EQ(frm->lbxLog->item(0)->text(), "RequestDone Rq=0 Error=10061");
    EXPECT_FALSE(frm->Job().FSending) << "outside the report phase nothing is started";
}

TEST_F(StatusWindow, ALineBreakInALogLineIsShownEscapedOnOneLine) {
    frm->AddLogLine("! bad\\r\\nname");
    frm->AddLogLine(QString("! bad") + QChar(u'\r') + QChar(u'\n') + "name");
    ASSERT_EQ(frm->lbxLog->count(), 2);
    EXPECT_EQ(frm->lbxLog->item(1)->text(), frm->lbxLog->item(0)->text());
}

// Reads back what the window wrote to its echo stream.
std::string readAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

TEST_F(StatusWindow, HeadlessEchoWritesEveryLineInFullEvenBeyondTheCap) {
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(echo);
    frm->SetLogEcho(echo);
    for (int i = 0; i < TfrmRunFTPJob::kLogLineLimit + 2; ++i) frm->AddLogLine("x");
    frm->AddLogLine("> STOR Grüße.txt");
    const std::string text = readAll(echo);
    std::fclose(echo);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), TfrmRunFTPJob::kLogLineLimit + 3);
    EXPECT_TRUE(text.ends_with("x\n> STOR Grüße.txt\n"));
}

TEST(StatusWindowHeadless, EchoesToStandardOutputWithoutADisplay) {
    // The tests run on the offscreen platform, which is what a cron run gets.
    ::testing::internal::CaptureStdout();
    {
        TfrmRunFTPJob frm;
        frm.AddLogLine("< 226 Transfer complete.");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "< 226 Transfer complete.\n");
}

}  // namespace
