#include "ui/status_window.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <chrono>

#include "job/report_text.h"
#include "platform/event_loop.h"
#include "platform/stop_signals.h"
#include "platform_ui/message_box.h"
#include "ui/log_list_model.h"
#include "ui/window_font.h"

namespace ui {

namespace {

const QString kMoreInfo = QStringLiteral("More Info >>");
const QString kLessInfo = QStringLiteral("Less Info <<");
constexpr int kLogItemHeight = 13;

// Labels size themselves to their caption; an undrawn window's labels keep their text
// only, since sizing one needs the fonts.
QLabel* makeLabel(QWidget* parent, int left, int top, const QString& caption, bool sized) {
    auto* label = new QLabel(caption, parent);
    label->move(left, top);
    if (sized) label->adjustSize();
    return label;
}

void setCaption(QLabel* label, const QString& caption, bool sized) {
    if (label->text() == caption) return;
    label->setText(caption);
    if (sized) label->adjustSize();
}

// The byte count changes with every block: its label gets the room up to the window's
// edge once, so a new count is only new text, never a new layout.
constexpr int kRightMargin = 8;
void reserveRoomToTheEdge(QLabel* label, int windowWidth) {
    label->resize(windowWidth - kRightMargin - label->x(), label->sizeHint().height());
}

void setCountCaption(QLabel* label, const QString& caption) {
    if (label->text() != caption) label->setText(caption);
}

const QString kTransferredLine = QStringLiteral("Transferred %1 bytes");

}  // namespace

TfrmRunFTPJob::TfrmRunFTPJob(QWidget* parent, TDrawing drawing)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      FDrawn(drawing == TDrawing::OnScreen) {
    setWindowTitle(QStringLiteral("Status"));
    if (FDrawn) setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    lblCurrentFile = makeLabel(this, 16, 16, QStringLiteral("Current File:"), FDrawn);
    lblCurrentFileName = makeLabel(this, 120, 16, QStringLiteral("Initializing Job"), FDrawn);
    Label1 = makeLabel(this, 16, 32, QStringLiteral("Bytes Transferred:"), FDrawn);
    lblBytesTransferred = makeLabel(this, 120, 32, QString(), FDrawn);
    if (FDrawn) reserveRoomToTheEdge(lblBytesTransferred, kClientWidth);
    lblTotalJob = makeLabel(this, 16, 64, QStringLiteral("Job Progress:"), FDrawn);

    pbrTotalJob = new QProgressBar(this);
    pbrTotalJob->setGeometry(120, 60, 177, 20);
    pbrTotalJob->setRange(0, 100);
    pbrTotalJob->setValue(0);
    pbrTotalJob->setTextVisible(false);

    btnMoreInfo = new QPushButton(kMoreInfo, this);
    btnMoreInfo->setGeometry(208, 88, 75, 25);
    connect(btnMoreInfo, &QPushButton::clicked, this, [this] { btnMoreInfoClick(); });

    FLogModel = new TLogListModel(kLogLineLimit, kLogItemHeight, this);
    lbxLog = new QListView(this);
    lbxLog->setGeometry(8, 128, 297, 89);
    lbxLog->setUniformItemSizes(true);
    lbxLog->setModel(FLogModel);
    lbxLog->hide();

    FDrawTimer.setSingleShot(true);
    connect(&FDrawTimer, &QTimer::timeout, this, [this] { DrawTimerTick(); });

    if (!platform_ui::hasDisplay()) FLogEcho.setStream(stdout);
    FEchoFlushTimer.setSingleShot(true);
    connect(&FEchoFlushTimer, &QTimer::timeout, this, [this] { FlushLogEcho(); });
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { FlushLogEcho(); });
    FormCreate();
}

TfrmRunFTPJob::~TfrmRunFTPJob() {
    FormDestroy();
}

// The job attaches its clients' events to itself; the window only shows what it says.
void TfrmRunFTPJob::FormCreate() {
    FJob = std::make_unique<job::TFtpJob>(*this);
}

void TfrmRunFTPJob::FormDestroy() {
    FJob.reset();
    FLogEcho.finish();
    FLogEcho.flush();
}

void TfrmRunFTPJob::ftpMainProgress(ftp::TCustomFtpCli*, std::int64_t Count, bool&) {
    FJob->HandleFtpProgress(Count);
}

void TfrmRunFTPJob::StopSignalReceived(int SignalNumber) {
    FJob->Interrupt(platform::TStopSignals::signalName(SignalNumber));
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
    if (FDrawn) show();
}

