// The editor's one list of fields: which control shows which setting of the
// configuration, how it is cleared, filled and taken, and what it is checked against.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <type_traits>

#include "config/config_record.h"
#include "ui/config_editor.h"
#include "ui/directory_edit.h"

namespace ui {

namespace {

using config::TConfigClass;

// A record field's name and capacity in characters, which the field check names.
#define QUILLON_RECORD_FIELD(field) #field, decltype(config::TConfigRecord::field)::kCapacity

}  // namespace

void TfrmQuillonConfig::MakeFields() {
    // Every change of a text, the program's included, clears the status text.
    const auto text = [this](auto* edit, const QWidget* page, const QLabel* caption,
                             const char* recordField, int capacity,
                             QString (TConfigClass::*get)() const,
                             void (TConfigClass::*set)(const QString&), bool secret = false) {
        QLineEdit* line = nullptr;
        if constexpr (std::is_same_v<decltype(edit), TDirectoryEdit*>)
            line = edit->Edit;
        else
            line = edit;
        connect(line, &QLineEdit::textChanged, this, [this] { DataChange(); });
        return TField{
            .Control = edit,
            .Page = page,
            .Clear = [edit] { edit->clear(); },
            .Show = [edit, get](const TConfigClass& cfg) { edit->setText((cfg.*get)()); },
            .Take = [edit, set](TConfigClass& cfg) { (cfg.*set)(edit->text()); },
            .Text = [edit] { return edit->text(); },
            .Caption = caption,
            .RecordField = recordField,
            .Capacity = capacity,
            .Secret = secret,
        };
    };
    enum class Change { ClearsStatus, Unheard };
    const auto flag = [this](QCheckBox* box, const QWidget* page, Qt::CheckState cleared,
                             Change change, bool (TConfigClass::*get)() const,
                             void (TConfigClass::*set)(bool)) {
        if (change == Change::ClearsStatus)
            connect(box, &QCheckBox::toggled, this, [this] { DataChange(); });
        return TField{
            .Control = box,
            .Page = page,
            .Clear = [box, cleared] { box->setChecked(cleared == Qt::Checked); },
            .Show = [box, get](const TConfigClass& cfg) { box->setChecked((cfg.*get)()); },
            .Take = [box, set](TConfigClass& cfg) { (cfg.*set)(box->isChecked()); },
            .Text = {},
        };
    };
    constexpr bool kSecret = true;
    // In the order a load fills them and a save takes them.
    FFields = {
        text(txtFTPHostName, tsFTPServer, lblFTPHostName, QUILLON_RECORD_FIELD(FTPHostName),
             &TConfigClass::FTPHostName, &TConfigClass::SetFTPHostName),
        text(txtFTPRemoteDirectory, tsFTPServer, lblFTPRemoteDirectory,
             QUILLON_RECORD_FIELD(FTPRemoteDirectory), &TConfigClass::FTPRemoteDirectory,
             &TConfigClass::SetFTPRemoteDirectory),
        text(txtFTPUserName, tsFTPServer, lblFTPUserName, QUILLON_RECORD_FIELD(FTPUserName),
             &TConfigClass::FTPUserName, &TConfigClass::SetFTPUserName),
        text(txtFTPPassword, tsFTPServer, lblFTPPassword, QUILLON_RECORD_FIELD(FTPPassword),
             &TConfigClass::FTPPassword, &TConfigClass::SetFTPPassword, kSecret),
        text(txtSMTPHostName, tsSMTPServer, lblSMTPHostName, QUILLON_RECORD_FIELD(SMTPHostName),
             &TConfigClass::SMTPHostName, &TConfigClass::SetSMTPHostName),
        text(txtSMTPEMailAddress, tsSMTPServer, lblSMTPEMailAddress,
             QUILLON_RECORD_FIELD(SMTPEMailAddress), &TConfigClass::SMTPEMailAddress,
             &TConfigClass::SetSMTPEMailAddress),
        text(txtSMTPSubject, tsSMTPServer, lblSMTPSubject, QUILLON_RECORD_FIELD(SMTPSubject),
             &TConfigClass::SMTPSubject, &TConfigClass::SetSMTPSubject),
        text(txtSMTPUserName, tsSMTPServer, lblSMTPUserName, QUILLON_RECORD_FIELD(SMTPUserName),
             &TConfigClass::SMTPUserName, &TConfigClass::SetSMTPUserName),
        text(txtSMTPPassword, tsSMTPServer, lblSMTPPassword, QUILLON_RECORD_FIELD(SMTPPassword),
             &TConfigClass::SMTPPassword, &TConfigClass::SetSMTPPassword, kSecret),
        text(txtDirectory, nullptr, lblLocalDirectory, QUILLON_RECORD_FIELD(LocalDirectory),
             &TConfigClass::LocalDirectory, &TConfigClass::SetLocalDirectory),
        // A new configuration deletes nothing and uses passive mode; whether its files
        // are deleted is no change the status text tells.
        flag(chkDeleteLocalFiles, nullptr, Qt::Unchecked, Change::Unheard,
             &TConfigClass::DeleteLocalFiles, &TConfigClass::SetDeleteLocalFiles),
        flag(chkPassiveMode, tsFTPServer, Qt::Checked, Change::ClearsStatus,
             &TConfigClass::PassiveMode, &TConfigClass::SetPassiveMode),
    };

    // Typing into a password field, even only to empty it, means its text is what is
    // saved, also where the stored password could not be read.
    connect(txtFTPPassword, &QLineEdit::textEdited, this,
            [this] { FUnreadable.MarkTyped(config::TPasswordSlot::FTP); });
    connect(txtSMTPPassword, &QLineEdit::textEdited, this,
            [this] { FUnreadable.MarkTyped(config::TPasswordSlot::SMTP); });
}

void TfrmQuillonConfig::ClearFields() {
    // The fields above the pages first, then the FTP page's, then the SMTP page's, each
    // in the list's order.
    for (const QWidget* area :
         {static_cast<const QWidget*>(nullptr), static_cast<const QWidget*>(tsFTPServer),
          static_cast<const QWidget*>(tsSMTPServer)})
        for (const TField& field : FFields)
            if (field.Page == area) field.Clear();
    UpdateControls();
}

}  // namespace ui

#undef QUILLON_RECORD_FIELD
