#pragma once
// The standard modal message boxes. With a display: a QMessageBox with the given
// caption and buttons. Without one (headless runs): caption and text go to standard
// error ("<caption>: <text>" and a line feed, the text unchanged) and the default
// button is returned at once, so no run waits for a person.

#include <QString>
#include <chrono>
#include <functional>

class QWidget;

namespace platform_ui {

enum class MsgResult { Ok, Yes, No };
QString toString(MsgResult result);

// Error kind: error icon, caption "Error", one "OK" button.
void showErrorBox(const QString& text, QWidget* parent = nullptr);

// How long the error box of an unattended run waits for someone to press OK.
constexpr std::chrono::minutes kSelfClosingBoxTime{5};

// Error kind for a run that nobody may be watching (a batch). The caption and text go to
// standard error in every case, so the run's log (a cron mail, the journal) keeps them;
// with a display the box is shown too, with the time it has left, and closes by itself
// after closeAfter. An answerer takes it like any error box.
void showSelfClosingErrorBox(const QString& text,
                             std::chrono::milliseconds closeAfter = kSelfClosingBoxTime);

// Confirmation kind: caption "Confirm", buttons "&Yes" and "&No". Headless: the
// default button (defaultYes ? Yes : No) is returned.
MsgResult showConfirmBox(const QString& text, bool defaultYes = false, QWidget* parent = nullptr);

// The two kinds, as an answerer sees them.
enum class MsgKind { Error, Confirm };

// When set, every box is put to the answerer instead of a window or standard error, and
// its answer is the box's result (an error box ignores it). Tests answer the boxes of
// the windows they drive this way; an empty function restores the normal boxes.
using MsgAnswerer =
    std::function<MsgResult(MsgKind kind, const QString& caption, const QString& text)>;
void SetMessageBoxAnswerer(MsgAnswerer answerer);

// Whether windows are shown to a person: false for the offscreen and minimal
// platforms and when no DISPLAY or WAYLAND_DISPLAY is set.
bool hasDisplay();

}  // namespace platform_ui
