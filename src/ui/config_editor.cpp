#include "ui/config_editor.h"

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/config_list.h"
#include "config/configuration_name.h"
#include "config/field_text.h"
#include "config/user_key.h"
#include "platform/ini_file.h"
#include "platform/name_bytes.h"
#include "platform/private_directory.h"
#include "platform_ui/message_box.h"
#include "ui/about_box.h"
#include "ui/configuration_name_dialog.h"
#include "ui/directory_edit.h"
#include "ui/eliding_combo_box.h"
#include "ui/help_window.h"
#include "ui/program_picture.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

namespace ui {

namespace {

using config::TConfigClass;
using config::TPasswordSlot;

const QString kLoaded = QStringLiteral("Configuration Loaded.");
const QString kSaved = QStringLiteral("Configuration Saved.");
const QString kDeleted = QStringLiteral("Configuration Deleted.");
const QString kEraseQuestion =
    QStringLiteral("Are you sure you wish to erase the configuration %1?");
const QString kDeleteQuestion =
    QStringLiteral("Are you sure you wish to delete the configuration %1?");
const QString kNotSaved = QStringLiteral("The configuration %1 was not saved. %2");
const QString kNotRead = QStringLiteral("Configuration %1 could not be read: %2");
const QString kReplaceQuestion =
    QStringLiteral("A file %1 already exists in %2. Replace it with a new configuration?");
const QString kNotAFile = QStringLiteral(
    "%1 in %2 is %3, not a file, so no configuration of that name can be made there.");
const QString kChangedQuestion = QStringLiteral(
    "The configuration file %1 in %2 was changed since it was loaded here (by another "
    "program, or by hand). Write over those changes?");
const QString kAppearedQuestion = QStringLiteral(
    "A file %1 appeared in %2 since the configuration was made here. Replace it with this "
    "configuration?");
const QString kFieldsRefused =
    QStringLiteral("The configuration %1 was not saved; nothing was written.\n%2");
const QString kNotOffered =
    QStringLiteral("Not offered, as no file of this folder can have that name: %1");
const QString kPasswordKept = QStringLiteral(
    "The password is kept as it is stored when you save, unless you type a new one.");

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

// The capacity of a record field, in characters.
#define QUILLON_CAPACITY(field) decltype(config::TConfigRecord::field)::kCapacity

bool isPlainFile(const QString& name, QString& kind) {
    struct stat st {};
    if (::stat(platform::encodeNameBytes(name).constData(), &st) != 0) {
        kind = QStringLiteral("a link that leads nowhere");  // when lstat finds it
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    kind = S_ISDIR(st.st_mode) ? QStringLiteral("a folder")
                               : QStringLiteral("a pipe, device or socket");
    return false;
}

bool entryExists(const QString& name) {
    struct stat st {};
    return ::lstat(platform::encodeNameBytes(name).constData(), &st) == 0;
}

int slotIndex(TPasswordSlot slot) {
    return static_cast<int>(slot);
}

}  // namespace

TfrmQuillonConfig::TfrmQuillonConfig(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Configure Quillon"));
    setWindowIcon(programIcon());
    setFont(windowFont());

    MakeActions();
    MakeMenu();
    MakeControls();
    SetTabOrder();

    // The menu bar above, the client area of its fixed size below, and nothing else:
    // the window takes their size and cannot be resized.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(mnuMain);
    layout->addWidget(pnlClient);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    NameControls();
    FormCreate();
}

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
    txtDirectory->Check = [](const QString& folder) {
        return config::fieldValueRefusal(QStringLiteral("The folder %1").arg(folder),
                                         "LocalDirectory", QUILLON_CAPACITY(LocalDirectory), folder,
                                         false);
    };
    connect(txtDirectory->Edit, &QLineEdit::textChanged, this, [this] { DataChange(); });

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

