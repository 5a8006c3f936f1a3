#include "ui/configuration_name_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/program_picture.h"
#include "ui/window_font.h"
#include "ui/window_place.h"

namespace ui {

namespace {

constexpr int kMargin = 8;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 5;
constexpr int kButtonTop = 56;
constexpr int kProblemTop = 50;
constexpr int kProblemGap = 6;

// A dark red that reads well on the button face (contrast above 4.5 : 1).
const QColor kProblemColour(0x9C, 0x00, 0x06);

}  // namespace

TfrmConfigurationName::TfrmConfigurationName(QWidget* owner, TNameCheck check)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      FCheck(std::move(check)) {
    setWindowTitle(QStringLiteral("New Configuration Name"));
    setWindowIcon(programIcon());
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    const int inner = kClientWidth - 2 * kMargin;
    lblNewConfigName = new QLabel(QStringLiteral("Enter Configuration Name"), this);
    lblNewConfigName->move(kMargin, 8);
    lblNewConfigName->adjustSize();
    bvlNewConfigName =
        makeRuleAfter(lblNewConfigName, QRect(131, 16, kClientWidth - kMargin - 131, 3), this);

    txtNewConfigName = new QLineEdit(this);
    txtNewConfigName->setGeometry(kMargin, 24, inner, 21);
    // A refusal holds for the text it was about.
    connect(txtNewConfigName, &QLineEdit::textEdited, this, [this] { ShowProblem(QString()); });

    lblProblem = new QLabel(this);
    lblProblem->setWordWrap(true);
    lblProblem->setTextFormat(Qt::PlainText);
    QPalette red = lblProblem->palette();
    red.setColor(QPalette::WindowText, kProblemColour);
    lblProblem->setPalette(red);
    lblProblem->hide();

    const int cancelLeft = kClientWidth - kMargin - kButtonWidth;
    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setGeometry(cancelLeft - kButtonGap - kButtonWidth, kButtonTop, kButtonWidth,
                       kButtonHeight);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(cancelLeft, kButtonTop, kButtonWidth, kButtonHeight);
    btnCancel->setAutoDefault(false);
    // Escape and the close button reject the dialog: QDialog does both.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    txtNewConfigName->setFocus();
}

void TfrmConfigurationName::accept() {
    if (FCheck) {
        const QString problem = FCheck(txtNewConfigName->text());
        if (!problem.isEmpty()) {
            ShowProblem(problem);
            txtNewConfigName->setFocus();
            return;
        }
    }
    QDialog::accept();
}

// The reason goes between the name and the buttons; the dialog grows to hold it.
void TfrmConfigurationName::ShowProblem(const QString& problem) {
    const int inner = kClientWidth - 2 * kMargin;
    int extra = 0;
    if (problem.isEmpty()) {
        lblProblem->clear();
        lblProblem->hide();
    } else {
        lblProblem->setText(problem);
        const int height = lblProblem->heightForWidth(inner);
        lblProblem->setGeometry(kMargin, kProblemTop, inner, height);
        lblProblem->show();
        extra = height + kProblemGap;
    }
    btnOk->move(btnOk->x(), kButtonTop + extra);
    btnCancel->move(btnCancel->x(), kButtonTop + extra);
    setFixedSize(kClientWidth, kClientHeight + extra);
}

void TfrmConfigurationName::showEvent(QShowEvent* event) {
    // Placed before the base handler runs, because QDialog positions a dialog itself if nothing
    // has moved it yet.
    centreOver(this, parentWidget());
    txtNewConfigName->setFocus();
    QDialog::showEvent(event);
}

int GetConfigurationName(QWidget* Owner, QString& Name, TNameCheck check) {
    TfrmConfigurationName frm(Owner, std::move(check));
    const int result = frm.exec();
    if (result == QDialog::Accepted) Name = frm.txtNewConfigName->text();
    return result;
}

}  // namespace ui
