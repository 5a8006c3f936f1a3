#pragma once
// The small "Status" window that is on screen while a batch runs: the current file,
// the bytes sent of it, the progress through the batch, and on request the log list
// of the FTP client's messages. It owns the batch's objects and holds the handlers
// that feed the log list and the job's error list; it keeps no protocol state itself.

#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "job/ftp_job.h"
#include "job/job_view.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace ui {

class TfrmRunFTPJob : public QWidget, public job::TJobView {
  public:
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
    // The log list keeps the newest lines only, so a long batch with a progress line
    // per block does not grow without bound.
    static constexpr int kLogLineLimit = 10000;

    explicit TfrmRunFTPJob(QWidget* parent = nullptr);
    ~TfrmRunFTPJob() override;

    int OverallHeight() const;
    void SetOverallHeight(int height);

    // Headless runs also write every log line to standard output; nullptr stops that.
    void SetLogEcho(std::FILE* echo) { FLogEcho = echo; }

    // job::TJobView
    void ShowStatus() override;
    void SetCurrentFileName(const QString& caption) override;
    void SetBytesTransferred(const QString& caption) override;
    void SetJobRange(int fileCount) override;
    void StepJobProgress() override;
    void AddLogLine(const QString& line) override;

    // The batch's objects: configuration, file list, error list and the two clients.
    job::TFtpJob& Job() { return *FJob; }

    // Event handlers of the window's clients and its button.
    void ftpMainDisplay(ftp::TCustomFtpCli* Sender, QString& Msg);
    void ftpMainError(ftp::TCustomFtpCli* Sender, QString& Msg);
    void ftpMainProgress(ftp::TCustomFtpCli* Sender, std::int32_t Count, bool& Abort);
    void btnMoreInfoClick();
    void smtpMainRequestDone(smtp::TCustomSmtpClient* Sender, smtp::TSmtpRequest RqType,
                             std::uint16_t ErrorCode);

    QLabel* lblCurrentFile;
    QLabel* lblCurrentFileName;
    QLabel* Label1;
    QLabel* lblBytesTransferred;
    QLabel* lblTotalJob;
    QProgressBar* pbrTotalJob;
    QPushButton* btnMoreInfo;
    QListWidget* lbxLog;

  protected:
    // The user cannot close the window: a batch has no way to be cancelled.
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormDestroy();
    void CentreOnScreen();

    std::unique_ptr<job::TFtpJob> FJob;
    // Appends one line to the list and the echo; flushEcho pushes the echo out at once.
    void appendLogLine(const QString& text, bool flushEcho);

    std::FILE* FLogEcho = nullptr;
};

}  // namespace ui
