/*
 * Checks how raw bytes from a connection turn into reply lines, and how lines add up to whole
 * replies. Bytes enter the buffer through append, and each takeLine call then hands out one line
 * under the given LineRules or tells why it cannot. TReplyTracker is tested apart from the buffer,
 * on ready-made lines: between take calls it remembers whether a reply is still open and counts
 * its lines and bytes. The remaining tests cover the free functions that judge a single line,
 * class or code list.
 */
#include "platform/reply_lines.h"

#include <gtest/gtest.h>

#include <QList>

using platform::LineRules;
using platform::TReplyLineBuffer;
using Take = TReplyLineBuffer::Take;

namespace {

// The two FTP sets differ in acceptLF alone, so different results on the same bytes come from the
// lone LF.
const LineRules kFtpNoLF{.acceptLF = false, .trimTrailing = true, .stopAtZero = true};
const LineRules kFtpLF{.acceptLF = true, .trimTrailing = true, .stopAtZero = true};
const LineRules kSmtp{.acceptLF = false, .trimTrailing = false, .stopAtZero = false};

// strlen stops at the first zero byte, so data with a zero inside must go to append with its own
// length. The count append returns is dropped here, so the text has to fit the free space.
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
    // A CR at the end of a read is no terminator yet, since its LF may come with the next read.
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
    // NeedMore leaves the seven bytes in the buffer, so the next feed continues the same line.
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::NeedMore);
    feed(b, "more\r\r\n");
    ASSERT_EQ(b.takeLine(kFtpNoLF, line), Take::Line);
    EXPECT_EQ(line, "230 ok\nmore");  // the lone LF stays inside, both CRs go
}

TEST(ReplyLineBuffer, SmtpKeepsTrailingCarriageReturns) {
    TReplyLineBuffer b;
    QByteArray line;
    // Only the last CR belongs to the terminator; the one before it is content, which trimTrailing
    // would remove.
    feed(b, "250 ok\r\r\n");
    ASSERT_EQ(b.takeLine(kSmtp, line), Take::Line);
    EXPECT_EQ(line, "250 ok\r");
}

TEST(ReplyLineBuffer, FullBufferWithoutTerminatorIsTooLongAndNeverOverrun) {
    TReplyLineBuffer b;
    QByteArray junk(5000, 'x');
    // append takes what fits and returns that count, so a caller must compare it with what it
    // offered.
    EXPECT_EQ(b.append(junk.constData(), junk.size()), TReplyLineBuffer::kMaxData);
    EXPECT_EQ(b.freeCount(), 0);
    QByteArray line;
    // With no room left the terminator can never arrive, so NeedMore here would keep a caller
    // waiting for ever.
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::TooLong);
}

TEST(ReplyLineBuffer, ZeroByteBeforeTerminatorIsReported) {
    TReplyLineBuffer b;
    // The terminator is present, so the zero byte alone keeps this from being a line.
    const char bytes[] = {'2', '2', '0', '\0', 'x', '\r', '\n'};
    b.append(bytes, sizeof bytes);
    QByteArray line;
    EXPECT_EQ(b.takeLine(kFtpNoLF, line), Take::ZeroByte);
}

