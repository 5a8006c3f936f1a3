#include "editor_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "platform/private_directory.h"
#include "support/wait_until.h"
#include "ui/config_editor.h"
#include "ui/configuration_name_dialog.h"

namespace editortest {

namespace {

constexpr int kPollMs = 10;

}  // namespace

// The chooser may take a moment to follow setDirectory, hence the wait. The comparison is between
// strings, so the folder must be spelled just as selectedFiles() spells it.
void chooseFolder(QFileDialog* chooser, const QString& folder) {
    chooser->setDirectory(folder);
    const bool shown =
        testsupport::waitUntil([&] { return chooser->selectedFiles() == QStringList{folder}; });
    EXPECT_TRUE(shown) << chooser->selectedFiles().join(u',').toStdString();
    // Nothing runs between the check and the accept, which takes the same selection.
    static_cast<QDialog*>(chooser)->accept();  // protected in QFileDialog
}

// A modal window already open is remembered in FBefore, so it is not mistaken for the new one. The
// timeout is counted in polls: 500 ms makes 50 ticks.
NextModal::NextModal(std::function<void(QWidget*)> answer, int timeoutMs)
    : FAnswer(std::move(answer)),
      FBefore(QApplication::activeModalWidget()),
      FTicksLeft(timeoutMs / kPollMs) {
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { poll(); });
    FTimer.start(kPollMs);
}

// Reports only a window that never came; one that stayed open has been reported by poll().
NextModal::~NextModal() {
    FTimer.stop();
    if (!FAnswered) ADD_FAILURE() << "no modal window opened";
}

// Works in two phases: wait for a modal window other than FBefore and answer it once, then watch
// until it is no longer the active one. Both phases draw on the same tick budget.
void NextModal::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!FAnswered) {
        if (modal && modal != FBefore) {
            // Set before the answer runs, because the answer may process events and so re-enter
            // poll(), which must not answer a second time.
            FAnswered = true;
            FTarget = modal;
            FTitle = modal->windowTitle();
            FAnswer(modal);
            return;
        }
    } else if (modal != FTarget) {
        FTimer.stop();  // answered and closed
        return;
    }
    if (--FTicksLeft > 0) return;
    FTimer.stop();
    if (FAnswered) {
        ADD_FAILURE() << "the modal window " << FTitle.toStdString() << " stayed open";
        // Frees the code blocked in the window's loop, so the test ends with a failure and does
        // not hang.
        if (auto* dialog = qobject_cast<QDialog*>(FTarget)) dialog->reject();
    }
}

void EditorTest::SetUp() {
    ASSERT_TRUE(home.isValid() && work.isValid());
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) FOldXdg = QByteArray(old);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    FOldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    platform_ui::SetMessageBoxAnswerer(
        [this](platform_ui::MsgKind kind, const QString& caption, const QString& text) {
            asked.push_back({kind, caption, text});
            if (kind != platform_ui::MsgKind::Confirm) return platform_ui::MsgResult::Ok;
            if (answers.empty()) return platform_ui::MsgResult::No;
            const platform_ui::MsgResult answer = answers.front();
            answers.pop_front();
            return answer;
        });
}

void EditorTest::TearDown() {
    platform_ui::SetMessageBoxAnswerer(nullptr);
    QDir::setCurrent(FOldCwd);
    if (FOldXdg)
        qputenv("XDG_CONFIG_HOME", *FOldXdg);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

std::unique_ptr<ui::TfrmQuillonConfig> EditorTest::open() {
    auto frm = std::make_unique<ui::TfrmQuillonConfig>();
    frm->show();
    activate(*frm);
    return frm;
}

void EditorTest::activate(ui::TfrmQuillonConfig& frm) {
    frm.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&frm)) << "shortcuts need an active window";
}

void EditorTest::newConfiguration(ui::TfrmQuillonConfig& frm, const QString& name) {
    NextModal typeName([&](QWidget* modal) {
        auto* dialog = qobject_cast<ui::TfrmConfigurationName*>(modal);
        ASSERT_TRUE(dialog) << "not the name dialog: " << modal->windowTitle().toStdString();
        dialog->txtNewConfigName->setText(name);
        QTest::keyClick(dialog->txtNewConfigName, Qt::Key_Return);
    });
    click(frm.btnNew);
}

void EditorTest::pick(ui::TfrmQuillonConfig& frm, const QString& name) {
    QComboBox* cbx = frm.cbxConfig;
    const int index = cbx->findText(name, Qt::MatchExactly);
    ASSERT_GE(index, 0) << name.toStdString() << " is not in the selector";
    cbx->showPopup();
    QAbstractItemView* list = cbx->view();
    ASSERT_TRUE(list->isVisible());
    const QModelIndex item = list->model()->index(index, 0);
    // A row outside the visible part of a long list could not be hit by the click.
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    QApplication::processEvents();
    ASSERT_FALSE(list->isVisible()) << "the list stayed open";
}

void EditorTest::click(QWidget* button) {
    // A check box takes the click on its box, which is at its left end.
    if (qobject_cast<QCheckBox*>(button)) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

void EditorTest::writeList(const QByteArray& bytes) const {
    // Private, as the program makes it: an open folder would be warned about.
    int err = 0;
    ASSERT_TRUE(platform::makePrivateDirectories(home.filePath("quillon"), err));
    writeBytes(listPath(), bytes);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray EditorTest::readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void EditorTest::writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // A failed write returns -1, so this catches errors as well as short writes.
    ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace editortest
