/*
 * Lays out the help window by fixed coordinates and switches between three ready-made pages. The
 * constructor builds the panel, the column of buttons and a tab widget, sizes the empty pages, and
 * only then fills them, since the texts are wrapped to the page width. FormCreate comes last: it
 * hides the tab bar and shows the first page, matching the button already down. From then on a
 * click on a button just changes the tab widget's current index.
 */
#include "ui/help_window.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "ui/about_texts.h"
#include "ui/program_picture.h"
#include "ui/window_figures.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

namespace ui {

namespace {

const QString kConfigFigure = QStringLiteral("Figure 1: The Configuration Screen");
// The configuration screen's text, without its claim that fields in bold are required
// and that saving waits for them: no field is bold, and saving checks nothing.
const QString kConfigText = QStringLiteral(
    "The configuration screen is for the most part self explainatory: the top portion manages "
    "the configurations available on disk and the bottom portion stores the information.  To "
    "get to the configuration screen, simply run the program.");
// A word joiner after the "/" of /run: keeps the parameter whole where the text wraps.
const QString kJobFigure = QStringLiteral("Figure 2: The Execution Screen");
const QString kJobText = QStringLiteral(
    "This screen will show during the job execution to allow the job to be monitored.\n\n"
    "To put the application into execution mode, include the parameter /\u2060run:ConfigFileName "
    "where ConfigFileName is the name of the configuration file you want to use for the job.  "
    "A confirmation e-mail will be sent to the address specified in the configuration, and any "
    "errors will be included in it.");

constexpr int kContentsWidth = 40;
constexpr int kPageMargin = 8;
constexpr int kFigureCaptionGap = 4;
constexpr int kFigureTextGap = 12;
const QSize kConfigFigureSize(409, 345);
const QPoint kConfigFigurePlace(8, 8);
const QSize kJobFigureSize(316, 130);
const QPoint kJobFigurePlace(56, 93);

// The label is sized once, for the font it has at this moment; a caller that changes the font
// afterwards must call adjustSize again.
QLabel* makeLabel(QWidget* parent, const QString& text, const QPoint& place) {
    auto* label = new QLabel(text, parent);
    label->move(place);
    label->adjustSize();
    return label;
}

// A text that wraps within the page's width, from its top left corner.
QLabel* makeText(QWidget* page, const QString& text, int top) {
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    const int width = page->width() - 2 * kPageMargin;
    // A wrapped label's height depends on its width, so the width is settled first: a page 436
    // wide leaves 420 for the text, and heightForWidth gives the height for that.
    label->setGeometry(kPageMargin, top, width, label->heightForWidth(width));
    return label;
}

QLabel* makePicture(QWidget* page, const QPixmap& picture, const QRect& place) {
    auto* label = new QLabel(page);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);  // the window's edge on the white page
    label->setPixmap(picture);
    // Both directions are stretched independently, so the place given should have the picture's
    // proportions.
    label->setScaledContents(true);  // stretched to its place
    label->setGeometry(place);
    return label;
}

// A figure's caption, centred under it.
QLabel* makeCaption(QWidget* page, const QString& text, const QRect& figure) {
    auto* label = new QLabel(text, page);
    label->setAlignment(Qt::AlignHCenter);
    // QRect's bottom() is the last row inside the rectangle, hence the + 1. For the configuration
    // figure, top 8 and height 345 give bottom 352, and the caption starts at 357.
    label->setGeometry(figure.left(), figure.bottom() + 1 + kFigureCaptionGap, figure.width(),
                       label->sizeHint().height());
    return label;
}

QToolButton* makeSpeedButton(QWidget* parent, const QString& caption, int top) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setCheckable(true);
    button->setAutoRaise(true);  // flat
    button->setGeometry(8, top, 23, 22);
    return button;
}

}  // namespace

