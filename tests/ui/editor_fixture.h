#pragma once
// What the editor tests share: a private configuration home (for the list file and the
// password key) and a current directory (for the configuration files), both temporary;
// message boxes answered through the message-box layer and recorded; and a helper that
// answers the next modal window (the name dialog, Help, About, the folder chooser)
// while the code under test waits for it.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform_ui/message_box.h"

class QFileDialog;
class QWidget;

namespace ui {
class TfrmQuillonConfig;
}

namespace editortest {

// Picks `folder` in the folder chooser and accepts it, as a user who waited for the
// chooser to show the folder does. The chooser reads its folders on a thread of its
// own, and a pick made before that reading ends can be replaced by the folder the
// chooser opened in; so the accept waits (bounded) until the chooser names `folder`.
void chooseFolder(QFileDialog* chooser, const QString& folder);

// One box the code under test showed.
struct AskedBox {
    platform_ui::MsgKind Kind;
    QString Caption;
    QString Text;
};

// Runs `answer` on the first modal window that opens after it was made. Every wait is
// bounded: no window within the time fails the test; a window that the answer left
// open is rejected after the time, so a wrong answer fails instead of hanging.
class NextModal {
  public:
    explicit NextModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000);
    ~NextModal();
    NextModal(const NextModal&) = delete;
    NextModal& operator=(const NextModal&) = delete;

    bool Answered() const { return FAnswered; }
    // The window's title when it was answered.
    const QString& Title() const { return FTitle; }

  private:
    void poll();

    std::function<void(QWidget*)> FAnswer;
    QWidget* FBefore;
    QWidget* FTarget = nullptr;
    bool FAnswered = false;
    QString FTitle;
    int FTicksLeft;
    QTimer FTimer;
};

class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A new editor, shown as the program shows it (without its modal loop).
    std::unique_ptr<ui::TfrmQuillonConfig> open();

    // New through the button, the name typed into the dialog and Enter pressed.
    void newConfiguration(ui::TfrmQuillonConfig& frm, const QString& name);
    // Picks the name from the selector's list with the mouse, as a user does.
    void pick(ui::TfrmQuillonConfig& frm, const QString& name);
    // Makes the editor the active window again and waits until it is.
    static void activate(ui::TfrmQuillonConfig& frm);
    // Clicks a tool or push button.
    static void click(QWidget* button);

    QString listPath() const { return home.filePath("quillon/quillon.ini"); }
    QByteArray listBytes() const { return readBytes(listPath()); }
    void writeList(const QByteArray& bytes) const;
    static QByteArray readBytes(const QString& path);
    static void writeBytes(const QString& path, const QByteArray& bytes);

    QTemporaryDir home;  // the configuration home: list file and password key
    QTemporaryDir work;  // the current directory: the configuration files
    std::vector<AskedBox> asked;
    std::deque<platform_ui::MsgResult> answers;  // for confirmation boxes; none left: No

  private:
    std::optional<QByteArray> FOldXdg;
    QString FOldCwd;
};

}  // namespace editortest
