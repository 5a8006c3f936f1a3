/*
 * Fills the editor and the status window with example contents and grabs pictures of them. The two
 * fill functions take a window made by the caller, so the same contents serve windows that are
 * shown as well. Each figure function builds its own window on the stack, fills it, grabs it
 * without showing it and lets it go on return.
 */
#include "ui/window_figures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QSignalBlocker>
#include <QToolButton>

#include "ui/config_editor.h"
#include "ui/directory_edit.h"
#include "ui/status_window.h"

namespace ui {

void fillEditorExample(TfrmQuillonConfig& frm) {
    {
        // Clearing the box and adding an item change its current index; blocked signals keep
        // handlers connected to the box from running on that.
        const QSignalBlocker quiet(frm.cbxConfig);
        frm.cbxConfig->clear();
        frm.cbxConfig->addItem(QStringLiteral("Nightly"));
        frm.cbxConfig->setCurrentIndex(0);
    }
    frm.txtDirectory->setText(QStringLiteral("/srv/outbox"));
    frm.chkDeleteLocalFiles->setChecked(true);
    frm.txtFTPHostName->setText(QStringLiteral("ftp.example.com"));
    frm.txtFTPRemoteDirectory->setText(QStringLiteral("incoming/"));
    frm.txtFTPUserName->setText(QStringLiteral("uploader"));
    frm.txtFTPPassword->setText(QStringLiteral("password"));
    frm.chkPassiveMode->setChecked(true);
    const QList<QWidget*> shownEnabled = {frm.cbxConfig,
                                          frm.btnSave,
                                          frm.btnDelete,
                                          frm.txtDirectory,
                                          frm.chkDeleteLocalFiles,
                                          frm.txtFTPHostName,
                                          frm.txtFTPRemoteDirectory,
                                          frm.txtFTPUserName,
                                          frm.txtFTPPassword,
                                          frm.chkPassiveMode};
    for (QWidget* field : shownEnabled) field->setEnabled(true);
    frm.txtSMTPHostName->setText(QStringLiteral("mail.example.com:587"));
    frm.txtSMTPUserName->setText(QStringLiteral("ops"));
    frm.txtSMTPPassword->setText(QStringLiteral("password"));
    frm.txtSMTPEMailAddress->setText(QStringLiteral("ops@example.com"));
    frm.txtSMTPSubject->setText(QStringLiteral("Nightly upload "));
    for (QWidget* field : {frm.txtSMTPHostName, frm.txtSMTPUserName, frm.txtSMTPPassword,
                           frm.txtSMTPEMailAddress, frm.txtSMTPSubject})
        field->setEnabled(true);
    frm.lblStatus->setText(QStringLiteral("Configuration Loaded."));
}

void fillStatusWindowExample(TfrmRunFTPJob& frm) {
    frm.SetCurrentFileName(QStringLiteral("report-03.pdf"));
    frm.SetBytesTransferred(QStringLiteral("196608"));
    // The range comes before the steps because setting it puts the position back to 0; two steps
    // then give 2 of 5, a bar at 40 percent.
    frm.SetJobRange(5);
    frm.StepJobProgress();
    frm.StepJobProgress();
    frm.FlushDisplay();  // now, not at the window's next paced draw
}

QPixmap editorFigure() {
    TfrmQuillonConfig frm;
    fillEditorExample(frm);
    // A window that was never shown has not been fitted to its contents yet.
    frm.adjustSize();
    return frm.grab();
}

QPixmap statusWindowFigure() {
    TfrmRunFTPJob frm;
    // Without a display the constructor sends the log echo to standard output.
    frm.SetLogEcho(nullptr);
    fillStatusWindowExample(frm);
    return frm.grab();
}

}  // namespace ui
