#pragma once
// The small dialog that asks for the name of a new configuration. Given a check, it
// refuses a name the check finds a problem with: the dialog stays open with the typed
// text, and the reason shows under the name until the text changes.

#include <QDialog>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// Empty when the name is taken; otherwise why not.
using TNameCheck = std::function<QString(const QString& name)>;

class TfrmConfigurationName : public QDialog {
    Q_OBJECT

  public:
    // Wide enough for the title "New Configuration Name" beside a window manager's icon
    // and close button; the narrower original cut it.
    static constexpr int kClientWidth = 330;
    static constexpr int kClientHeight = 89;

    explicit TfrmConfigurationName(QWidget* owner, TNameCheck check = {});

    QLabel* lblNewConfigName;
    QFrame* bvlNewConfigName;  // the rule after the label
    QLineEdit* txtNewConfigName;
    QLabel* lblProblem;  // why the name was refused; hidden while there is nothing to say
    QPushButton* btnOk;
    QPushButton* btnCancel;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowProblem(const QString& problem);

    TNameCheck FCheck;
};

// Shows the dialog modally over Owner. Closed with Ok (or Enter), Name becomes the text
// exactly as typed, an empty one included, unless check refuses it: then the dialog
// stays open and says why. Closed with Cancel, Escape or the close button, Name stays
// as it was. Returns QDialog::Accepted or QDialog::Rejected.
int GetConfigurationName(QWidget* Owner, QString& Name, TNameCheck check = {});

}  // namespace ui
