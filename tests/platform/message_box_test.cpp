// Message boxes in a run without a display: caption and text go to standard error and
// the default button comes back at once.
#include "platform/message_box.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <functional>

using namespace platform;

namespace {

// Runs `call` with file descriptor 2 pointing at a temporary file; returns what it wrote.
QByteArray capturedStandardError(const std::function<void()>& call) {
    QTemporaryFile sink;
    if (!sink.open()) return "<no temporary file>";
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(sink.handle(), 2);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QFile back(sink.fileName());
    return back.open(QIODevice::ReadOnly) ? back.readAll() : QByteArray("<unreadable>");
}

TEST(MessageBoxTest, OffscreenPlatformHasNoDisplay) {
    // The test runner uses the offscreen platform, like a run started by cron.
    EXPECT_FALSE(hasDisplay());
}

TEST(MessageBoxTest, ErrorBoxWritesCaptionAndTextUnchanged) {
    const QByteArray out = capturedStandardError(
        [] { showErrorBox("JOB EXECUTION USAGE: \r\n  /run:<ConfigurationName>"); });
    EXPECT_EQ(out, "Error: JOB EXECUTION USAGE: \r\n  /run:<ConfigurationName>\n");
}

TEST(MessageBoxTest, ConfirmBoxReturnsTheDefaultButton) {
    MsgResult answer = MsgResult::Ok;
    QByteArray out = capturedStandardError(
        [&] { answer = showConfirmBox("Delete configuration Nightly?", true); });
    EXPECT_EQ(answer, MsgResult::Yes);
    EXPECT_EQ(out, "Confirm: Delete configuration Nightly?\n");

    out = capturedStandardError([&] { answer = showConfirmBox("Overwrite?"); });
    EXPECT_EQ(answer, MsgResult::No);
    EXPECT_EQ(out, "Confirm: Overwrite?\n");
}

TEST(MessageBoxTest, ResultsHaveNames) {
    EXPECT_EQ(toString(MsgResult::Ok), "Ok");
    EXPECT_EQ(toString(MsgResult::Yes), "Yes");
    EXPECT_EQ(toString(MsgResult::No), "No");
}

}  // namespace
