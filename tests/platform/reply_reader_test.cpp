// The reply reader both clients share: a reply may take 65536 bytes on the wire and not
// one more, under either protocol's rule for its last line; a zero byte is refused
// whatever the line rules say; the lines past the display's share are counted.

#include "platform/reply_reader.h"

#include <gtest/gtest.h>

#include <QList>
#include <algorithm>
#include <cstring>

using platform::ReplyReaderRules;
using platform::TReplyEnd;
using platform::TReplyReader;
using Result = TReplyReader::Result;

namespace {

ReplyReaderRules rulesFor(TReplyEnd end) {
    ReplyReaderRules rules;
    rules.lines.trimTrailing = end == TReplyEnd::SameCode;
    rules.lines.stopAtZero = false;  // the reader refuses a zero byte all the same
    rules.end = end;
    rules.lineTooLong = "500 line too long";
    return rules;
}

// Feeds bytes in reads as large as the buffer takes and takes every line; the results
// of next() other than NeedMore, in order.
QList<Result> readAll(TReplyReader& reader, const QByteArray& bytes,
                      QList<TReplyReader::Line>* lines = nullptr) {
    QList<Result> results;
    qsizetype pos = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const int n = std::min<qsizetype>(reader.freeCount(), bytes.size() - pos);
        std::memcpy(reader.freeSpace(), bytes.constData() + pos, size_t(n));
        reader.commit(n);
        pos += n;
        TReplyReader::Line line;
        Result r;
        while ((r = reader.next(line)) == Result::Line) {
            results << r;
            if (lines) *lines << line;
        }
        if (r == Result::Failed) return results << r;
        if (pos == bytes.size()) break;
    }
    return results;
}

// A multi-line reply of `total` bytes: "250-" lines of 100 bytes, then a last line
// filling the rest.
QByteArray replyOf(int total) {
    QByteArray reply;
    while (total - reply.size() > 200) reply += "250-" + QByteArray(94, 'x') + "\r\n";
    const int rest = total - int(reply.size());
    return reply + "250 " + QByteArray(rest - 6, 'y') + "\r\n";
}

class ReplyReaderLimits : public ::testing::TestWithParam<TReplyEnd> {};

TEST_P(ReplyReaderLimits, AReplyMayTakeTheLimitAndNotOneByteMore) {
    TReplyReader exact(rulesFor(GetParam()));
    const QList<Result> whole = readAll(exact, replyOf(int(platform::kReplySizeLimit)));
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(whole.last(), Result::Line);
    EXPECT_TRUE(exact.replyEnded());

    TReplyReader over(rulesFor(GetParam()));
    EXPECT_EQ(readAll(over, replyOf(int(platform::kReplySizeLimit) + 1)).last(), Result::Failed);
    EXPECT_EQ(over.failure(), "500 Reply too long");
    EXPECT_TRUE(over.failureNote().startsWith("! Reply too long: "))
        << over.failureNote().toStdString();
    EXPECT_EQ(over.count(), 0);  // nothing after the fault is kept
}

TEST_P(ReplyReaderLimits, AZeroByteIsRefusedAndALineWithoutEndToo) {
    TReplyReader zero(rulesFor(GetParam()));
    EXPECT_EQ(readAll(zero, QByteArray("220-hello\r\n220 x\0y\r\n", 20)),
              (QList<Result>{Result::Line, Result::Failed}));
    EXPECT_EQ(zero.failure(), "500 Reply contains a zero byte");

    TReplyReader endless(rulesFor(GetParam()));
    EXPECT_EQ(readAll(endless, QByteArray(5000, 'x')), QList<Result>{Result::Failed});
    EXPECT_EQ(endless.failure(), "500 line too long");
}

TEST_P(ReplyReaderLimits, LinesPastTheDisplaysShareAreCountedOnce) {
    TReplyReader reader(rulesFor(GetParam()));
    QByteArray reply;
    for (int i = 0; i < 130; ++i) reply += "211-line\r\n";  // 10 bytes each
    reply += "211 End\r\n";
    QList<TReplyReader::Line> lines;
    readAll(reader, reply, &lines);
    ASSERT_EQ(lines.size(), 131);
    int shown = 0;
    for (const auto& l : lines) shown += l.shown ? 1 : 0;
    EXPECT_EQ(shown, platform::kReplyLinesShown + 1);  // the last line is always shown
    EXPECT_TRUE(lines.last().last);
    EXPECT_EQ(reader.takeHiddenLinesNote(), "! 30 more lines of the reply not shown (300 bytes)");
    EXPECT_EQ(reader.takeHiddenLinesNote(), QString());
}

INSTANTIATE_TEST_SUITE_P(Rules, ReplyReaderLimits,
                         ::testing::Values(TReplyEnd::SameCode, TReplyEnd::EachLine),
                         [](const auto& info) {
                             return info.param == TReplyEnd::SameCode ? "Ftp" : "Smtp";
                         });

}  // namespace
