/*
 * Drives the window in which configurations are picked, edited, saved and deleted. The selector's
 * current item decides everything: without one the fields and the Save and Delete buttons are
 * disabled, and the save and delete handlers return at once. A pick loads the file into the
 * fields, and a save copies the fields into a fresh configuration object, writes it and then
 * registers the name. Stored passwords that could not be read are remembered in FUnreadable
 * between load and save, so that an empty field does not wipe them. Status messages are set after
 * the fields are filled or cleared, because field changes blank the status line.
 */
#include "ui/config_editor.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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
#include "platform/ini_file.h"
#include "platform_ui/message_box.h"
#include "ui/about_box.h"
#include "ui/configuration_name_dialog.h"
#include "ui/directory_edit.h"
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
// Both places are filled by one arg call with two strings, so a "%2" inside a configuration's name
// is not taken for a place to fill.
const QString kNotSaved = QStringLiteral("The configuration %1 was not saved. %2");
const QString kNotRead = QStringLiteral("Configuration %1 could not be read: %2");
const QString kPasswordKept = QStringLiteral(
    "The password is kept as it is stored when you save, unless you type a new one.");

// The number of characters a field of the configuration file keeps.
constexpr int kTextFieldLength = 50;

// The pages' two columns: captions, and the fields beside them.
constexpr int kCaptionLeft = 32;
// Captions end at 32 + 105 = 137, which leaves 7 pixels before the fields at 144.
constexpr int kCaptionWidth = 105;
constexpr int kFieldLeft = 144;
constexpr int kFieldWidth = 241;
constexpr int kFieldHeight = 21;

// The header bar's caption stands a little off its left end.
constexpr int kHeaderIndent = 3;

// Passwords show one "*" per character, whatever the style's own mask character.
const QString kStarMask = QStringLiteral("lineedit-password-character: 42");

