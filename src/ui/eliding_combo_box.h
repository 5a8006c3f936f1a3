#pragma once
// A drop-down list that shows a name too long for its field cut with "…" at the end,
// instead of cut off at the edge where the reader cannot tell that more follows. The
// list itself elides the same way, and every item's tool tip holds its whole name.

#include <QComboBox>

namespace ui {

class TElidingComboBox : public QComboBox {
  public:
    explicit TElidingComboBox(QWidget* parent = nullptr);

    // The current text as the field shows it.
    QString DisplayedText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect TextRect() const;
};

}  // namespace ui
