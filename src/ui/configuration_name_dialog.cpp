/*
 * Builds a prompt around one line edit and runs it in its own event loop. GetConfigurationName
 * makes the dialog on the stack and waits in exec() until accept or reject ends it. The field is
 * then read while the dialog object still exists, and only an accepted result passes its text on.
 */
#include "ui/configuration_name_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/program_picture.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

namespace ui {

// CustomizeWindowHint switches off the default title bar parts, so just the ones listed here are
// asked for.
TfrmConfigurationName::TfrmConfigurationName(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("New Configuration Name"));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    lblNewConfigName = new QLabel(QStringLiteral("Enter Configuration Name"), this);
    lblNewConfigName->move(8, 8);
    lblNewConfigName->adjustSize();
    bvlNewConfigName = makeRuleAfter(lblNewConfigName, QRect(131, 16, 125, 3), this);

    txtNewConfigName = new QLineEdit(this);
    txtNewConfigName->setGeometry(8, 24, 249, 21);

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setGeometry(96, 56, 75, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(176, 56, 75, 25);
    // Keeps Cancel from turning into the default button when it takes the focus, so Ok keeps that
    // role.
    btnCancel->setAutoDefault(false);
    // Escape and the close button reject the dialog: QDialog does both.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    txtNewConfigName->setFocus();
}

void TfrmConfigurationName::showEvent(QShowEvent* event) {
    // Placed before the base handler runs, because QDialog positions a dialog itself if nothing
    // has moved it yet.
    centreOver(this, parentWidget());
    txtNewConfigName->setFocus();
    QDialog::showEvent(event);
}

int GetConfigurationName(QWidget* Owner, QString& Name) {
    TfrmConfigurationName frm(Owner);
    const int result = frm.exec();
    if (result == QDialog::Accepted) Name = frm.txtNewConfigName->text();
    return result;
}

}  // namespace ui
