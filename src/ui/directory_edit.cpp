#include "ui/directory_edit.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include "platform_ui/message_box.h"

namespace ui {

namespace {

const QString kChooserCaption = QStringLiteral("Local Directory");
constexpr int kButtonGap = 1;

}  // namespace

TDirectoryEdit::TDirectoryEdit(QWidget* parent) : QWidget(parent) {
    Edit = new QLineEdit(this);
    Edit->setReadOnly(true);
    // Still selectable with the mouse, to copy the path.
    Edit->setFocusPolicy(Qt::ClickFocus);
    BrowseButton = new QToolButton(this);
    BrowseButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    BrowseButton->setToolTip(QStringLiteral("Browse for the local directory"));
    BrowseButton->setFocusPolicy(Qt::TabFocus);
    connect(BrowseButton, &QToolButton::clicked, this, [this] { Browse(); });
    setFocusProxy(BrowseButton);
}

QString TDirectoryEdit::text() const {
    return Edit->text();
}

void TDirectoryEdit::setText(const QString& text) {
    Edit->setText(text);
}

void TDirectoryEdit::Browse() {
    const QString chosen = QFileDialog::getExistingDirectory(this, kChooserCaption, text());
    if (chosen.isEmpty()) return;
    const QString folder = QDir::toNativeSeparators(chosen);
    if (Check) {
        const QString problem = Check(folder);
        if (!problem.isEmpty()) {
            platform_ui::showErrorBox(problem, this);
            return;
        }
    }
    setText(folder);
}

// The button is square, as high as the field, at its right end.
void TDirectoryEdit::resizeEvent(QResizeEvent*) {
    const int side = height();
    // At 200 by 21 the line is 178 wide and the button starts at 179.
    Edit->setGeometry(0, 0, width() - side - kButtonGap, side);
    BrowseButton->setGeometry(width() - side, 0, side, side);
}

}  // namespace ui
