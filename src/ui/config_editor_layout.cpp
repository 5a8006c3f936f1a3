// How the editor window is built: its menu, its actions, its controls and their places,
// the Tab order and the controls' names. What the controls do lives in config_editor.cpp.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>

#include "ui/config_editor.h"
#include "ui/directory_edit.h"
#include "ui/eliding_combo_box.h"
#include "ui/window_place.h"

namespace ui {

namespace {

// The number of characters a field of the configuration file keeps.
constexpr int kTextFieldLength = 50;

// The same outer margin on the left and the right of the client area.
constexpr int kMargin = 4;
constexpr int kInnerRight = 410 - kMargin;  // one past the last pixel of a control

// The pages' rows, the same on both pages.
constexpr int kFirstRow = 12;
constexpr int kRowStep = 28;

// The Local Directory bar: white on dark grey, 5.7 : 1 (the style's own dark grey gave
// 2.6 : 1, too little to read).
const QColor kHeaderBackground(0x66, 0x66, 0x66);
const QColor kHeaderText(0xFF, 0xFF, 0xFF);

// The pages' two columns: captions, and the fields beside them.
constexpr int kCaptionLeft = 32;
constexpr int kCaptionWidth = 105;
constexpr int kFieldLeft = 144;
constexpr int kFieldWidth = 241;
constexpr int kFieldHeight = 21;

// The header bar's caption stands a little off its left end.
constexpr int kHeaderIndent = 3;

// Passwords show one "*" per character, whatever the style's own mask character.
const QString kStarMask = QStringLiteral("lineedit-password-character: 42");

QLabel* makeCaption(QWidget* page, const QString& text, int top) {
    auto* label = new QLabel(text, page);
    label->setGeometry(kCaptionLeft, top, kCaptionWidth, kFieldHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit* makeField(QWidget* page, int top, int maxLength = kTextFieldLength) {
    auto* edit = new QLineEdit(page);
    edit->setGeometry(kFieldLeft, top, kFieldWidth, kFieldHeight);
    edit->setMaxLength(maxLength);
    return edit;
}

QLineEdit* makePasswordField(QWidget* page, int top) {
    QLineEdit* edit = makeField(page, top);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(kStarMask);
    return edit;
}

QToolButton* makeActionButton(QWidget* parent, QAction* action, const QRect& place) {
    auto* button = new QToolButton(parent);
    // The caption keeps its "&", so Alt and the letter press the button.
    button->setText(action->text());
    button->setIcon(action->icon());
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);  // flat
    button->setGeometry(place);
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
    return button;
}

}  // namespace

// The controls carry their names, so a trace or a test can tell them apart.
void TfrmQuillonConfig::NameControls() {
    const std::pair<QObject*, const char*> names[] = {
        {cbxConfig, "cbxConfig"},
        {btnNew, "btnNew"},
        {btnSave, "btnSave"},
        {btnDelete, "btnDelete"},
        {txtDirectory, "txtDirectory"},
        {chkDeleteLocalFiles, "chkDeleteLocalFiles"},
        {pcMain, "pcMain"},
        {txtFTPHostName, "txtFTPHostName"},
        {txtFTPRemoteDirectory, "txtFTPRemoteDirectory"},
        {txtFTPUserName, "txtFTPUserName"},
        {txtFTPPassword, "txtFTPPassword"},
        {chkPassiveMode, "chkPassiveMode"},
        {txtSMTPHostName, "txtSMTPHostName"},
        {txtSMTPUserName, "txtSMTPUserName"},
        {txtSMTPPassword, "txtSMTPPassword"},
        {txtSMTPEMailAddress, "txtSMTPEMailAddress"},
        {txtSMTPSubject, "txtSMTPSubject"},
        {StatusBar1, "StatusBar1"},
    };
    for (const auto& [control, name] : names) control->setObjectName(QLatin1String(name));
}

void TfrmQuillonConfig::MakeActions() {
    actNewConfiguration =
        new QAction(style()->standardIcon(QStyle::SP_FileIcon), QStringLiteral("&New"), this);
    actSaveConfiguration = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                       QStringLiteral("&Save"), this);
    actDeleteConfiguration =
        new QAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("&Delete"), this);
    connect(actNewConfiguration, &QAction::triggered, this,
            [this] { actNewConfigurationExecute(); });
    connect(actSaveConfiguration, &QAction::triggered, this,
            [this] { actSaveConfigurationExecute(); });
    connect(actDeleteConfiguration, &QAction::triggered, this,
            [this] { actDeleteConfigurationExecute(); });
}