TEST(ReplyCode, ParsesLeadingDigitsSignsAndBlanks) {
    struct Case {
        const char* line;
        int code;
        // Index just past the digits, with skipped blanks and sign counted in: four blanks and
        // "250" give 7, "-5" gives 2. Without digits it is 0.
        int after;
    } cases[] = {
        {"220 Ready", 220, 3},   {"220-first", 220, 3},
        {"12345 odd", 12345, 5}, {" \t\r\n250 x", 250, 7},
        {"+200 x", 200, 4},      {"-5 x", -5, 2},
        {"hello", 0, 0},         {"", 0, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a call that left it unwritten would fail.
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
    // parseReplyCode skips leading blanks, but this rule does not: an indented code is text inside
    // a reply.
    EXPECT_FALSE(platform::isFinalReplyLine(" 220 indented"));
    EXPECT_FALSE(platform::isFinalReplyLine("Text line"));
    EXPECT_FALSE(platform::isFinalReplyLine(""));
}

// The classes are numbered by their first digit: the request engine's "below 5yz" rule
// and the abort's "below 2yz" rule read the boundaries from here.
TEST(ReplyClass, FirstCodeOfEachClass) {
    const struct {
        platform::TReplyClass cls;
        int first;
    } cases[] = {
        {platform::rcPositivePreliminary, 100},  {platform::rcPositiveCompletion, 200},
        {platform::rcPositiveIntermediate, 300}, {platform::rcTransientNegative, 400},
        {platform::rcPermanentNegative, 500},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::firstCodeOf(c.cls), c.first) << c.first;
}

TEST(AcceptCodes, ListedCodesUpToTheTerminatingZero) {
    platform::AcceptCodes codes{200, 250, 257, 0, 550};
    EXPECT_TRUE(platform::acceptCodeListed(codes, 250));
    EXPECT_FALSE(platform::acceptCodeListed(codes, 550));  // beyond the end marker
    EXPECT_FALSE(platform::acceptCodeListed(platform::AcceptCodes{}, 200));
}

// Where replies end, line by line: 'E' marks a line that ends its reply, '.' one that
// does not.
TEST(ReplyTracker, AMultiLineReplyEndsOnlyAtItsOwnCodeFollowedByABlank) {
    // "230-" opens a reply that only 230 followed by a blank or the line's end closes. The whole
    // digit run is compared, so "2300 no" does not close it, though alone such a line would be
    // final.
    const struct {
        const char* name;
        QList<QByteArray> lines;
        const char* ends;
    } cases[] = {
        {"single lines", {"331 Need password", "230 Logged in"}, "EE"},
        {"bare code", {"226"}, "E"},
        {"any digit run alone", {"12345 odd but final"}, "E"},
        {"multi-line", {"230-Welcome", " text", "230 Logged in"}, "..E"},
        {"digits inside", {"230-Notice", "2024 maintenance", "230 Logged in"}, "..E"},
        {"other code inside", {"230-Notice", "220 not the end", "230 Logged in"}, "..E"},
        {"own code with minus inside", {"230-a", "230-b", "230 c"}, "..E"},
        {"longer run of own digits", {"230-a", "2300 no", "230"}, "..E"},
        {"own code without blank", {"230-a", "230x", "230 end"}, "..E"},
        {"then the next reply", {"211-Features", " SIZE", "211 End", "220 next"}, "..EE"},
        {"text before a code", {"no code here", "250 OK"}, ".E"},
        {"120 then 220", {"120 Ready in 1 minute", "220 Ready"}, "EE"},
    };
    for (const auto& c : cases) {
        platform::TReplyTracker t;
        QByteArray seen;
        // The tracker gets lines without their terminator, so the two bytes of CR LF are added to
        // the size.
        for (const QByteArray& line : c.lines) seen += t.take(line, line.size() + 2) ? 'E' : '.';
        EXPECT_EQ(seen, QByteArray(c.ends)) << c.name;
    }
}

// SMTP's rule judges each line alone: a code followed by a minus sign continues the
// reply, anything else ends it, a line without a number too.
TEST(ReplyTracker, EachLineRuleEndsAtAnyLineWhoseCodeIsNotFollowedByAMinus) {
    // Unlike the rule above, no opening code is remembered, so "251 forwarded" ends what "250-"
    // began. The minus counts only after digits: "-250 odd" ends the reply, "+250-odd" continues
    // it.
    const struct {
        const char* name;
        QList<QByteArray> lines;
        const char* ends;
    } cases[] = {
        {"single lines", {"250 OK", "354 Go ahead"}, "EE"},
        {"multi-line", {"250-mail.example", "250-8BITMIME", "250 HELP"}, "..E"},
        {"another code ends it", {"250-mail.example", "251 forwarded"}, ".E"},
        {"text without a number", {"250-first", "no number here"}, ".E"},
        {"blanks before the code", {"  250-indented", "  250 indented"}, ".E"},
        {"a sign before the digits", {"+250-odd", "-250 odd"}, ".E"},
        {"a sign without digits is no code", {"-", "- text"}, "EE"},
        {"empty line", {""}, "E"},
    };
    for (const auto& c : cases) {
        platform::TReplyTracker t(platform::TReplyEnd::EachLine);
        QByteArray seen;
        for (const QByteArray& line : c.lines) {
            const bool ended = t.take(line, line.size() + 2);
            EXPECT_EQ(t.replyEnded(), ended) << c.name;
            EXPECT_EQ(t.inMultiLine(), !ended) << c.name;
            seen += ended ? 'E' : '.';
        }
        EXPECT_EQ(seen, QByteArray(c.ends)) << c.name;
    }
}

TEST(ReplyTracker, CountsTheLinesAndBytesOfTheCurrentReplyOnly) {
    platform::TReplyTracker t;
    EXPECT_TRUE(t.take("331 Need password", 19));
    EXPECT_EQ(t.lines(), 1);
    EXPECT_EQ(t.bytes(), 19);
    // The counts of an ended reply stay readable until the next line starts afresh: 13 here, 13 +
    // 7 = 20 after the second line, and 28 with the last.
    EXPECT_FALSE(t.take("230-Welcome", 13));
    EXPECT_FALSE(t.take(" more", 7));
    EXPECT_TRUE(t.inMultiLine());
    EXPECT_EQ(t.lines(), 2);
    EXPECT_EQ(t.bytes(), 20);
    EXPECT_TRUE(t.take("230 ok", 8));
    EXPECT_FALSE(t.inMultiLine());
    EXPECT_EQ(t.lines(), 3);
    EXPECT_EQ(t.bytes(), 28);
    t.clear();
    EXPECT_EQ(t.lines(), 0);
    EXPECT_FALSE(t.take("220-again", 11));
    t.clear();
    EXPECT_FALSE(t.inMultiLine()) << "a dropped connection forgets the open reply";
}
