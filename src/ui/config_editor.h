#pragma once
// "Configure Quillon", the window the program opens when started without a job: pick a
// configuration by name, edit its fields, save it, make a new one or delete one. The
// names come from the list file (config_list.h), the contents from each configuration's
// own file (config_class.h), loaded and saved through a TConfigClass made for each load
// and each save. The window runs modally; closing it ends the program.
//
// Nothing the user had is lost without a question, and nothing is stored other than as
// shown: a name the list file or a file cannot hold back exactly is refused in the name
// dialog; a value its field cannot store (too long, outside Latin-1) is refused before
// anything is written; an unlisted file of the new name, a file changed on disk since
// it was loaded, an erase and a delete are each asked about, No by default; a
// configuration that could not be read cannot be edited or saved; and every file is
// written whole or not at all.

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "config/config_class.h"
#include "config/unreadable_passwords.h"
#include "platform/file_stamp.h"
#include "ui/eliding_combo_box.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTabWidget;
class QToolButton;

namespace ui {

class TDirectoryEdit;

class TfrmQuillonConfig : public QDialog {
    Q_OBJECT

  public:
    // The client area below the menu bar.
    static constexpr int kClientWidth = 410;
    static constexpr int kClientHeight = 364;

    explicit TfrmQuillonConfig(QWidget* parent = nullptr);

    // The one text of the status bar.
    QString StatusText() const;

    // The menu.
    QMenuBar* mnuMain;
    QMenu* mnuFile;
    QAction* mnuFileNewConfiguration;
    QAction* mnuFileSaveConfiguration;
    QAction* mnuFileDeleteConfiguration;
    QAction* mnuFileExit;
    QMenu* mnuHelp;
    QAction* mnuHelpContents;
    QAction* mnuHelpAbout;

    // The action list: never disabled, so the menu items stay available.
    QAction* actNewConfiguration;
    QAction* actSaveConfiguration;
    QAction* actDeleteConfiguration;

    // The client area and its controls, top to bottom.
    QWidget* pnlClient;
    QLabel* lblCurrentConfiguration;
    QFrame* bvlCurrentConfiguration;  // the rule after the caption
    TElidingComboBox* cbxConfig;
    QToolButton* btnNew;
    QToolButton* btnSave;
    QToolButton* btnDelete;
    QLabel* lblLocalDirectory;
    TDirectoryEdit* txtDirectory;
    QCheckBox* chkDeleteLocalFiles;
    QTabWidget* pcMain;
    QWidget* tsFTPServer;
    QWidget* tsSMTPServer;
    QStatusBar* StatusBar1;
    QLabel* lblStatus;  // the status bar's one panel

    // Page "FTP Server".
    QLabel* lblFTPHostName;
    QLineEdit* txtFTPHostName;
    QLabel* lblFTPRemoteDirectory;
    QLineEdit* txtFTPRemoteDirectory;
    QLabel* lblFTPUserName;
    QLineEdit* txtFTPUserName;
    QLabel* lblFTPPassword;
    QLineEdit* txtFTPPassword;
    QCheckBox* chkPassiveMode;

    // Page "SMTP Server".
    QLabel* lblSMTPHostName;
    QLineEdit* txtSMTPHostName;
    QLabel* lblSMTPUserName;
    QLineEdit* txtSMTPUserName;
    QLabel* lblSMTPPassword;
    QLineEdit* txtSMTPPassword;
    QLabel* lblSMTPNote;
    QLabel* lblSMTPEMailAddress;
    QLineEdit* txtSMTPEMailAddress;
    QLabel* lblSMTPSubject;
    QLineEdit* txtSMTPSubject;

    // Event handlers.
    void cbxConfigChange();
    void DataChange();
    void actNewConfigurationExecute();
    void actSaveConfigurationExecute();
    void actDeleteConfigurationExecute();
    void mnuFileExitClick();
    void mnuHelpContentsClick();
    void mnuHelpAboutClick();

  protected:
    void showEvent(QShowEvent* event) override;
    // A modal window closed: the editor takes the keyboard back, which without a window
    // manager nobody else gives it.
    bool event(QEvent* event) override;
    // Escape does not close the window, as it would close a dialog.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Building the window (config_editor_layout.cpp).
    void MakeMenu();
    void MakeActions();
    void MakeControls();
    void MakeFTPPage();
    void MakeSMTPPage();
    void SetTabOrder();
    void NameControls();

    // One field of the configuration as the window shows it: its control, the page it
    // is on (none above the pages), how it is cleared, filled from a loaded
    // configuration and taken into one to be saved, and, for a text, its caption, the
    // record field and the capacity it is checked against before anything is written.
    // The one list of them (config_editor_fields.cpp) serves UpdateControls,
    // ClearFields, LoadConfiguration, actSaveConfigurationExecute and the field check.
    struct TField {
        QWidget* Control;
        const QWidget* Page;
        std::function<void()> Clear;
        std::function<void(const config::TConfigClass&)> Show;
        std::function<void(config::TConfigClass&)> Take;
        // Text fields only; a check box has no Text and always fits.
        std::function<QString()> Text;
        const QLabel* Caption = nullptr;
        const char* RecordField = nullptr;
        int Capacity = 0;
        bool Secret = false;
    };
    void MakeFields();
    void ClearFields();
    std::vector<TField> FFields;

    // The flows (config_editor.cpp).
    void FormCreate();
    void UpdateControls();
    void LoadConfiguration();
    void SetStatusText(const QString& text);
    void FocusStart();
    void Forget();

    // The checks and questions before anything is written (config_editor_checks.cpp).
    // Whether every field can be stored as shown; if not, an error box names each one
    // that cannot, with its limit.
    bool FieldsFit(const QString& name);
    // One line per field whose text its record field cannot store as shown.
    QStringList RefusedFields() const;
    // Why a folder picked in the chooser cannot be stored, or empty.
    QString FolderRefusal(const QString& folder) const;
    // Whether the file may be written now: unchanged on disk since it was loaded or
    // saved here, or the user said so.
    bool MayWriteOver(const QString& name);
    // Whether New may make a configuration of this name that the list does not hold:
    // nothing of that name is here, or the user agreed to replace the file that is (and
    // replace is then set). Anything else of that name is named in an error box.
    bool MayMakeUnlisted(const QString& name, bool& replace);

    // The passwords the last load could not read: a save keeps each one the user has
    // not typed into.
    config::TUnreadablePasswords FUnreadable;

    // The selected configuration could not be read: its fields and Save stay disabled
    // until another one is picked or New is used.
    bool FLoadFailed = false;
    // The file of the selected configuration as it was when loaded or saved here (or
    // none when there was none); a save finds out from it whether someone else wrote
    // the file meanwhile.
    std::optional<platform::TFileStamp> FStamp;
    // The user agreed to replace an unlisted file of this name: its bytes beyond the
    // record are not kept.
    bool FReplaceWhole = false;
};

}  // namespace ui
