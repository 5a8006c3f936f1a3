#include "platform/reply_lines.h"

#include <gtest/gtest.h>

using platform::LineRules;
using platform::TReplyLineBuffer;
using Take = TReplyLineBuffer::Take;

namespace {

const LineRules kFtpNoLF{false, true, true};
const LineRules kFtpLF{true, true, true};
const LineRules kSmtp{false, false, false};

void feed(TReplyLineBuffer& b, const char* s) {
    b.append(s, static_cast<int>(strlen(s)));
}

}  // namespace

TEST(ReplyLineBuffer, LineSplitAcrossReadsIsTakenWhenTheTerminatorArrives) {
    TReplyLineBuffer b;
    QByteArray line;
    feed(b, "22");
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::NeedMore);
    feed(b, "0 Ready\r");
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::NeedMore);
    feed(b, "\n");
    ASSERT_EQ(b.takeLine(kFtpNoLF, line), Take::Line);
    EXPECT_EQ(line, "220 Ready");
    EXPECT_EQ(b.count(), 0);
}

TEST(ReplyLineBuffer, TwoRepliesInOneReadComeOutInOrder) {
    TReplyLineBuffer b;
    QByteArray line;
    feed(b, "331 Need password\r\n230 Logged in\r\n");
    ASSERT_EQ(b.takeLine(kFtpNoLF, line), Take::Line);
    EXPECT_EQ(line, "331 Need password");
    ASSERT_EQ(b.takeLine(kFtpNoLF, line), Take::Line);
    EXPECT_EQ(line, "230 Logged in");
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::NeedMore);
}

TEST(ReplyLineBuffer, LoneLineFeedEndsALineOnlyWhenAccepted) {
    TReplyLineBuffer a, b;
    QByteArray line;
    feed(a, "230 ok\n");
    feed(b, "230 ok\n");
    ASSERT_EQ(a.takeLine(kFtpLF, line), Take::Line);
    EXPECT_EQ(line, "230 ok");
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::NeedMore);
    feed(b, "more\r\r\n");
    ASSERT_EQ(b.takeLine(kFtpNoLF, line), Take::Line);
    EXPECT_EQ(line, "230 ok\nmore");  // the lone LF stays inside, both CRs go
}

TEST(ReplyLineBuffer, SmtpKeepsTrailingCarriageReturns) {
    TReplyLineBuffer b;
    QByteArray line;
    feed(b, "250 ok\r\r\n");
    ASSERT_EQ(b.takeLine(kSmtp, line), Take::Line);
    EXPECT_EQ(line, "250 ok\r");
}

TEST(ReplyLineBuffer, FullBufferWithoutTerminatorIsTooLongAndNeverOverrun) {
    TReplyLineBuffer b;
    QByteArray junk(5000, 'x');
    EXPECT_EQ(b.append(junk.constData(), junk.size()), TReplyLineBuffer::kMaxData);
    EXPECT_EQ(b.freeCount(), 0);
    QByteArray line;
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::TooLong);
}

TEST(ReplyLineBuffer, ZeroByteBeforeTerminatorIsReported) {
    TReplyLineBuffer b;
    const char bytes[] = {'2', '2', '0', '\0', 'x', '\r', '\n'};
    b.append(bytes, sizeof bytes);
    QByteArray line;
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::ZeroByte);
}

TEST(ReplyCode, ParsesLeadingDigitsSignsAndBlanks) {
    struct Case {
        const char* line;
        int code;
        int after;
    } cases[] = {
        {"220 Ready", 220, 3},   {"220-first", 220, 3},
        {"12345 odd", 12345, 5}, {" \t\r\n250 x", 250, 7},
        {"+200 x", 200, 4},      {"-5 x", -5, 2},
        {"hello", 0, 0},         {"", 0, 0},
    };
    for (const auto& c : cases) {
        int after = -1;
        EXPECT_EQ(platform::parseReplyCode(c.line, &after), c.code) << c.line;
        EXPECT_EQ(after, c.after) << c.line;
    }
}

TEST(ReplyCode, FinalLineRule) {
    EXPECT_TRUE(platform::isFinalReplyLine("220 Ready"));
    EXPECT_TRUE(platform::isFinalReplyLine("226"));
    EXPECT_TRUE(platform::isFinalReplyLine("12345 anything"));
    EXPECT_FALSE(platform::isFinalReplyLine("220-Welcome"));
    EXPECT_FALSE(platform::isFinalReplyLine(" 220 indented"));
    EXPECT_FALSE(platform::isFinalReplyLine("Text line"));
    EXPECT_FALSE(platform::isFinalReplyLine(""));
}

TEST(AcceptCodes, ListedCodesUpToTheTerminatingZero) {
    platform::AcceptCodes codes{200, 250, 257, 0, 550};
    EXPECT_TRUE(platform::acceptCodeListed(codes, 250));
    EXPECT_FALSE(platform::acceptCodeListed(codes, 550));  // beyond the end marker
    EXPECT_FALSE(platform::acceptCodeListed(platform::AcceptCodes{}, 200));
}