TfrmHelp::TfrmHelp(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Help"));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    pnlHelp = new QFrame(this);
    pnlHelp->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlHelp->setGeometry(8, 8, 478, 471);
    // Without this the panel would not paint the white set in its palette; the pages below need
    // the same pair of calls.
    pnlHelp->setAutoFillBackground(true);
    QPalette white = pnlHelp->palette();
    white.setColor(QPalette::Window, Qt::white);
    pnlHelp->setPalette(white);

    const int bevel = pnlHelp->frameWidth();
    // The children are placed by hand inside the frame, so its width is taken off on both sides to
    // keep them from covering the sunken edge.
    const int innerHeight = pnlHelp->height() - 2 * bevel;
    pnlContents = new QWidget(pnlHelp);
    pnlContents->setGeometry(bevel, bevel, kContentsWidth, innerHeight);
    SpeedButton1 = makeSpeedButton(pnlContents, QStringLiteral("1"), 8);
    SpeedButton2 = makeSpeedButton(pnlContents, QStringLiteral("2"), 40);
    SpeedButton3 = makeSpeedButton(pnlContents, QStringLiteral("3"), 72);
    grpContents = new QButtonGroup(this);
    // In an exclusive group a click on the button that is down leaves it down, so there is always
    // a current page marked.
    grpContents->setExclusive(true);
    grpContents->addButton(SpeedButton1);
    grpContents->addButton(SpeedButton2);
    grpContents->addButton(SpeedButton3);
    SpeedButton1->setChecked(true);
    // The handlers hang on clicked, which comes from the pressed button alone; toggled would also
    // come from the one that pops up.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });

    pcHelp = new QTabWidget(pnlHelp);
    pcHelp->setDocumentMode(true);  // no frame of its own inside the panel
    pcHelp->setGeometry(bevel + kContentsWidth, bevel,
                        pnlHelp->width() - 2 * bevel - kContentsWidth, innerHeight);
    // The pages get their size by hand because no layout has run before the window is shown. With
    // a frame 1 wide this is 478 - 2 - 40 = 436 across. Left at a new widget's default size, they
    // would make makeText wrap to the wrong width.
    const QSize pageSize = pcHelp->size();
    // The loop goes through the addresses of the members to set them. Each page starts without a
    // parent; addTab below hands it to the tab widget, which then owns it.
    for (QWidget** page : {&tsIntro, &tsConfig, &tsJob}) {
        *page = new QWidget;
        (*page)->resize(pageSize);
        (*page)->setAutoFillBackground(true);
        (*page)->setPalette(white);
    }
    pcHelp->addTab(tsIntro, QStringLiteral("tsIntro"));
    pcHelp->addTab(tsConfig, QStringLiteral("tsConfig"));
    pcHelp->addTab(tsJob, QStringLiteral("tsJob"));
    MakeIntroPage();
    MakeConfigPage();
    MakeJobPage();

    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setGeometry(405, 486, 75, 25);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate();
}

void TfrmHelp::FormCreate() {
    // The tab titles are therefore not seen, and the buttons on the left take the place of the
    // tabs.
    pcHelp->tabBar()->hide();
    pcHelp->setCurrentIndex(0);
}

void TfrmHelp::MakeIntroPage() {
    imgIntroProgram = new QLabel(tsIntro);
    imgIntroProgram->setPixmap(programPicture());
    imgIntroProgram->setGeometry(8, 8, kProgramPictureWidth, kProgramPictureHeight);
    lblIntroProduct = makeLabel(tsIntro, kProductName, QPoint(112, 8));
    QFont product = lblIntroProduct->font();
    product.setBold(true);
    product.setPointSize(12);
    lblIntroProduct->setFont(product);
    // The label was sized for the window font; the larger bold one needs more room and would be
    // cut off.
    lblIntroProduct->adjustSize();
    lblIntroVersion = makeLabel(tsIntro, versionLine(), QPoint(112, 32));
    lblIntroMaker = makeLabel(tsIntro, kMakerLine, QPoint(8, 66));
    // The contact line is part of the same label, so it follows the introduction however many
    // lines that wraps to.
    lblIntroText = makeText(tsIntro, kIntroText + QStringLiteral("\n\n") + kContactLine, 95);
}

void TfrmHelp::MakeConfigPage() {
    const QRect figure(kConfigFigurePlace, kConfigFigureSize);
    imgConfig = makePicture(tsConfig, editorFigure(), figure);
    lblConfigFigure = makeCaption(tsConfig, kConfigFigure, figure);
    // Each part is placed from the one above it: figure, caption, text. A caption 13 high at 357
    // ends at row 369, and the text starts at 382. A change of the figure's size moves the rest
    // along.
    lblConfigText =
        makeText(tsConfig, kConfigText, lblConfigFigure->geometry().bottom() + 1 + kFigureTextGap);
}

void TfrmHelp::MakeJobPage() {
    const QRect figure(kJobFigurePlace, kJobFigureSize);
    imgJob = makePicture(tsJob, statusWindowFigure(), figure);
    lblJobFigure = makeCaption(tsJob, kJobFigure, figure);
    lblJobText = makeText(tsJob, kJobText, lblJobFigure->geometry().bottom() + 1 + kFigureTextGap);
}

void TfrmHelp::SpeedButton1Click() {
    // The index is the page's position in the order of the addTab calls; reordering those means
    // changing all three handlers.
    pcHelp->setCurrentIndex(0);
}

void TfrmHelp::SpeedButton2Click() {
    pcHelp->setCurrentIndex(1);
}

void TfrmHelp::SpeedButton3Click() {
    pcHelp->setCurrentIndex(2);
}

// On the screen: the program has no main window to centre it over.
void TfrmHelp::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    QDialog::showEvent(event);
}

}  // namespace ui