void TfrmQuillonConfig::MakeMenu() {
    mnuMain = new QMenuBar(this);
    mnuMain->setNativeMenuBar(false);  // inside the window, as drawn

    mnuFile = mnuMain->addMenu(QStringLiteral("&File"));
    mnuFileNewConfiguration = mnuFile->addAction(QStringLiteral("&New Configuration"));
    mnuFileSaveConfiguration = mnuFile->addAction(QStringLiteral("&Save Configuration"));
    mnuFile->addSeparator();
    mnuFileDeleteConfiguration = mnuFile->addAction(QStringLiteral("&Delete Configuration"));
    mnuFile->addSeparator();
    mnuFileExit = mnuFile->addAction(QStringLiteral("E&xit"));
    connect(mnuFileNewConfiguration, &QAction::triggered, actNewConfiguration, &QAction::trigger);
    connect(mnuFileSaveConfiguration, &QAction::triggered, actSaveConfiguration, &QAction::trigger);
    connect(mnuFileDeleteConfiguration, &QAction::triggered, actDeleteConfiguration,
            &QAction::trigger);
    connect(mnuFileExit, &QAction::triggered, this, [this] { mnuFileExitClick(); });

    mnuHelp = mnuMain->addMenu(QStringLiteral("&Help"));
    mnuHelpContents = mnuHelp->addAction(QStringLiteral("Contents"));
    mnuHelpContents->setShortcut(QKeySequence(Qt::Key_F1));
    mnuHelpAbout = mnuHelp->addAction(QStringLiteral("&About"));
    connect(mnuHelpContents, &QAction::triggered, this, [this] { mnuHelpContentsClick(); });
    connect(mnuHelpAbout, &QAction::triggered, this, [this] { mnuHelpAboutClick(); });
    // F1 works whether or not the menu has been opened.
    addAction(mnuHelpContents);
}

void TfrmQuillonConfig::MakeControls() {
    pnlClient = new QWidget(this);
    pnlClient->setFixedSize(kClientWidth, kClientHeight);

    lblCurrentConfiguration = new QLabel(QStringLiteral("Current Configuration"), pnlClient);
    lblCurrentConfiguration->move(4, 16);
    lblCurrentConfiguration->adjustSize();
    bvlCurrentConfiguration =
        makeRuleAfter(lblCurrentConfiguration, QRect(105, 25, kInnerRight - 105, 2), pnlClient);

    cbxConfig = new TElidingComboBox(pnlClient);
    cbxConfig->setEditable(false);
    cbxConfig->setGeometry(kMargin, 34, 219, 21);
    // A pick by the user, never a selection made by the program.
    connect(cbxConfig, &QComboBox::activated, this, [this] { cbxConfigChange(); });

    btnNew = makeActionButton(pnlClient, actNewConfiguration, QRect(226, 32, 60, 25));
    btnSave = makeActionButton(pnlClient, actSaveConfiguration, QRect(286, 32, 60, 25));
    btnDelete = makeActionButton(pnlClient, actDeleteConfiguration, QRect(346, 32, 60, 25));

    lblLocalDirectory = new QLabel(QStringLiteral("Local Directory"), pnlClient);
    lblLocalDirectory->setGeometry(kMargin, 61, kInnerRight - kMargin, 17);
    lblLocalDirectory->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblLocalDirectory->setIndent(kHeaderIndent);
    lblLocalDirectory->setAutoFillBackground(true);
    QPalette header = lblLocalDirectory->palette();
    header.setColor(QPalette::Window, kHeaderBackground);
    header.setColor(QPalette::WindowText, kHeaderText);
    lblLocalDirectory->setPalette(header);

    txtDirectory = new TDirectoryEdit(pnlClient);
    txtDirectory->setGeometry(kMargin, 80, kInnerRight - kMargin, 21);
    txtDirectory->Check = [this](const QString& folder) { return FolderRefusal(folder); };

    chkDeleteLocalFiles =
        new QCheckBox(QStringLiteral("Delete Local Files after Transfer?"), pnlClient);
    chkDeleteLocalFiles->setGeometry(8, 104, 185, 17);

    pcMain = new QTabWidget(pnlClient);
    pcMain->setGeometry(0, 128, 410, 217);
    tsFTPServer = new QWidget;
    tsSMTPServer = new QWidget;
    pcMain->addTab(tsFTPServer, QStringLiteral("FTP Server"));
    pcMain->addTab(tsSMTPServer, QStringLiteral("SMTP Server"));
    pcMain->setCurrentIndex(0);
    MakeFTPPage();
    MakeSMTPPage();

    StatusBar1 = new QStatusBar(pnlClient);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, 345, 410, 19);
    lblStatus = new QLabel(StatusBar1);
    StatusBar1->addWidget(lblStatus, 1);
}

