/*
 * Puts an error or a yes/no question by the first route that applies: an installed answerer, then
 * standard error when there is no display, then a modal QMessageBox. The answerer is one function
 * shared by the whole process and looked up on each call, so a change counts from the next box on.
 * The self-closing box departs from this order by writing to standard error before it asks about a
 * display.
 */
#include "platform_ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform_ui/self_closing_box.h"

namespace platform_ui {

namespace {

const QString kErrorCaption = QStringLiteral("Error");
const QString kConfirmCaption = QStringLiteral("Confirm");

// Caption and text as one line group on standard error; the text is written as it is,
// line breaks included, so a message reads the same as in a window. What standard
// output still buffers goes first: under cron both streams land in one mail, and the
// message must follow the log lines that came before it.
void writeToStandardError(const QString& caption, const QString& text) {
    std::fflush(stdout);
    const QByteArray line = (caption + QStringLiteral(": ") + text + u'\n').toUtf8();
    // Written by its size rather than as a C string, so a NUL inside the text does not cut the
    // message short.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// Built on first use, so it is ready even for a call made while globals are still being
// initialised.
MsgAnswerer& answerer() {
    static MsgAnswerer theAnswerer;
    return theAnswerer;
}

}  // namespace

void SetMessageBoxAnswerer(MsgAnswerer a) {
    answerer() = std::move(a);
}

bool hasDisplay() {
    // The cast gives null both without an application object and with a plain QCoreApplication,
    // neither of which can show widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void showErrorBox(const QString& text, QWidget* parent) {
    if (answerer()) {
        answerer()(MsgKind::Error, kErrorCaption, text);
        return;
    }
    if (!hasDisplay()) {
        writeToStandardError(kErrorCaption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, kErrorCaption, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void showSelfClosingErrorBox(const QString& text, std::chrono::milliseconds closeAfter) {
    if (answerer()) {
        answerer()(MsgKind::Error, kErrorCaption, text);
        return;
    }
    // Written before exec, so the log has the message even if the process is ended while the box
    // waits.
    writeToStandardError(kErrorCaption, text);
    if (!hasDisplay()) return;
    TSelfClosingErrorBox box(text, closeAfter);
    box.exec();
}

MsgResult showConfirmBox(const QString& text, bool defaultYes, QWidget* parent) {
    const MsgResult byDefault = defaultYes ? MsgResult::Yes : MsgResult::No;
    if (answerer()) return answerer()(MsgKind::Confirm, kConfirmCaption, text);
    if (!hasDisplay()) {
        writeToStandardError(kConfirmCaption, text);
        return byDefault;
    }
    QMessageBox box(QMessageBox::Question, kConfirmCaption, text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(defaultYes ? yes : no);
    // Escape or closing the window means No even when defaultYes is true; the default only decides
    // what Enter does and what a headless run returns.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? MsgResult::Yes : MsgResult::No;
}

QString toString(MsgResult result) {
    switch (result) {
        case MsgResult::Ok:
            return QStringLiteral("Ok");
        case MsgResult::Yes:
            return QStringLiteral("Yes");
        case MsgResult::No:
            return QStringLiteral("No");
    }
    // Reached by a value outside the enum: 7 cast to MsgResult reads "MsgResult(7)".
    return QStringLiteral("MsgResult(%1)").arg(static_cast<int>(result));
}

}  // namespace platform_ui
