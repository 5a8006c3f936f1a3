#pragma once
// A directory field: a read-only line with a browse button at its right end that opens
// the folder chooser. Nothing can be typed into the line; the chooser, or the program,
// sets it. Edit's textChanged tells every change, the program's included.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ui {

class TDirectoryEdit : public QWidget {
  public:
    explicit TDirectoryEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void clear() { setText(QString()); }

    // Opens the folder chooser at the current directory; a chosen folder becomes the
    // text, a cancelled chooser leaves it as it was.
    void Browse();

    QLineEdit* Edit;
    QToolButton* BrowseButton;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ui
