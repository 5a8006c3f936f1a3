// The status window as it opens, its More Info toggle, and its log list.
#include "ui/status_window.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <tuple>

#include "support/read_stream.h"

namespace {

using ui::TfrmRunFTPJob;

using testsupport::bytesInFile;
using testsupport::readAll;

class StatusWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        frm = std::make_unique<TfrmRunFTPJob>();
        frm->SetLogEcho(nullptr);
        frm->SetClock([this] { return now; });
    }
    void click() { QTest::mouseClick(frm->btnMoreInfo, Qt::LeftButton); }
    // The lines the list has drawn, oldest first.
    QStringList shownLines() const {
        QStringList lines;
        const QAbstractItemModel* model = frm->lbxLog->model();
        for (int row = 0; row < model->rowCount(); ++row)
            lines << model->data(model->index(row, 0)).toString();
        return lines;
    }
    void progress(std::int64_t count) {
        bool abort = false;
        frm->Job().FtpMain().OnLargeProgress(&frm->Job().FtpMain(), count, abort);
    }

    std::int64_t now = 1000;  // the window's clock, in milliseconds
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
    EXPECT_EQ(frm->lbxLog->model()->rowCount(), 0);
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

// A run stopped by a signal still shows why its report failed, but is not held for five
// minutes by the box: the service manager or the closing session waits for it.
TEST_F(StatusWindow, AfterAStopSignalTheErrorBoxClosesWithinSeconds) {
    using namespace std::chrono_literals;
    EXPECT_EQ(frm->ErrorBoxTime(), 5min);
    frm->StopSignalReceived(SIGTERM);
    EXPECT_EQ(frm->ErrorBoxTime(), 5s);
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
        now += TfrmRunFTPJob::kRedrawIntervalMs;
        frm->StepJobProgress();
        EXPECT_EQ(frm->pbrTotalJob->value(), i);
    }
}

TEST_F(StatusWindow, LabelsTakeTheirNewCaptionsInFull) {
    frm->SetCurrentFileName("a rather long file name that goes on.bin");
    frm->SetBytesTransferred("123456789");
    frm->FlushDisplay();
    EXPECT_EQ(frm->lblCurrentFileName->text(), "a rather long file name that goes on.bin");
    EXPECT_GE(frm->lblCurrentFileName->width(),
              frm->lblCurrentFileName->fontMetrics().horizontalAdvance(
                  "a rather long file name that goes on.bin"));
    EXPECT_EQ(frm->lblBytesTransferred->text(), "123456789");
}

TEST_F(StatusWindow, LogItemsAreThirteenPixelsHigh) {
    frm->AddLogLine("< 220 ready");
    EXPECT_EQ(frm->lbxLog->sizeHintForRow(0), 13);
}

// Lines drawn one at a time, in batches of every size, or all at the end: the list
// always holds the newest lines, in order.
TEST_F(StatusWindow, LogListKeepsTheNewestTenThousandLines) {
    constexpr int kLimit = TfrmRunFTPJob::kLogLineLimit;
    for (const int linesPerDraw : {1, 7, 4999, kLimit, kLimit + 3, 0}) {
        SetUp();
        const int total = kLimit + 5;
        for (int i = 0; i < total; ++i) {
            if (linesPerDraw > 0 && i % linesPerDraw == 0) now += TfrmRunFTPJob::kRedrawIntervalMs;
            frm->AddLogLine(QString::number(i));
        }
        const QStringList before = frm->LogLines();
        ASSERT_EQ(before.size(), kLimit) << linesPerDraw;
        EXPECT_EQ(before.first(), "5");
        EXPECT_EQ(before.last(), QString::number(total - 1));

        frm->FlushDisplay();
        EXPECT_EQ(shownLines(), before) << "lines per draw " << linesPerDraw;
    }
}

