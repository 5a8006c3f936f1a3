#pragma once
// The small dialog that asks for the name of a new configuration.

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class TfrmConfigurationName : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kClientWidth = 265;
    static constexpr int kClientHeight = 89;

    explicit TfrmConfigurationName(QWidget* owner);

    QLabel* lblNewConfigName;
    QFrame* bvlNewConfigName;  // the rule after the label
    QLineEdit* txtNewConfigName;
    QPushButton* btnOk;
    QPushButton* btnCancel;

  protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the dialog modally over Owner. Closed with Ok (or Enter), Name becomes the text
// exactly as typed, an empty one included; closed with Cancel, Escape or the close
// button, Name stays as it was. Returns QDialog::Accepted or QDialog::Rejected.
int GetConfigurationName(QWidget* Owner, QString& Name);

}  // namespace ui
