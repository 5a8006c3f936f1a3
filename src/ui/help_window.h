#pragma once
// The Help window: three pages of explanation (the program, the configuration screen,
// the execution screen) chosen by three toggle buttons on its left edge, of which
// exactly one is down.

#include <QDialog>

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace ui {

class TfrmHelp : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kClientWidth = 494;
    static constexpr int kClientHeight = 520;

    explicit TfrmHelp(QWidget* owner = nullptr);

    QFrame* pnlHelp;
    QWidget* pnlContents;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QToolButton* SpeedButton3;
    QButtonGroup* grpContents;
    QTabWidget* pcHelp;
    QWidget* tsIntro;
    QWidget* tsConfig;
    QWidget* tsJob;
    QPushButton* btnClose;

    // Page tsIntro.
    QLabel* imgIntroProgram;
    QLabel* lblIntroProduct;
    QLabel* lblIntroVersion;
    QLabel* lblIntroMaker;
    QLabel* lblIntroText;
    // Page tsConfig.
    QLabel* imgConfig;
    QLabel* lblConfigFigure;
    QLabel* lblConfigText;
    // Page tsJob.
    QLabel* imgJob;
    QLabel* lblJobFigure;
    QLabel* lblJobText;

    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void MakeIntroPage();
    void MakeConfigPage();
    void MakeJobPage();
};

}  // namespace ui