TEST_F(StatusWindow, ADisplayEventGoesToTheLogListOnly) {
    QString msg = "> USER bob";
    frm->Job().FtpMain().OnDisplay(&frm->Job().FtpMain(), msg);
    EXPECT_EQ(shownLines(), QStringList{"> USER bob"});
    EXPECT_TRUE(frm->Job().ErrorLog().isEmpty());
    EXPECT_EQ(msg, "> USER bob");
}

TEST_F(StatusWindow, AnErrorEventGoesToTheErrorListOnly) {
    QString msg = "FTP component not connected";
    frm->Job().FtpMain().OnError(&frm->Job().FtpMain(), msg);
    EXPECT_EQ(frm->Job().ErrorLog(), QStringList{"FTP component not connected"});
    EXPECT_TRUE(frm->LogLines().isEmpty());
    EXPECT_EQ(msg, "FTP component not connected");
}

TEST_F(StatusWindow, AProgressEventShowsTheCountAndLogsIt) {
    for (const bool abortBefore : {false, true}) {
        bool abort = abortBefore;
        frm->Job().FtpMain().OnLargeProgress(&frm->Job().FtpMain(), 4096, abort);
        EXPECT_EQ(abort, abortBefore) << "the handler never asks for an abort";
    }
    frm->FlushDisplay();
    EXPECT_EQ(frm->lblBytesTransferred->text(), "4096");
    EXPECT_EQ(shownLines(), QStringList({"Transferred 4096 bytes", "Transferred 4096 bytes"}));
    EXPECT_TRUE(frm->Job().ErrorLog().isEmpty());
}

// The component reports a count beyond 2 GiB through its 64-bit event; its 32-bit one
// carries the same count cut to 32 bits, which read -1294967296 here.
TEST_F(StatusWindow, ACountBeyondTwoGibibytesIsShownWhole) {
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(echo);
    frm->SetLogEcho(echo);
    ftp::TFtpClient& ftpMain = frm->Job().FtpMain();
    constexpr std::int64_t kCount = 3000000000;
    bool abort = false;
    // Both events, as the component fires them for one block.
    if (ftpMain.OnProgress) ftpMain.OnProgress(&ftpMain, static_cast<std::int32_t>(kCount), abort);
    ASSERT_TRUE(ftpMain.OnLargeProgress) << "the job must listen to the 64-bit count";
    ftpMain.OnLargeProgress(&ftpMain, kCount, abort);
    frm->AddLogLine("! 3000000000 bytes received/sent in 9 seconds");
    frm->FlushDisplay();

    EXPECT_EQ(frm->lblBytesTransferred->text(), "3000000000");
    EXPECT_EQ(shownLines(), QStringList({"Transferred 3000000000 bytes",
                                         "! 3000000000 bytes received/sent in 9 seconds"}));
    frm->SetLogEcho(nullptr);
    EXPECT_EQ(readAll(echo),
              "Transferred 3000000000 bytes\n! 3000000000 bytes received/sent in 9 seconds\n");
    std::fclose(echo);
}

