// Message boxes in a run without a display: caption and text go to standard error and
// the default button comes back at once.
#include "platform_ui/message_box.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace platform_ui;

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

// Under cron both streams go into one mail: what standard output still buffers (here a
// line not yet ended) comes before the box's line.
TEST(MessageBoxTest, ErrorBoxFollowsWhatStandardOutputHeldWhenBothShareAFile) {
    QTemporaryFile sink;
    ASSERT_TRUE(sink.open());
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(sink.handle(), 1);
    ::dup2(sink.handle(), 2);
    std::fputs("log line held, ", stdout);
    showErrorBox("boom");
    std::fflush(stdout);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    QFile back(sink.fileName());
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "log line held, Error: boom\n");
}

// Without a display the self-closing box is only its line on standard error: it returns
// at once instead of waiting its five minutes.
TEST(MessageBoxTest, SelfClosingErrorBoxWithoutADisplayWritesItsLineAndReturnsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const QByteArray out = capturedStandardError(
        [] { showSelfClosingErrorBox("Configuration Nightly could not be read: x"); });
    EXPECT_EQ(out, "Error: Configuration Nightly could not be read: x\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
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

TEST(MessageBoxTest, AnAnswererTakesEveryBoxUntilItIsRemoved) {
    struct Asked {
        MsgKind kind;
        QString caption;
        QString text;
    };
    std::vector<Asked> asked;
    SetMessageBoxAnswerer([&](MsgKind kind, const QString& caption, const QString& text) {
        asked.push_back({kind, caption, text});
        return MsgResult::Yes;
    });
    MsgResult answer = MsgResult::No;
    const QByteArray out = capturedStandardError([&] {
        showErrorBox("Unable to write to /x");
        answer = showConfirmBox("Erase?");  // its default would be No
        showSelfClosingErrorBox("Configuration X could not be read: y");
    });
    SetMessageBoxAnswerer(nullptr);
    EXPECT_EQ(out, "") << "an answered box is not written";
    EXPECT_EQ(answer, MsgResult::Yes);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, MsgKind::Error);
    EXPECT_EQ(asked[0].caption, "Error");
    EXPECT_EQ(asked[0].text, "Unable to write to /x");
    EXPECT_EQ(asked[1].kind, MsgKind::Confirm);
    EXPECT_EQ(asked[1].caption, "Confirm");
    EXPECT_EQ(asked[1].text, "Erase?");
    EXPECT_EQ(asked[2].kind, MsgKind::Error);
    EXPECT_EQ(asked[2].caption, "Error");
    EXPECT_EQ(asked[2].text, "Configuration X could not be read: y");

    EXPECT_EQ(capturedStandardError([] { showErrorBox("again"); }), "Error: again\n");
    EXPECT_EQ(asked.size(), 3u);
}

TEST(MessageBoxTest, ResultsHaveNames) {
    EXPECT_EQ(toString(MsgResult::Ok), "Ok");
    EXPECT_EQ(toString(MsgResult::Yes), "Yes");
    EXPECT_EQ(toString(MsgResult::No), "No");
}

}  // namespace
