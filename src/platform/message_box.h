#pragma once
// The standard modal message boxes. With a display: a QMessageBox with the given
// caption and buttons. Without one (headless runs): caption and text go to standard
// error ("<caption>: <text>" and a line feed, the text unchanged) and the default
// button is returned at once, so no run waits for a person.

#include <QString>

class QWidget;

namespace platform {

enum class MsgResult { Ok, Yes, No };
QString toString(MsgResult result);

// Error kind: error icon, caption "Error", one "OK" button.
void showErrorBox(const QString& text, QWidget* parent = nullptr);

// Confirmation kind: caption "Confirm", buttons "&Yes" and "&No". Headless: the
// default button (defaultYes ? Yes : No) is returned.
MsgResult showConfirmBox(const QString& text, bool defaultYes = false, QWidget* parent = nullptr);

// Whether windows are shown to a person: false for the offscreen and minimal
// platforms and when no DISPLAY or WAYLAND_DISPLAY is set.
bool hasDisplay();

}  // namespace platform