// The count label has room for any count from the start: a new count is new text only,
// not a new layout of the label at every block.
TEST_F(StatusWindow, TheCountLabelNeverChangesItsSize) {
    frm->ShowStatus();
    const QRect before = frm->lblBytesTransferred->geometry();
    EXPECT_GE(before.width(), frm->lblBytesTransferred->fontMetrics().horizontalAdvance(
                                  QString::number(std::numeric_limits<std::int64_t>::max())));
    EXPECT_LE(before.right(), frm->width());
    for (const std::int64_t count :
         {std::int64_t{0}, std::int64_t{4096}, std::int64_t{3000000000}}) {
        now += TfrmRunFTPJob::kRedrawIntervalMs;
        progress(count);
        EXPECT_EQ(frm->lblBytesTransferred->text(), QString::number(count));
        EXPECT_EQ(frm->lblBytesTransferred->geometry(), before);
    }
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A burst of progress events inside one interval draws once; what changed meanwhile is
// drawn when the interval is over (the pending draw), so the last value is shown.
TEST_F(StatusWindow, ABurstOfProgressEventsIsDrawnOncePerInterval) {
    frm->ShowStatus();
    click();  // the list shows too
    frm->SetJobRange(1000);
    PaintCounter counter;
    for (QWidget* w : {static_cast<QWidget*>(frm->lblBytesTransferred),
                       static_cast<QWidget*>(frm->pbrTotalJob), frm->lbxLog->viewport()})
        w->installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;

    now += TfrmRunFTPJob::kRedrawIntervalMs;
    constexpr int kEvents = 1000;
    for (int i = 0; i < kEvents; ++i) {
        progress(std::int64_t{i} * 65536);  // pumps the event loop, as in a batch
        frm->StepJobProgress();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(frm->lblBytesTransferred->text(), "0") << "drawn at the first event only";
    EXPECT_EQ(frm->pbrTotalJob->value(), 0);
    EXPECT_EQ(shownLines(), QStringList{"Transferred 0 bytes"});
    EXPECT_LE(counter.paints, 3) << "one draw of the three widgets at most";
    EXPECT_TRUE(frm->DrawPending()) << "the rest waits for the end of the interval";
    EXPECT_EQ(frm->LogLines().size(), kEvents) << "every line is kept meanwhile";

    // What the pending draw does when the interval is over.
    now += TfrmRunFTPJob::kRedrawIntervalMs;
    frm->FlushDisplay();
    EXPECT_FALSE(frm->DrawPending());
    EXPECT_EQ(frm->lblBytesTransferred->text(), QString::number(std::int64_t{kEvents - 1} * 65536));
    EXPECT_EQ(frm->pbrTotalJob->value(), kEvents);
    EXPECT_EQ(shownLines().size(), kEvents);
    EXPECT_EQ(shownLines().last(),
              QStringLiteral("Transferred %1 bytes").arg(std::int64_t{kEvents - 1} * 65536));

    // A later event, past the interval, is drawn at once.
    now += TfrmRunFTPJob::kRedrawIntervalMs;
    progress(123);
    EXPECT_EQ(frm->lblBytesTransferred->text(), "123");
    EXPECT_FALSE(frm->DrawPending());
}

TEST_F(StatusWindow, ARequestCompletionIsLoggedWithItsOrdinalAndCode) {
    frm->Job().SmtpMain().OnRequestDone(&frm->Job().SmtpMain(), smtp::smtpConnect, 10061);
    EXPECT_EQ(shownLines(), QStringList{"RequestDone Rq=0 Error=10061"});
    EXPECT_FALSE(frm->Job().Sending()) << "outside the report phase nothing is started";
}

// One item is one line, and the escape of a line break cannot be mistaken for a name
// that holds a backslash and an "r".
TEST_F(StatusWindow, ALineBreakInALogLineIsShownEscapedOnOneLineUnlikeABackslash) {
    frm->AddLogLine("! bad\\r\\nname");
    frm->AddLogLine(QString("! bad") + QChar(u'\r') + QChar(u'\n') + "name");
    EXPECT_EQ(frm->LogLines(), QStringList({"! bad\\\\r\\\\nname", "! bad\\r\\nname"}));
}

// The echo's lines wait in the stream's buffer only until the loop next waits.
TEST_F(StatusWindow, HeadlessEchoReachesTheFileWhenTheLoopWaits) {
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(echo);
    ASSERT_EQ(std::setvbuf(echo, nullptr, _IOFBF, 1 << 16), 0);
    frm->SetLogEcho(echo);
    frm->AddLogLine("> PASV");
    EXPECT_EQ(bytesInFile(echo), 0) << "buffered while the handler runs";
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(bytesInFile(echo), 7);
    frm->SetLogEcho(nullptr);
    std::fclose(echo);
}

// A wait soon after a flush leaves the lines buffered; they reach the file once the
// interval is over, from the timer, while the loop still waits.
TEST_F(StatusWindow, HeadlessEchoFlushesAtMostOncePerIntervalAndTheRestFollows) {
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(echo);
    ASSERT_EQ(std::setvbuf(echo, nullptr, _IOFBF, 1 << 16), 0);
    frm->SetLogEcho(echo);
    const auto waitMs = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    frm->AddLogLine("> PASV");
    waitMs(10);
    ASSERT_EQ(bytesInFile(echo), 7);
    frm->AddLogLine("< 227 x");
    waitMs(10);
    EXPECT_EQ(bytesInFile(echo), 7) << "a second flush within the interval";
    now += ui::TLogEcho::kFlushIntervalMs;
    for (int i = 0; i < 100 && bytesInFile(echo) == 7; ++i) waitMs(20);
    EXPECT_EQ(bytesInFile(echo), 7 + 8);
    frm->SetLogEcho(nullptr);
    std::fclose(echo);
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

// The list keeps a line per block; the echo the last line of the file and, while it
// is sent, one every five seconds.
TEST_F(StatusWindow, HeadlessEchoGivesAFileItsProgressLineAtItsEnd) {
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(echo);
    frm->SetLogEcho(echo);
    frm->AddLogLine("> STOR big.bin");
    for (int block = 0; block <= 120; ++block) {
        now += 100;  // twelve seconds in all
        progress(std::int64_t{block} * 65536);
    }
    frm->AddLogLine("< 226 Transfer complete.");
    frm->FlushDisplay();
    EXPECT_EQ(frm->LogLines().size(), 123);
    frm->SetLogEcho(nullptr);
    EXPECT_EQ(readAll(echo),
              "> STOR big.bin\n"
              "Transferred 3276800 bytes\n"  // five seconds after the first block
              "Transferred 6553600 bytes\n"  // ten
              "Transferred 7864320 bytes\n"  // the end of the file
              "< 226 Transfer complete.\n");
    std::fclose(echo);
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

namespace {

// What a window keeps of one file's events: its captions, bar, list lines and echo.
struct KeptState {
    QString currentFile, bytes;
    int barValue, barMaximum;
    QStringList lines;
    std::string echo;
};

KeptState runOneFile(TfrmRunFTPJob::TDrawing drawing) {
    ::testing::internal::CaptureStdout();
    KeptState kept;
    {
        TfrmRunFTPJob frm(nullptr, drawing);
        frm.ShowStatus();
        frm.SetJobRange(2);
        frm.SetCurrentFileName("a.txt");
        frm.AddLogLine("> STOR a.txt");
        frm.ShowTransferProgress(4096);
        frm.StepJobProgress();
        frm.FlushDisplay();
        kept = {frm.lblCurrentFileName->text(),
                frm.lblBytesTransferred->text(),
                frm.pbrTotalJob->value(),
                frm.pbrTotalJob->maximum(),
                frm.LogLines(),
                {}};
        EXPECT_EQ(frm.isVisible(), drawing == TfrmRunFTPJob::TDrawing::OnScreen);
    }
    kept.echo = ::testing::internal::GetCapturedStdout();
    return kept;
}

}  // namespace

TEST(StatusWindowHeadless, AnUndrawnWindowKeepsAndEchoesWhatADrawnOneDoesButIsNeverShown) {
    const KeptState drawn = runOneFile(TfrmRunFTPJob::TDrawing::OnScreen);
    const KeptState undrawn = runOneFile(TfrmRunFTPJob::TDrawing::Undrawn);
    EXPECT_EQ(undrawn.currentFile, "a.txt");
    EXPECT_EQ(undrawn.bytes, "4096");
    EXPECT_EQ(undrawn.barValue, 1);
    EXPECT_EQ(undrawn.barMaximum, 2);
    EXPECT_EQ(undrawn.lines, QStringList({"> STOR a.txt", "Transferred 4096 bytes"}));
    EXPECT_EQ(undrawn.echo, "> STOR a.txt\nTransferred 4096 bytes\n");
    EXPECT_EQ(
        std::tie(undrawn.currentFile, undrawn.bytes, undrawn.barValue, undrawn.lines, undrawn.echo),
        std::tie(drawn.currentFile, drawn.bytes, drawn.barValue, drawn.lines, drawn.echo));
}
