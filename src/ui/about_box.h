#pragma once
// The About window: the program's picture, name, version and maker, and how to run it.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace ui {

class TfrmAboutBox : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kClientWidth = 346;
    static constexpr int kClientHeight = 267;

    explicit TfrmAboutBox(QWidget* owner = nullptr);

    QFrame* Panel1;
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* lblMaker;
    QLabel* Comments;
    QPushButton* OKButton;

  protected:
    void showEvent(QShowEvent* event) override;
};

// The text of Comments.
QString aboutComments();

}  // namespace ui
