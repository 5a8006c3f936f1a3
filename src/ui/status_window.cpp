#include "ui/status_window.h"

#include <QCloseEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "job/report_text.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"

namespace ui {

namespace {

const QString kMoreInfo = QStringLiteral("More Info >>");
const QString kLessInfo = QStringLiteral("Less Info <<");
const QString kFontFamily = QStringLiteral("MS Sans Serif");
constexpr int kLogItemHeight = 13;
constexpr int kFontPointSize = 8;

// The places of the controls were laid out for a narrow 8-point face. The sans faces
// that stand in for it on Linux run about an eighth wider, enough to push "Bytes
// Transferred:" into the value beside it and the button caption against its frame, so
// a stand-in face is drawn semi-condensed (a condensed face where one is installed,
// horizontally scaled otherwise).
QFont windowFont() {
    QFont font(kFontFamily);
    font.setPointSize(kFontPointSize);
    if (QFontInfo(font).family().compare(kFontFamily, Qt::CaseInsensitive) != 0)
        font.setStretch(QFont::SemiCondensed);
    return font;
}

QLabel* makeLabel(QWidget* parent, int left, int top, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Labels size themselves to their caption.
void setCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    label->adjustSize();
}

}  // namespace

TfrmRunFTPJob::TfrmRunFTPJob(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Status"));
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    lblCurrentFile = makeLabel(this, 16, 16, QStringLiteral("Current File:"));
    lblCurrentFileName = makeLabel(this, 120, 16, QStringLiteral("Initializing Job"));
    Label1 = makeLabel(this, 16, 32, QStringLiteral("Bytes Transferred:"));
    lblBytesTransferred = makeLabel(this, 120, 32, QString());
    lblTotalJob = makeLabel(this, 16, 64, QStringLiteral("Job Progress:"));

    pbrTotalJob = new QProgressBar(this);
    pbrTotalJob->setGeometry(120, 60, 177, 20);
    pbrTotalJob->setRange(0, 100);
    pbrTotalJob->setValue(0);
    pbrTotalJob->setTextVisible(false);

    btnMoreInfo = new QPushButton(kMoreInfo, this);
    btnMoreInfo->setGeometry(208, 88, 75, 25);
    connect(btnMoreInfo, &QPushButton::clicked, this, [this] { btnMoreInfoClick(); });

    lbxLog = new QListWidget(this);
    lbxLog->setGeometry(8, 128, 297, 89);
    lbxLog->setUniformItemSizes(true);
    lbxLog->hide();

    if (!platform::hasDisplay()) FLogEcho = stdout;
    FormCreate();
}

TfrmRunFTPJob::~TfrmRunFTPJob() {
    FormDestroy();
}

void TfrmRunFTPJob::FormCreate() {
    FJob = std::make_unique<job::TFtpJob>(*this);
    ftp::TFtpClient& ftpMain = FJob->ftpMain;
    ftpMain.OnDisplay = [this](ftp::TCustomFtpCli* sender, QString& msg) {
        ftpMainDisplay(sender, msg);
    };
    ftpMain.OnError = [this](ftp::TCustomFtpCli* sender, QString& msg) {
        ftpMainError(sender, msg);
    };
    ftpMain.OnProgress = [this](ftp::TCustomFtpCli* sender, std::int32_t count, bool& abort) {
        ftpMainProgress(sender, count, abort);
    };
    FJob->smtpMain.OnRequestDone = [this](smtp::TCustomSmtpClient* sender, smtp::TSmtpRequest rq,
                                          std::uint16_t code) {
        smtpMainRequestDone(sender, rq, code);
    };
}

// The clients may still say something while they close; by then nobody listens.
void TfrmRunFTPJob::FormDestroy() {
    FJob->ftpMain.OnDisplay = nullptr;
    FJob->ftpMain.OnError = nullptr;
    FJob->ftpMain.OnProgress = nullptr;
    FJob->smtpMain.OnRequestDone = nullptr;
    FJob.reset();
}

void TfrmRunFTPJob::ftpMainDisplay(ftp::TCustomFtpCli*, QString& Msg) {
    AddLogLine(Msg);
}

// Errors go to the report only; the log list shows the conversation.
void TfrmRunFTPJob::ftpMainError(ftp::TCustomFtpCli*, QString& Msg) {
    FJob->FErrorLog << Msg;
}

void TfrmRunFTPJob::ftpMainProgress(ftp::TCustomFtpCli*, std::int32_t Count, bool&) {
    SetBytesTransferred(QString::number(Count));
    // One of these per 1460-byte block: the echo is written but not flushed for each,
    // which would cost a system call per block; the next other line, or the end of the
    // run, flushes them.
    appendLogLine(QStringLiteral("Transferred %1 bytes").arg(Count), false);
    platform::processMessages();
}

void TfrmRunFTPJob::smtpMainRequestDone(smtp::TCustomSmtpClient*, smtp::TSmtpRequest RqType,
                                        std::uint16_t ErrorCode) {
    AddLogLine(job::requestDoneLine(RqType, ErrorCode, FJob->smtpMain.RequestErrorMessage()));
    FJob->ContinueReport(RqType, ErrorCode);
}

int TfrmRunFTPJob::OverallHeight() const {
    return height() + kFrameAllowance;
}

void TfrmRunFTPJob::SetOverallHeight(int height) {
    setFixedHeight(height - kFrameAllowance);
}

void TfrmRunFTPJob::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, OverallHeight() / 2));
}

void TfrmRunFTPJob::ShowStatus() {
    CentreOnScreen();
    show();
}

void TfrmRunFTPJob::SetCurrentFileName(const QString& caption) {
    setCaption(lblCurrentFileName, caption);
}

void TfrmRunFTPJob::SetBytesTransferred(const QString& caption) {
    setCaption(lblBytesTransferred, caption);
}

void TfrmRunFTPJob::SetJobRange(int fileCount) {
    pbrTotalJob->setRange(0, fileCount);
    pbrTotalJob->setValue(0);
}

void TfrmRunFTPJob::StepJobProgress() {
    pbrTotalJob->setValue(pbrTotalJob->value() + 1);
}

void TfrmRunFTPJob::AddLogLine(const QString& text) {
    appendLogLine(text, true);
}

void TfrmRunFTPJob::appendLogLine(const QString& text, bool flushEcho) {
    // One item is one line, in the list and in the echo, whatever the text holds.
    const QString line = job::printableLine(text);
    if (lbxLog->count() >= kLogLineLimit) delete lbxLog->takeItem(0);
    auto* item = new QListWidgetItem(line);
    item->setSizeHint(QSize(0, kLogItemHeight));
    lbxLog->addItem(item);
    if (FLogEcho) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        const bool written =
            std::fwrite(bytes.constData(), 1, bytes.size(), FLogEcho) == std::size_t(bytes.size());
        // A reader that went away takes the echo with it, and nothing else.
        if (!written || (flushEcho && std::fflush(FLogEcho) != 0)) FLogEcho = nullptr;
    }
}

void TfrmRunFTPJob::btnMoreInfoClick() {
    if (OverallHeight() == kCollapsedHeight) {
        SetOverallHeight(kExpandedHeight);
        lbxLog->show();
        btnMoreInfo->setText(kLessInfo);
    } else {
        SetOverallHeight(kCollapsedHeight);
        lbxLog->hide();
        btnMoreInfo->setText(kMoreInfo);
    }
    platform::processMessages();
}

void TfrmRunFTPJob::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace ui