void TfrmRunFTPJob::SetCurrentFileName(const QString& caption) {
    FCurrentFileCaption = caption;
    ScheduleDraw();
}

void TfrmRunFTPJob::SetBytesTransferred(const QString& caption) {
    FBytesCaption = caption;
    ScheduleDraw();
}

// Once per batch: drawn at once.
void TfrmRunFTPJob::SetJobRange(int fileCount) {
    FJobPosition = 0;
    pbrTotalJob->setRange(0, fileCount);
    pbrTotalJob->setValue(0);
}

void TfrmRunFTPJob::StepJobProgress() {
    FJobPosition = std::min(FJobPosition + 1, pbrTotalJob->maximum());
    ScheduleDraw();
}

void TfrmRunFTPJob::AddLogLine(const QString& text) {
    // One item is one line, in the list and in the echo, whatever the text holds.
    const QString line = job::printableLine(text);
    QueueLogLine(line);
    FLogEcho.writeLine(line);
    ScheduleDraw();
}

// One of these per block. The count and the line are kept at once; what they change on
// screen is drawn with the next paced draw, and the echo writes only some of the lines.
void TfrmRunFTPJob::ShowTransferProgress(std::int64_t count) {
    FBytesCaption = QString::number(count);
    const QString line = kTransferredLine.arg(count);
    QueueLogLine(line);
    FLogEcho.writeProgress(line, Now());
    ScheduleDraw();
}

// The box closes by itself, so a run that nobody watches still ends.
void TfrmRunFTPJob::ShowError(const QString& text) {
    platform_ui::showSelfClosingErrorBox(text, ErrorBoxTime());
}

std::chrono::milliseconds TfrmRunFTPJob::ErrorBoxTime() const {
    return FJob->Interrupted() ? kStoppedErrorBoxTime : platform_ui::kSelfClosingBoxTime;
}

void TfrmRunFTPJob::QueueLogLine(const QString& line) {
    // Lines that could never be shown are not kept until the next draw either.
    if (FPendingLines.size() >= kLogLineLimit) FPendingLines.removeFirst();
    FPendingLines.append(line);
}

QStringList TfrmRunFTPJob::LogLines() const {
    QStringList lines;
    const int drawn = FLogModel->count();
    const int keptDrawn =
        std::max(0, std::min<int>(drawn, kLogLineLimit - static_cast<int>(FPendingLines.size())));
    for (int row = drawn - keptDrawn; row < drawn; ++row) lines << FLogModel->line(row);
    lines << FPendingLines;
    return lines;
}

// Lines still buffered after a wait began reach the stream within the echo's interval:
// the timer ends a long wait (a slow server) for them.
void TfrmRunFTPJob::FlushLogEcho() {
    if (FLogEcho.flushIfDue(Now()) && !FEchoFlushTimer.isActive())
        FEchoFlushTimer.start(static_cast<int>(TLogEcho::kFlushIntervalMs));
}

std::int64_t TfrmRunFTPJob::Now() const {
    if (FClock) return FClock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TfrmRunFTPJob::ScheduleDraw() {
    FDrawDue = true;
    const std::int64_t now = Now();
    if (FPacer.tryDraw(now)) {
        FlushDisplay();
        return;
    }
    if (!FDrawTimer.isActive())
        FDrawTimer.start(static_cast<int>(std::max<std::int64_t>(1, FPacer.waitFrom(now))));
}

// The timer runs on real time, the pacer on the window's clock; the draw waits for the
// clock.
void TfrmRunFTPJob::DrawTimerTick() {
    const std::int64_t wait = FPacer.waitFrom(Now());
    if (wait > 0)
        FDrawTimer.start(static_cast<int>(wait));
    else
        FlushDisplay();
}

void TfrmRunFTPJob::FlushDisplay() {
    FDrawTimer.stop();
    if (!FDrawDue) return;
    FDrawDue = false;
    FPacer.drawn(Now());
    setCaption(lblCurrentFileName,
               FCurrentFileCaption.isNull() ? lblCurrentFileName->text() : FCurrentFileCaption,
               FDrawn);
    setCountCaption(lblBytesTransferred, FBytesCaption);
    if (pbrTotalJob->value() != FJobPosition) pbrTotalJob->setValue(FJobPosition);
    if (!FPendingLines.isEmpty()) {
        FLogModel->append(FPendingLines);
        FPendingLines.clear();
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
