#include "ui/eliding_combo_box.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace ui {

TElidingComboBox::TElidingComboBox(QWidget* parent) : QComboBox(parent) {
    view()->setTextElideMode(Qt::ElideRight);
    // Each item carries its whole name as a tool tip, for the names shown cut.
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int i = first; i <= last; ++i) setItemData(i, itemText(i), Qt::ToolTipRole);
            });
    connect(this, &QComboBox::currentTextChanged, this,
            [this] { setToolTip(DisplayedText() == currentText() ? QString() : currentText()); });
}

QRect TElidingComboBox::TextRect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                   this);
}

QString TElidingComboBox::DisplayedText() const {
    // The style draws the label a pixel in from each side of the edit field.
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, TextRect().width() - 2);
}

void TElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = DisplayedText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace ui
