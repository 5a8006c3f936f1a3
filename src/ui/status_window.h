#pragma once
// The small "Status" window that is on screen while a batch runs: the current file,
// the bytes sent of it, the progress through the batch, and on request the log list
// of the FTP client's messages. It owns the job, which owns the batch's objects and
// says through TJobView what to show. It keeps no protocol state itself.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "job/ftp_job.h"
#include "job/job_view.h"
#include "ui/log_echo.h"
#include "ui/redraw_pacer.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace ui {

class TLogListModel;

class TfrmRunFTPJob : public QWidget, public job::TJobView {
  public:
    // The window draws at most once per this many milliseconds (about 30 times a
    // second); see TRedrawPacer.
    static constexpr std::int64_t kRedrawIntervalMs = 33;

    // The window's height as the user sees it, title bar and border included, when
    // collapsed and when the log list is unfolded.
    static constexpr int kCollapsedHeight = 155;
    static constexpr int kExpandedHeight = 255;
    static constexpr int kClientWidth = 310;
    static constexpr int kClientHeight = 121;
    // The overall height is the client height plus this fixed allowance for the title
    // bar and border, whatever frame the window system draws (the offscreen platform
    // draws none). So the collapsed window always has its 121-pixel client area, and
    // the toggle compares the same number with a frame and without one.
    static constexpr int kFrameAllowance = kCollapsedHeight - kClientHeight;
    // How long an error box stays after a stop signal: the run was asked to end, and a
    // service manager or a closing session waits for it (the report had its ten seconds).
    static constexpr std::chrono::seconds kStoppedErrorBoxTime{5};
    // The log list keeps the newest lines only, so a long batch with a progress line
    // per block does not grow without bound.
    static constexpr int kLogLineLimit = 10000;

    // Without a display nobody can see the window. An undrawn one keeps every caption,
    // count and log line as a drawn one does, and echoes the log the same way, but it is
    // never shown and its labels are not sized to their text: so the framework loads no
    // fonts for it, which is several milliseconds of every headless start.
    enum class TDrawing { OnScreen, Undrawn };

    explicit TfrmRunFTPJob(QWidget* parent = nullptr, TDrawing drawing = TDrawing::OnScreen);
    ~TfrmRunFTPJob() override;

    int OverallHeight() const;
    void SetOverallHeight(int height);

    // Headless runs also write the log lines to standard output (TLogEcho); nullptr
    // stops that.
    void SetLogEcho(std::FILE* echo) { FLogEcho.setStream(echo); }

    // Milliseconds of a steady clock, for the pacing of drawing and of the progress
    // lines of the echo; tests set their own.
    using TClock = std::function<std::int64_t()>;
    void SetClock(TClock clock) { FClock = std::move(clock); }

    // Draws what changed since the last draw: the labels, the bar, the new log lines.
    // The window does this itself at most once per kRedrawIntervalMs, and once more
    // when that interval is over if anything changed meanwhile.
    void FlushDisplay();
    // Something changed that is not drawn yet; a draw is due when the interval is over.
    bool DrawPending() const { return FDrawTimer.isActive(); }

    // The lines of the log list, the newest kLogLineLimit, those not yet drawn included.
    QStringList LogLines() const;

    // job::TJobView
    void ShowStatus() override;
    void SetCurrentFileName(const QString& caption) override;
    void SetBytesTransferred(const QString& caption) override;
    void SetJobRange(int fileCount) override;
    void StepJobProgress() override;
    void AddLogLine(const QString& line) override;
    void ShowTransferProgress(std::int64_t count) override;
    void ShowError(const QString& text) override;
    // How long that box waits for someone to press OK: five minutes, or
    // kStoppedErrorBoxTime once a stop signal has come.
    std::chrono::milliseconds ErrorBoxTime() const;

    // The batch: configuration, file list, error list and the two clients.
    job::TFtpJob& Job() { return *FJob; }

    // The job attaches its clients' events to itself. This hands a progress event on to
    // it, for a caller that holds the window and sets its own OnLargeProgress (the count
    // goes beyond 2 GiB).
    void ftpMainProgress(ftp::TCustomFtpCli* Sender, std::int64_t Count, bool& Abort);
    // The window's button.
    void btnMoreInfoClick();
    // A stop signal handed over by the event loop (SIGTERM, SIGINT, SIGHUP): the batch
    // stops its transfer and still sends its report.
    void StopSignalReceived(int SignalNumber);

    QLabel* lblCurrentFile;
    QLabel* lblCurrentFileName;
    QLabel* Label1;
    QLabel* lblBytesTransferred;
    QLabel* lblTotalJob;
    QProgressBar* pbrTotalJob;
    QPushButton* btnMoreInfo;
    QListView* lbxLog;

  protected:
    // The user cannot close the window: a batch has no way to be cancelled.
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormDestroy();
    void CentreOnScreen();

    // Draws now if the pacer allows, otherwise once the interval is over.
    void ScheduleDraw();
    void DrawTimerTick();
    void QueueLogLine(const QString& line);
    std::int64_t Now() const;
    void FlushLogEcho();

    const bool FDrawn;
    std::unique_ptr<job::TFtpJob> FJob;
    TLogListModel* FLogModel;
    TLogEcho FLogEcho;
    TClock FClock;
    TRedrawPacer FPacer{kRedrawIntervalMs};
    QTimer FDrawTimer;       // the draw that follows the interval
    QTimer FEchoFlushTimer;  // the flush of echoed lines that follows the interval
    // What is drawn at the next draw.
    QString FCurrentFileCaption;
    QString FBytesCaption;
    int FJobPosition = 0;
    QStringList FPendingLines;
    bool FDrawDue = false;
};

}  // namespace ui