// Takes the same top and height as makeField, so a caption centred vertically lines up with the
// field beside it.
QLabel* makeCaption(QWidget* page, const QString& text, int top) {
    auto* label = new QLabel(text, page);
    label->setGeometry(kCaptionLeft, top, kCaptionWidth, kFieldHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The length limit holds for text set by the program as well as for typing, so a longer value is
// cut when it is put into the field.
QLineEdit* makeField(QWidget* page, int top, int maxLength = kTextFieldLength) {
    auto* edit = new QLineEdit(page);
    edit->setGeometry(kFieldLeft, top, kFieldWidth, kFieldHeight);
    edit->setMaxLength(maxLength);
    return edit;
}

// The style sheet sets the mask to character code 42, the asterisk, and takes effect only because
// the echo mode is Password.
QLineEdit* makePasswordField(QWidget* page, int top) {
    QLineEdit* edit = makeField(page, top);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(kStarMask);
    return edit;
}

// Copies the action's text and icon once and forwards clicks to it. The button is not tied to the
// action's enabled state: disabling the button leaves the action, and any menu item that triggers
// it, working.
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

// Turns a slot into the index used for both arrays in FUnreadable, so those arrays must have room
// for the value of every slot used here.
int slotIndex(TPasswordSlot slot) {
    return static_cast<int>(slot);
}

}  // namespace

// The order of the calls matters. The menu and the buttons connect to the actions, the tab order
// and the layout need finished controls, and FormCreate fills the selector and sets what is
// enabled, so it comes last.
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
    // The controls must exist by now, since the loop below calls each pointer without a check.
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

// New, Save and Delete each have one action here, and the toolbar buttons and the File menu both
// trigger it, so a change to a handler reaches both ways in.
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
    // The menu items are actions of their own with longer captions, and they pass their trigger on
    // to the shared ones. They stay enabled when the buttons are not, which is why the save and
    // delete handlers check the selection themselves.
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

// Builds the controls from top to bottom at fixed positions in pnlClient. The signal connections
// for the page fields stand at the end, because MakeFTPPage and MakeSMTPPage must have created
// those fields first.
void TfrmQuillonConfig::MakeControls() {
    pnlClient = new QWidget(this);
    pnlClient->setFixedSize(kClientWidth, kClientHeight);

    lblCurrentConfiguration = new QLabel(QStringLiteral("Current Configuration"), pnlClient);
    lblCurrentConfiguration->move(4, 16);
    lblCurrentConfiguration->adjustSize();
    bvlCurrentConfiguration =
        makeRuleAfter(lblCurrentConfiguration, QRect(105, 25, 305, 2), pnlClient);

    cbxConfig = new QComboBox(pnlClient);
    cbxConfig->setEditable(false);
    cbxConfig->setGeometry(4, 34, 222, 21);
    // A pick by the user, never a selection made by the program.
    connect(cbxConfig, &QComboBox::activated, this, [this] { cbxConfigChange(); });

    btnNew = makeActionButton(pnlClient, actNewConfiguration, QRect(229, 32, 60, 25));
    btnSave = makeActionButton(pnlClient, actSaveConfiguration, QRect(289, 32, 60, 25));
    btnDelete = makeActionButton(pnlClient, actDeleteConfiguration, QRect(349, 32, 60, 25));

    lblLocalDirectory = new QLabel(QStringLiteral("Local Directory"), pnlClient);
    lblLocalDirectory->setGeometry(4, 61, 405, 17);
    lblLocalDirectory->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblLocalDirectory->setIndent(kHeaderIndent);
    lblLocalDirectory->setAutoFillBackground(true);
    QPalette header = lblLocalDirectory->palette();
    // The bar is drawn in the palette's own Dark and Base colours instead of fixed ones, so it
    // follows the colours of the desktop.
    header.setColor(QPalette::Window, header.color(QPalette::Dark));
    header.setColor(QPalette::WindowText, header.color(QPalette::Base));
    lblLocalDirectory->setPalette(header);

    txtDirectory = new TDirectoryEdit(pnlClient);
    txtDirectory->setGeometry(4, 80, 405, 21);
    // Connected to the line edit inside the directory control, so a directory set through that
    // edit blanks the status line just as typing does.
    connect(txtDirectory->Edit, &QLineEdit::textChanged, this, [this] { DataChange(); });

    chkDeleteLocalFiles =
        new QCheckBox(QStringLiteral("Delete Local Files after Transfer?"), pnlClient);
    chkDeleteLocalFiles->setGeometry(8, 104, 185, 17);

    pcMain = new QTabWidget(pnlClient);
    pcMain->setGeometry(0, 128, 410, 217);
    // Made without a parent because addTab gives the page to the tab widget, which owns it from
    // then on.
    tsFTPServer = new QWidget;
    tsSMTPServer = new QWidget;
    pcMain->addTab(tsFTPServer, QStringLiteral("FTP Server"));
    pcMain->addTab(tsSMTPServer, QStringLiteral("SMTP Server"));
    pcMain->setCurrentIndex(0);
    MakeFTPPage();
    MakeSMTPPage();

    StatusBar1 = new QStatusBar(pnlClient);
    StatusBar1->setSizeGripEnabled(false);
    // Begins where the tabs end, at 128 + 217 = 345.
    StatusBar1->setGeometry(0, 345, 410, 19);
    lblStatus = new QLabel(StatusBar1);
    StatusBar1->addWidget(lblStatus, 1);

    // textChanged also fires when the program sets a text, so loading and clearing run DataChange
    // too. A status message must therefore be set after the fields, or it would be blanked at
    // once.
    for (QLineEdit* edit :
         {txtFTPHostName, txtFTPRemoteDirectory, txtFTPUserName, txtFTPPassword, txtSMTPHostName,
          txtSMTPUserName, txtSMTPPassword, txtSMTPEMailAddress, txtSMTPSubject})
        connect(edit, &QLineEdit::textChanged, this, [this] { DataChange(); });
    connect(chkPassiveMode, &QCheckBox::toggled, this, [this] { DataChange(); });
    // textEdited fires for changes made by the user and not for setText, so filling the field
    // during a load does not count as an edit. Once set, the flag lasts until
    // ForgetUnreadablePasswords, even if the typed text is removed again.
    connect(txtFTPPassword, &QLineEdit::textEdited, this,
            [this] { FUnreadable.Edited[slotIndex(TPasswordSlot::FTP)] = true; });
    connect(txtSMTPPassword, &QLineEdit::textEdited, this,
            [this] { FUnreadable.Edited[slotIndex(TPasswordSlot::SMTP)] = true; });
}

// Rows are 28 pixels apart, from 16 to 100, which leaves 7 pixels between fields 21 high. The
// check box stands at 132 under the field column.
void TfrmQuillonConfig::MakeFTPPage() {
    QWidget* page = tsFTPServer;
    lblFTPHostName = makeCaption(page, QStringLiteral("Host Name"), 16);
    txtFTPHostName = makeField(page, 16);
    lblFTPRemoteDirectory = makeCaption(page, QStringLiteral("Remote Directory"), 44);
    // As many characters as the file keeps: more would be cut on saving without a word.
    txtFTPRemoteDirectory = makeField(page, 44);
    lblFTPUserName = makeCaption(page, QStringLiteral("User Name"), 72);
    txtFTPUserName = makeField(page, 72);
    lblFTPPassword = makeCaption(page, QStringLiteral("Password"), 100);
    txtFTPPassword = makePasswordField(page, 100);
    chkPassiveMode = new QCheckBox(QStringLiteral("Use Passive Mode"), page);
    chkPassiveMode->setGeometry(kFieldLeft, 132, kFieldWidth, 17);
}

void TfrmQuillonConfig::MakeSMTPPage() {
    QWidget* page = tsSMTPServer;
    lblSMTPHostName = makeCaption(page, QStringLiteral("Host Name"), 8);
    txtSMTPHostName = makeField(page, 8);
    lblSMTPUserName = makeCaption(page, QStringLiteral("User Name"), 34);
    txtSMTPUserName = makeField(page, 34);
    lblSMTPPassword = makeCaption(page, QStringLiteral("Password"), 60);
    txtSMTPPassword = makePasswordField(page, 60);
    lblSMTPNote = new QLabel(QStringLiteral("Note that user name and password are only needed "
                                            "if sending to a different domain."),
                             page);
    lblSMTPNote->setWordWrap(true);
    // The note spans both columns, from the left edge of the captions to the right edge of the
    // fields: 144 + 241 - 32 = 353 pixels.
    const int noteWidth = kFieldLeft + kFieldWidth - kCaptionLeft;
    // The height is asked for after word wrap is on, because a label without wrapping has no
    // height that depends on its width.
    lblSMTPNote->setGeometry(kCaptionLeft, 84, noteWidth, lblSMTPNote->heightForWidth(noteWidth));
    lblSMTPEMailAddress = makeCaption(page, QStringLiteral("E-Mail Address"), 116);
    txtSMTPEMailAddress = makeField(page, 116);
    lblSMTPSubject = makeCaption(page, QStringLiteral("E-Mail Subject"), 142);
    txtSMTPSubject = makeField(page, 142);
}

// The visual order: top to bottom, left to right.
void TfrmQuillonConfig::SetTabOrder() {
    const QList<QWidget*> order = {cbxConfig,
                                   btnNew,
                                   btnSave,
                                   btnDelete,
                                   txtDirectory->Edit,
                                   txtDirectory->BrowseButton,
                                   chkDeleteLocalFiles,
                                   pcMain,
                                   txtFTPHostName,
                                   txtFTPRemoteDirectory,
                                   txtFTPUserName,
                                   txtFTPPassword,
                                   chkPassiveMode,
                                   txtSMTPHostName,
                                   txtSMTPUserName,
                                   txtSMTPPassword,
                                   txtSMTPEMailAddress,
                                   txtSMTPSubject};
    // Links each control to the one before it, starting with cbxConfig to btnNew, so one list
    // entry fixes a control's place. A control added to the window needs an entry here to get its
    // place in the order.
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// These are the controls UpdateControls switches on and off with the selection. A new input field
// must be added here, or it would stay editable with no configuration selected.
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

// Starts with the known names listed and none selected.
void TfrmQuillonConfig::FormCreate() {
    cbxConfig->addItems(config::ListConfigurations());
    // Adding items to an empty selector makes the first one current, so the selection is taken
    // back here. Otherwise a name would appear selected with nothing loaded for it.
    cbxConfig->setCurrentIndex(-1);
    UpdateControls();
}

// Brings the enabled states in line with the selection. It has to be called after each change of
// the selection made in code, as such a change does not emit activated and so does not reach
// cbxConfigChange.
void TfrmQuillonConfig::UpdateControls() {
    const bool selected = cbxConfig->currentIndex() >= 0;
    // Disabled only when the list is empty: with three names and none selected, the user must
    // still be able to pick one. New is left alone, since it works without a selection.
    cbxConfig->setEnabled(selected || cbxConfig->count() > 0);
    btnSave->setEnabled(selected);
    btnDelete->setEnabled(selected);
    for (QWidget* field : Fields()) field->setEnabled(selected);
}

// Sets the fields to the state of a new configuration. The selection is not touched, so callers
// set it first and the UpdateControls at the end then sees the right one.
void TfrmQuillonConfig::ClearFields() {
    txtDirectory->clear();
    chkDeleteLocalFiles->setChecked(false);
    txtFTPHostName->clear();
    txtFTPRemoteDirectory->clear();
    txtFTPUserName->clear();
    txtFTPPassword->clear();
    // Passive mode is on for a new configuration; the other check box starts off.
    chkPassiveMode->setChecked(true);
    txtSMTPHostName->clear();
    txtSMTPEMailAddress->clear();
    txtSMTPSubject->clear();
    txtSMTPUserName->clear();
    txtSMTPPassword->clear();
    UpdateControls();
}

// Fills the fields from the file of the selected name. There are two kinds of failure: a file that
// cannot be read ends the load with an error, while a password that cannot be read still counts as
// loaded and is remembered for the next save.
void TfrmQuillonConfig::LoadConfiguration() {
    if (cbxConfig->currentIndex() < 0) return;
    const QString name = cbxConfig->currentText();
    TConfigClass cfg;
    cfg.FileName = name;
    cfg.Load();  // a missing file is made empty and loads empty fields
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
    // A file that is there but could not be read (no permission, a lock held by another
    // process, no regular file) left the fields empty: said so, and not called loaded,
    // lest a save write the empty fields over it unawares.
    if (!cfg.ReadProblem().isEmpty()) {
        platform::showErrorBox(kNotRead.arg(name, cfg.ReadProblem()), this);
        // Drops what was remembered from the configuration loaded before, so a later save cannot
        // carry its passwords along.
        ForgetUnreadablePasswords();
        return;
    }
    // Set after the fields, whose change signals have just blanked the line.
    SetStatusText(kLoaded);

    // Clears the edit flags as well as the stored values, so typing done in the previous
    // configuration does not count against this one. The name is recorded next to tie the values
    // to this configuration.
    ForgetUnreadablePasswords();
    FUnreadable.ConfigurationName = name;
    for (TPasswordSlot slot : {TPasswordSlot::FTP, TPasswordSlot::SMTP})
        FUnreadable.Stored[slotIndex(slot)] = cfg.UnreadablePassword(slot);
    // Said once for the whole load, however many passwords it could not read.
    if (!cfg.PasswordProblem().isEmpty())
        platform::showErrorBox(cfg.PasswordProblem() + u' ' + kPasswordKept, this);
}

// Replaces the whole record at once, so the name, the stored values and the edit flags cannot get
// out of step.
void TfrmQuillonConfig::ForgetUnreadablePasswords() {
    FUnreadable = TUnreadablePasswords{};
}

// Hands the stored form of an unreadable password back to the configuration about to be saved, so
// the save does not replace it with the empty field. The two passwords are judged separately: if
// both were unreadable and only the SMTP one is typed anew, the FTP one is kept and the SMTP one
// replaced. The record survives a save, so a second save keeps the password again.
void TfrmQuillonConfig::KeepUnreadablePasswords(TConfigClass& cfg, const QString& name) const {
    // Passwords belong to the configuration they were loaded from. Under another name they are not
    // handed over.
    if (name != FUnreadable.ConfigurationName) return;
    const struct {
        TPasswordSlot slot;
        const QLineEdit* edit;
    } fields[] = {{TPasswordSlot::FTP, txtFTPPassword}, {TPasswordSlot::SMTP, txtSMTPPassword}};
    for (const auto& f : fields) {
        const int i = slotIndex(f.slot);
        // All three conditions are needed. Without a stored value there is nothing to keep, and
        // text in the field is a new password. An empty field that was edited means the user typed
        // something and removed it, so the empty password is what gets saved.
        if (FUnreadable.Stored[i] && !FUnreadable.Edited[i] && f.edit->text().isEmpty())
            cfg.KeepStoredPassword(f.slot, *FUnreadable.Stored[i]);
    }
}

// Loads first and updates after, so the fields of a newly picked configuration are already filled
// when they become enabled.
void TfrmQuillonConfig::cbxConfigChange() {
    LoadConfiguration();
    UpdateControls();
}

// An edit makes a message such as "Configuration Saved." out of date, so the status line is
// emptied.
void TfrmQuillonConfig::DataChange() {
    SetStatusText(QString());
}

// Starts an empty configuration under a name the user gives. A new name is just added to the
// selector, while a name already listed means erasing that configuration after a question. Leaving
// the name dialog, a refused name or any answer but Yes returns with the selection and the fields
// as they were.
void TfrmQuillonConfig::actNewConfigurationExecute() {
    QString name;
    if (GetConfigurationName(this, name) != QDialog::Accepted) return;
    // Refused before anything changes: the list would keep a name no file can have.
    const QString problem = config::configurationNameProblem(name);
    if (!problem.isEmpty()) {
        platform::showErrorBox(problem, this);
        return;
    }
    int found = -1;
    for (int i = 0; i < cbxConfig->count(); ++i) {
        // Letter case is ignored, so typing "daily" when "Daily" is listed leads to the question
        // about erasing and not to a second entry.
        if (cbxConfig->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        // Only in the selector until it is saved.
        cbxConfig->addItem(name);
        // addItem appends, so the new name is the last item. Selecting it in code does not emit
        // activated, so no load is started for a name that has no file yet.
        cbxConfig->setCurrentIndex(cbxConfig->count() - 1);
    } else {
        if (platform::showConfirmBox(kEraseQuestion.arg(name), true, this) !=
            platform::MsgResult::Yes)
            return;
        // Selected after the question, so declining it leaves the user's current configuration in
        // place.
        cbxConfig->setCurrentIndex(found);
        // The item keeps its letters as listed, and stays selected with empty fields.
        config::RemoveConfiguration(cbxConfig->itemText(found));
    }
    // The erased configuration may be the one that was loaded. With its record still in place, the
    // next save under the same name would bring the old unreadable passwords back.
    ForgetUnreadablePasswords();
    ClearFields();
}

// Writes the fields to the selected configuration's file and then registers the name. A failure at
// either step shows an error and returns before the status says saved, and the fields keep their
// contents so the user can try again.
void TfrmQuillonConfig::actSaveConfigurationExecute() {
    // Reached from the menu even while the Save button is disabled.
    if (cbxConfig->currentIndex() < 0) return;
    const QString name = cbxConfig->currentText();
    // Starts from a fresh object and not from the loaded one, so a setting without a setter call
    // below is not carried over from the load.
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
    // Gets the name as the selector shows it, because LoadConfiguration recorded it in that form.
    // The absolute path set next would never match.
    KeepUnreadablePasswords(cfg, name);
    // The name resolved against the current directory now, so a failure names the path.
    cfg.FileName = QDir::current().absoluteFilePath(name);
    if (!cfg.Save()) {
        // Not registered: a name in the list must have its file.
        platform::showErrorBox(kNotSaved.arg(name, cfg.SaveProblem()), this);
        return;
    }
    // The file has been written by this point, so a failure here concerns the registration alone.
    // The exception is caught so that it does not leave the handler and pass into Qt's event loop.
    try {
        config::RegisterConfiguration(name);
    } catch (const platform::EIniFileException& e) {
        platform::showErrorBox(QString::fromStdString(e.what()), this);
        return;
    }
    SetStatusText(kSaved);
}

// Removes the selected configuration, after a question, from storage and from the selector, and
// leaves nothing selected.
void TfrmQuillonConfig::actDeleteConfigurationExecute() {
    const int index = cbxConfig->currentIndex();
    // The menu item can call this with nothing selected. The index is kept for removeItem below.
    if (index < 0) return;
    const QString name = cbxConfig->currentText();
    if (platform::showConfirmBox(kDeleteQuestion.arg(name), true, this) != platform::MsgResult::Yes)
        return;
    config::RemoveConfiguration(name);
    cbxConfig->removeItem(index);
    // Removing the current item makes the selector move to a neighbour. Without this line that
    // name would stay selected over empty fields, and a save would write them into its file.
    cbxConfig->setCurrentIndex(-1);
    ForgetUnreadablePasswords();
    // Runs after the selection is gone, so its UpdateControls disables the fields and buttons.
    ClearFields();
    // Comes last because clearing the fields blanks the status line.
    SetStatusText(kDeleted);
}

void TfrmQuillonConfig::mnuFileExitClick() {
    close();
}

void TfrmQuillonConfig::mnuHelpContentsClick() {
    // Lives on the stack: exec returns when the window is closed, and the window is destroyed with
    // the function.
    TfrmHelp frm(this);
    frm.exec();
}

void TfrmQuillonConfig::mnuHelpAboutClick() {
    TfrmAboutBox frm(this);
    frm.exec();
}

// Centres the window at each showing, before the base class handles the event. By then the layout
// has settled the fixed size.
void TfrmQuillonConfig::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    QDialog::showEvent(event);
}

void TfrmQuillonConfig::keyPressEvent(QKeyEvent* event) {
    // QDialog would close the window on Escape, and unsaved edits would be lost with it. The plain
    // key is accepted here and does nothing; other keys go on to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ui
