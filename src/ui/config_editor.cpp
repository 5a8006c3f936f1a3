#include "ui/config_editor.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/config_list.h"
#include "config/configuration_name.h"
#include "config/user_key.h"
#include "platform/ini_file.h"
#include "platform/private_directory.h"
#include "platform_ui/message_box.h"
#include "ui/about_box.h"
#include "ui/configuration_name_dialog.h"
#include "ui/eliding_combo_box.h"
#include "ui/help_window.h"
#include "ui/program_picture.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

namespace ui {

namespace {

using config::TConfigClass;

const QString kLoaded = QStringLiteral("Configuration Loaded.");
const QString kSaved = QStringLiteral("Configuration Saved.");
const QString kDeleted = QStringLiteral("Configuration Deleted.");
const QString kEraseQuestion =
    QStringLiteral("Are you sure you wish to erase the configuration %1?");
const QString kDeleteQuestion =
    QStringLiteral("Are you sure you wish to delete the configuration %1?");
const QString kNotSaved = QStringLiteral("The configuration %1 was not saved. %2");
const QString kNotRead = QStringLiteral("Configuration %1 could not be read: %2");
const QString kNotOffered =
    QStringLiteral("Not offered, as no file of this folder can have that name: %1");
const QString kPasswordKept = QStringLiteral(
    "The password is kept as it is stored when you save, unless you type a new one.");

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
    MakeFields();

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
    for (const TField& field : FFields) field.Control->setEnabled(editable);
}

// What the editor knew of the selected configuration's file, forgotten when another one
// is selected.
void TfrmQuillonConfig::Forget() {
    FUnreadable.Forget();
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
    FStamp = platform::fileStamp(name);
    for (const TField& field : FFields) field.Show(cfg);
    SetStatusText(kLoaded);

    FUnreadable.Remember(name, cfg);
    // Said once for the whole load, however many passwords it could not read.
    if (!cfg.PasswordProblem().isEmpty())
        platform_ui::showErrorBox(cfg.PasswordProblem() + u' ' + kPasswordKept, this);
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
    bool replace = false;
    if (found < 0) {
        if (!MayMakeUnlisted(name, replace)) return;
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
    FStamp = platform::fileStamp(cbxConfig->currentText());
    FReplaceWhole = replace;
    ClearFields();
    pcMain->setCurrentWidget(tsFTPServer);
    txtFTPHostName->setFocus();
}

void TfrmQuillonConfig::actSaveConfigurationExecute() {
    if (cbxConfig->currentIndex() < 0 || FLoadFailed) return;
    const QString name = cbxConfig->currentText();
    // A "Configuration Saved." of an earlier save must not stand behind a refusal or a
    // failure of this one; any other text stays.
    if (StatusText() == kSaved) SetStatusText(QString());
    // Every field first, then the file on disk.
    if (!FieldsFit(name) || !MayWriteOver(name)) return;
    TConfigClass cfg;
    for (const TField& field : FFields) field.Take(cfg);
    FUnreadable.KeepIn(cfg, name);
    // The name resolved against the current directory now, so a failure names the path;
    // joined as text, which keeps a name that is not UTF-8 as it is.
    cfg.FileName = QDir::currentPath() + u'/' + name;
    if (!cfg.Save(!FReplaceWhole)) {
        // Not registered: a name in the list must have its file.
        platform_ui::showErrorBox(kNotSaved.arg(name, cfg.SaveProblem()), this);
        return;
    }
    FStamp = platform::fileStamp(name);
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
    // Lives on the stack: exec returns when the window is closed, and the window is destroyed with
    // the function.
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
    // QDialog would close the window on Escape, and unsaved edits would be lost with it. The plain
    // key is accepted here and does nothing; other keys go on to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ui