void TfrmQuillonConfig::MakeFTPPage() {
    QWidget* page = tsFTPServer;
    const int row[] = {kFirstRow, kFirstRow + kRowStep, kFirstRow + 2 * kRowStep,
                       kFirstRow + 3 * kRowStep, kFirstRow + 4 * kRowStep};
    lblFTPHostName = makeCaption(page, QStringLiteral("Host Name"), row[0]);
    txtFTPHostName = makeField(page, row[0]);
    lblFTPRemoteDirectory = makeCaption(page, QStringLiteral("Remote Directory"), row[1]);
    // As many characters as the file keeps: more would be cut on saving without a word.
    txtFTPRemoteDirectory = makeField(page, row[1]);
    lblFTPUserName = makeCaption(page, QStringLiteral("User Name"), row[2]);
    txtFTPUserName = makeField(page, row[2]);
    lblFTPPassword = makeCaption(page, QStringLiteral("Password"), row[3]);
    txtFTPPassword = makePasswordField(page, row[3]);
    chkPassiveMode = new QCheckBox(QStringLiteral("Use Passive Mode"), page);
    chkPassiveMode->setGeometry(kFieldLeft, row[4] + 2, kFieldWidth, 17);
}

void TfrmQuillonConfig::MakeSMTPPage() {
    QWidget* page = tsSMTPServer;
    const int row[] = {kFirstRow, kFirstRow + kRowStep, kFirstRow + 2 * kRowStep,
                       kFirstRow + 4 * kRowStep, kFirstRow + 5 * kRowStep};
    lblSMTPHostName = makeCaption(page, QStringLiteral("Host Name"), row[0]);
    txtSMTPHostName = makeField(page, row[0]);
    lblSMTPUserName = makeCaption(page, QStringLiteral("User Name"), row[1]);
    txtSMTPUserName = makeField(page, row[1]);
    lblSMTPPassword = makeCaption(page, QStringLiteral("Password"), row[2]);
    txtSMTPPassword = makePasswordField(page, row[2]);
    lblSMTPNote = new QLabel(QStringLiteral("Note that user name and password are only needed "
                                            "if sending to a different domain."),
                             page);
    lblSMTPNote->setWordWrap(true);
    const int noteWidth = kFieldLeft + kFieldWidth - kCaptionLeft;
    // The note takes the place of one row, between the password and the address.
    const int noteHeight = lblSMTPNote->heightForWidth(noteWidth);
    lblSMTPNote->setGeometry(kCaptionLeft, row[2] + kRowStep + (kFieldHeight - noteHeight) / 2,
                             noteWidth, noteHeight);
    lblSMTPEMailAddress = makeCaption(page, QStringLiteral("E-Mail Address"), row[3]);
    txtSMTPEMailAddress = makeField(page, row[3]);
    lblSMTPSubject = makeCaption(page, QStringLiteral("E-Mail Subject"), row[4]);
    txtSMTPSubject = makeField(page, row[4]);
}

// The visual order: top to bottom, left to right.
void TfrmQuillonConfig::SetTabOrder() {
    const QList<QWidget*> order = {cbxConfig, btnNew, btnSave, btnDelete,
                                   // The read-only line takes no Tab: only its button.
                                   txtDirectory->BrowseButton, chkDeleteLocalFiles, pcMain,
                                   txtFTPHostName, txtFTPRemoteDirectory, txtFTPUserName,
                                   txtFTPPassword, chkPassiveMode, txtSMTPHostName, txtSMTPUserName,
                                   txtSMTPPassword, txtSMTPEMailAddress, txtSMTPSubject};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

}  // namespace ui
