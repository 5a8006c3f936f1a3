#pragma once
// A directory field: a read-only line with a browse button at its right end that opens
// the folder chooser. Nothing can be typed into the line; the chooser, or the program,
// sets it. Edit's textChanged tells every change, the program's included. The line is
// out of the Tab order (nothing can be typed into it); the button takes the focus.

#include <QWidget>
#include <functional>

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
    // text, a cancelled chooser leaves it as it was, and so does a folder that Check
    // refuses (it is told in an error box).
    void Browse();

    // Empty when a chosen folder can be taken; otherwise why not.
    std::function<QString(const QString& folder)> Check;

    QLineEdit* Edit;
    QToolButton* BrowseButton;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ui