    for (QLineEdit* edit :
         {txtFTPHostName, txtFTPRemoteDirectory, txtFTPUserName, txtFTPPassword, txtSMTPHostName,
          txtSMTPUserName, txtSMTPPassword, txtSMTPEMailAddress, txtSMTPSubject})
        connect(edit, &QLineEdit::textChanged, this, [this] { DataChange(); });
    connect(chkPassiveMode, &QCheckBox::toggled, this, [this] { DataChange(); });
    connect(txtFTPPassword, &QLineEdit::textEdited, this,
            [this] { FUnreadable.Edited[slotIndex(TPasswordSlot::FTP)] = true; });
    connect(txtSMTPPassword, &QLineEdit::textEdited, this,
            [this] { FUnreadable.Edited[slotIndex(TPasswordSlot::SMTP)] = true; });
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

QList<QWidget*> TfrmQuillonConfig::Fields() const {
    return {txtFTPHostName,  txtFTPRemoteDirectory, txtFTPUserName,  txtFTPPassword,
            txtSMTPHostName, txtSMTPUserName,       txtSMTPPassword, txtSMTPEMailAddress,
            txtSMTPSubject,  txtDirectory,          chkPassiveMode,  chkDeleteLocalFiles};
}

QString TfrmQuillonConfig::StatusText() const {
    return lblStatus->text();
}

void TfrmQuillonConfig::SetStatusText(const QString& text) {
    lblStatus->setText(text);
}

void TfrmQuillonConfig::FormCreate() {
    // A hand-edited entry that no file of this folder can have (a path, ".") would load
    // and save some other file: not offered, and named once.
    QStringList notOffered;
    for (const QString& name : config::ListConfigurations()) {
        if (config::listedNameProblem(name).isEmpty())
            cbxConfig->addItem(name);
        else
            notOffered << u'"' + name + u'"';
    }
    cbxConfig->setCurrentIndex(-1);
    UpdateControls();
    if (!notOffered.isEmpty())
        SetStatusText(kNotOffered.arg(notOffered.join(QStringLiteral(", "))));
    const QString warning =
        platform::writableByOthersWarning(QFileInfo(config::userKeyFilePath()).path());
    if (!warning.isEmpty()) platform_ui::showErrorBox(warning, this);
}

void TfrmQuillonConfig::UpdateControls() {
    const bool selected = cbxConfig->currentIndex() >= 0;
    const bool editable = selected && !FLoadFailed;
    cbxConfig->setEnabled(selected || cbxConfig->count() > 0);
    btnSave->setEnabled(editable);
    btnDelete->setEnabled(selected);
    for (QWidget* field : Fields()) field->setEnabled(editable);
}

void TfrmQuillonConfig::ClearFields() {
    txtDirectory->clear();
    chkDeleteLocalFiles->setChecked(false);
    txtFTPHostName->clear();
    txtFTPRemoteDirectory->clear();
    txtFTPUserName->clear();
    txtFTPPassword->clear();
    chkPassiveMode->setChecked(true);
    txtSMTPHostName->clear();
    txtSMTPEMailAddress->clear();
    txtSMTPSubject->clear();
    txtSMTPUserName->clear();
    txtSMTPPassword->clear();
    UpdateControls();
}

// What the editor knew of the selected configuration's file, forgotten when another one
// is selected.
void TfrmQuillonConfig::Forget() {
    ForgetUnreadablePasswords();
    FLoadFailed = false;
    FStamp.reset();
    FReplaceWhole = false;
}

void TfrmQuillonConfig::LoadConfiguration() {
    if (cbxConfig->currentIndex() < 0) return;
    const QString name = cbxConfig->currentText();
    Forget();
    TConfigClass cfg;
    cfg.FileName = name;
    cfg.Load();  // a missing file is made empty and loads empty fields
    // A file that is there but could not be read (no permission, a lock held by another
    // process, a folder or a pipe) left the fields empty: said so, not called loaded,
    // and nothing can be edited or saved, lest a save write empty fields over it.
    if (!cfg.ReadProblem().isEmpty()) {
        FLoadFailed = true;
        ClearFields();
        SetStatusText(QString());
        platform_ui::showErrorBox(kNotRead.arg(name, cfg.ReadProblem()), this);
        return;
    }
    FStamp = config::fileStamp(name);
    txtFTPHostName->setText(cfg.FTPHostName());
    txtFTPRemoteDirectory->setText(cfg.FTPRemoteDirectory());
    txtFTPUserName->setText(cfg.FTPUserName());
    txtFTPPassword->setText(cfg.FTPPassword());
    txtSMTPHostName->setText(cfg.SMTPHostName());
    txtSMTPEMailAddress->setText(cfg.SMTPEMailAddress());
    txtSMTPSubject->setText(cfg.SMTPSubject());
    txtSMTPUserName->setText(cfg.SMTPUserName());
    txtSMTPPassword->setText(cfg.SMTPPassword());
    txtDirectory->setText(cfg.LocalDirectory());
    chkDeleteLocalFiles->setChecked(cfg.DeleteLocalFiles());
    chkPassiveMode->setChecked(cfg.PassiveMode());
    SetStatusText(kLoaded);

    FUnreadable.ConfigurationName = name;
    for (TPasswordSlot slot : {TPasswordSlot::FTP, TPasswordSlot::SMTP})
        FUnreadable.Stored[slotIndex(slot)] = cfg.UnreadablePassword(slot);
    // Said once for the whole load, however many passwords it could not read.
    if (!cfg.PasswordProblem().isEmpty())
        platform_ui::showErrorBox(cfg.PasswordProblem() + u' ' + kPasswordKept, this);
}

void TfrmQuillonConfig::ForgetUnreadablePasswords() {
    FUnreadable = TUnreadablePasswords{};
}

void TfrmQuillonConfig::KeepUnreadablePasswords(TConfigClass& cfg, const QString& name) const {
    if (name != FUnreadable.ConfigurationName) return;
    const struct {
        TPasswordSlot slot;
        const QLineEdit* edit;
    } fields[] = {{TPasswordSlot::FTP, txtFTPPassword}, {TPasswordSlot::SMTP, txtSMTPPassword}};
    for (const auto& f : fields) {
        const int i = slotIndex(f.slot);
        if (FUnreadable.Stored[i] && !FUnreadable.Edited[i] && f.edit->text().isEmpty())
            cfg.KeepStoredPassword(f.slot, *FUnreadable.Stored[i]);
    }
}

void TfrmQuillonConfig::cbxConfigChange() {
    LoadConfiguration();
    UpdateControls();
}

void TfrmQuillonConfig::DataChange() {
    SetStatusText(QString());
}

void TfrmQuillonConfig::actNewConfigurationExecute() {
    QString name;
    // The dialog refuses, and says why, a name the list file or a file cannot keep.
    if (GetConfigurationName(this, name, config::configurationNameProblem) != QDialog::Accepted) {
        btnNew->setFocus();
        return;
    }
    int found = -1;
    for (int i = 0; i < cbxConfig->count(); ++i) {
        if (cbxConfig->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    const QString folder = QDir::currentPath();
    bool replace = false;
    if (found < 0) {
        // A file of that name that the list does not know (notes, a configuration made
        // with quillon-config-tool) is the user's: asked about, never silently replaced.
        QString kind;
        if (isPlainFile(name, kind)) {
            if (platform_ui::showConfirmBox(kReplaceQuestion.arg(name, folder), false, this) !=
                platform_ui::MsgResult::Yes)
                return;
            replace = true;
        } else if (entryExists(name)) {
            platform_ui::showErrorBox(kNotAFile.arg(name, folder, kind), this);
            return;
        }
        // Only in the selector until it is saved.
        cbxConfig->addItem(name);
        cbxConfig->setCurrentIndex(cbxConfig->count() - 1);
    } else {
        if (platform_ui::showConfirmBox(kEraseQuestion.arg(name), false, this) !=
            platform_ui::MsgResult::Yes)
            return;
        // The item keeps its letters as listed, and stays selected with empty fields.
        const QString problem = config::RemoveConfiguration(cbxConfig->itemText(found));
        if (!problem.isEmpty()) {
            platform_ui::showErrorBox(problem, this);
            return;
        }
        cbxConfig->setCurrentIndex(found);
    }
    Forget();
    FStamp = config::fileStamp(cbxConfig->currentText());
    FReplaceWhole = replace;
    ClearFields();
    pcMain->setCurrentWidget(tsFTPServer);
    txtFTPHostName->setFocus();
}

QStringList TfrmQuillonConfig::RefusedFields() const {
    const struct {
        const QLabel* caption;
        const QWidget* page;
        QString text;
        const char* field;
        int capacity;
        bool secret;
    } fields[] = {
        {lblFTPHostName, tsFTPServer, txtFTPHostName->text(), "FTPHostName",
         QUILLON_CAPACITY(FTPHostName), false},
        {lblFTPRemoteDirectory, tsFTPServer, txtFTPRemoteDirectory->text(), "FTPRemoteDirectory",
         QUILLON_CAPACITY(FTPRemoteDirectory), false},
        {lblFTPUserName, tsFTPServer, txtFTPUserName->text(), "FTPUserName",
         QUILLON_CAPACITY(FTPUserName), false},
        {lblFTPPassword, tsFTPServer, txtFTPPassword->text(), "FTPPassword",
         QUILLON_CAPACITY(FTPPassword), true},
        {lblSMTPHostName, tsSMTPServer, txtSMTPHostName->text(), "SMTPHostName",
         QUILLON_CAPACITY(SMTPHostName), false},
        {lblSMTPUserName, tsSMTPServer, txtSMTPUserName->text(), "SMTPUserName",
         QUILLON_CAPACITY(SMTPUserName), false},
        {lblSMTPPassword, tsSMTPServer, txtSMTPPassword->text(), "SMTPPassword",
         QUILLON_CAPACITY(SMTPPassword), true},
        {lblSMTPEMailAddress, tsSMTPServer, txtSMTPEMailAddress->text(), "SMTPEMailAddress",
         QUILLON_CAPACITY(SMTPEMailAddress), false},
        {lblSMTPSubject, tsSMTPServer, txtSMTPSubject->text(), "SMTPSubject",
         QUILLON_CAPACITY(SMTPSubject), false},
        {lblLocalDirectory, nullptr, txtDirectory->text(), "LocalDirectory",
         QUILLON_CAPACITY(LocalDirectory), false},
    };
    QStringList refusals;
    for (const auto& f : fields) {
        const QString source =
            f.page ? pcMain->tabText(pcMain->indexOf(const_cast<QWidget*>(f.page))) + u' ' +
                         f.caption->text()
                   : f.caption->text();
        const QString refusal =
            config::fieldValueRefusal(source, f.field, f.capacity, f.text, f.secret);
        if (!refusal.isEmpty()) refusals << refusal;
    }
    return refusals;
}

bool TfrmQuillonConfig::MayWriteOver(const QString& name) {
    const std::optional<config::TFileStamp> now = config::fileStamp(name);
    // Unchanged, or gone: nothing to lose. Something other than a file there: the save
    // itself refuses it, and says why.
    QString kind;
    if (!now || now == FStamp || !isPlainFile(name, kind)) return true;
    const QString folder = QDir::currentPath();
    const QString question =
        FStamp ? kChangedQuestion.arg(name, folder) : kAppearedQuestion.arg(name, folder);
    if (platform_ui::showConfirmBox(question, false, this) != platform_ui::MsgResult::Yes)
        return false;
    // What is there now was seen and given up: none of it is kept.
    FReplaceWhole = FReplaceWhole || !FStamp;
    return true;
}

void TfrmQuillonConfig::actSaveConfigurationExecute() {
    if (cbxConfig->currentIndex() < 0 || FLoadFailed) return;
    const QString name = cbxConfig->currentText();
    // Every field first: a value stored other than as shown (cut short, or "?" for a
    // character outside Latin-1) would run the batch somewhere else.
    const QStringList refusals = RefusedFields();
    if (!refusals.isEmpty()) {
        platform_ui::showErrorBox(kFieldsRefused.arg(name, refusals.join(u'\n')), this);
        return;
    }
    if (!MayWriteOver(name)) return;
    TConfigClass cfg;
    cfg.SetFTPHostName(txtFTPHostName->text());
    cfg.SetFTPRemoteDirectory(txtFTPRemoteDirectory->text());
    cfg.SetFTPUserName(txtFTPUserName->text());
    cfg.SetFTPPassword(txtFTPPassword->text());
    cfg.SetSMTPHostName(txtSMTPHostName->text());
    cfg.SetSMTPEMailAddress(txtSMTPEMailAddress->text());
    cfg.SetSMTPSubject(txtSMTPSubject->text());
    cfg.SetSMTPUserName(txtSMTPUserName->text());
    cfg.SetSMTPPassword(txtSMTPPassword->text());
    cfg.SetLocalDirectory(txtDirectory->text());
    cfg.SetDeleteLocalFiles(chkDeleteLocalFiles->isChecked());
    cfg.SetPassiveMode(chkPassiveMode->isChecked());
    KeepUnreadablePasswords(cfg, name);
    // The name resolved against the current directory now, so a failure names the path;
    // joined as text, which keeps a name that is not UTF-8 as it is.
    cfg.FileName = QDir::currentPath() + u'/' + name;
    if (!cfg.Save(!FReplaceWhole)) {
        // Not registered: a name in the list must have its file.
        platform_ui::showErrorBox(kNotSaved.arg(name, cfg.SaveProblem()), this);
        return;
    }
    FStamp = config::fileStamp(name);
    FReplaceWhole = false;
    try {
        config::RegisterConfiguration(name);
    } catch (const platform::EIniFileException& e) {
        platform_ui::showErrorBox(QString::fromStdString(e.what()), this);
        return;
    }
    SetStatusText(kSaved);
}

void TfrmQuillonConfig::actDeleteConfigurationExecute() {
    const int index = cbxConfig->currentIndex();
    if (index < 0) return;
    const QString name = cbxConfig->currentText();
    if (platform_ui::showConfirmBox(kDeleteQuestion.arg(name), false, this) !=
        platform_ui::MsgResult::Yes)
        return;
    const QString problem = config::RemoveConfiguration(name);
    if (!problem.isEmpty()) {
        platform_ui::showErrorBox(problem, this);
        return;
    }
    cbxConfig->removeItem(index);
    cbxConfig->setCurrentIndex(-1);
    Forget();
    ClearFields();
    SetStatusText(kDeleted);
    FocusStart();
}

void TfrmQuillonConfig::mnuFileExitClick() {
    close();
}

void TfrmQuillonConfig::mnuHelpContentsClick() {
    TfrmHelp frm(this);
    frm.exec();
}

void TfrmQuillonConfig::mnuHelpAboutClick() {
    TfrmAboutBox frm(this);
    frm.exec();
}

// The focus starts where the work starts: the selector, or New while there is nothing
// to select.
void TfrmQuillonConfig::FocusStart() {
    if (cbxConfig->isEnabled())
        cbxConfig->setFocus();
    else
        btnNew->setFocus();
}

void TfrmQuillonConfig::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    if (!focusWidget()) FocusStart();
    QDialog::showEvent(event);
}

bool TfrmQuillonConfig::event(QEvent* event) {
    if (event->type() == QEvent::WindowUnblocked) activateWindow();
    return QDialog::event(event);
}

void TfrmQuillonConfig::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ui

#undef QUILLON_CAPACITY
