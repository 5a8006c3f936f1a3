// The headless echo of the log list: every conversation line at once, the per-block
// progress lines of a file only at its end and at most one every five seconds.
#include "ui/log_echo.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

#include "support/read_stream.h"

namespace {

using ui::TLogEcho;

using testsupport::bytesInFile;
using testsupport::readAll;

// One event of a run: a progress count at a time, or another line (count < 0).
struct Event {
    std::int64_t ms;
    std::int64_t count;  // -1: the line below
    const char* line;
};

Event at(std::int64_t ms, std::int64_t count) {
    return {ms, count, nullptr};
}
Event line(const char* text) {
    return {0, -1, text};
}

struct EchoCase {
    const char* name;
    std::vector<Event> events;
    bool finishAtEnd;
    QStringList expected;
};

// Progress of one file every `stepMs` from `fromMs` to `toMs`, count = ms.
std::vector<Event> blocks(std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs) {
    std::vector<Event> events;
    for (std::int64_t ms = fromMs; ms <= toMs; ms += stepMs) events.push_back(at(ms, ms));
    return events;
}

std::vector<Event> concat(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LogEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(LogEcho, WritesTheLinesOfTheRule) {
    const EchoCase& c = GetParam();
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    {
        TLogEcho echo(out);
        for (const Event& e : c.events) {
            if (e.count < 0)
                echo.writeLine(QString::fromUtf8(e.line));
            else
                echo.writeProgress(QStringLiteral("Transferred %1 bytes").arg(e.count), e.ms);
        }
        if (c.finishAtEnd) echo.finish();
        echo.setStream(nullptr);  // what is still held goes to the old stream first
    }
    const QStringList written =
        QString::fromStdString(readAll(out)).split('\n', Qt::SkipEmptyParts);
    std::fclose(out);
    EXPECT_EQ(written, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LogEcho,
    ::testing::Values(
        EchoCase{"ConversationLinesGoOutAsTheyCome",
                 {line("> STOR a"), line("< 150 go"), line("< 226 done")},
                 false,
                 {"> STOR a", "< 150 go", "< 226 done"}},
        EchoCase{"AShortFileGivesOnlyItsLastProgressLine",
                 concat({{line("< 150 go")}, blocks(0, 999, 1), {line("! 999 bytes sent")}}),
                 false,
                 {"< 150 go", "Transferred 999 bytes", "! 999 bytes sent"}},
        EchoCase{"AnEmptyFileGivesItsOneLine",
                 {at(0, 0), line("< 226 done")},
                 false,
                 {"Transferred 0 bytes", "< 226 done"}},
        EchoCase{"ALongFileGivesALineEveryFiveSecondsAndItsLast",
                 concat({blocks(0, 12000, 100), {line("< 226 done")}}),
                 false,
                 {"Transferred 5000 bytes", "Transferred 10000 bytes", "Transferred 12000 bytes",
                  "< 226 done"}},
        EchoCase{"TheFiveSecondsOfEachFileStartWithIt",
                 concat({blocks(0, 4900, 100),
                         {line("< 226 a")},
                         blocks(5000, 9900, 100),
                         {line("< 226 b")}}),
                 false,
                 {"Transferred 4900 bytes", "< 226 a", "Transferred 9900 bytes", "< 226 b"}},
        EchoCase{"TheEndOfTheRunWritesTheHeldLine",
                 blocks(0, 300, 100),
                 true,
                 {"Transferred 300 bytes"}},
        EchoCase{"ANewStreamTakesNothingTheOldOneHeld",
                 blocks(0, 300, 100),
                 false,
                 {"Transferred 300 bytes"}},
        EchoCase{"ALineWrittenAtFiveSecondsIsNotWrittenAgainAtTheEnd",
                 concat({blocks(0, 5000, 5000), {line("< 226 done")}}),
                 false,
                 {"Transferred 5000 bytes", "< 226 done"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogEchoStream, AFailedWriteEndsTheEchoAndNothingElse) {
    std::FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_TRUE(readOnly);
    TLogEcho echo(readOnly);
    echo.writeLine("> QUIT");
    EXPECT_EQ(echo.stream(), nullptr);
    echo.writeLine("< 221 bye");  // no longer tried
    echo.writeProgress("Transferred 1 bytes", 0);
    echo.finish();
    std::fclose(readOnly);
}

// Lines wait in the stream's buffer for flush(); a failure the flush meets ends the echo.
TEST(LogEchoStream, LinesReachTheFileOnFlushAndAFailedFlushEndsTheEcho) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    ASSERT_EQ(std::setvbuf(out, nullptr, _IOFBF, 1 << 16), 0);
    TLogEcho echo(out);
    echo.writeLine("> PASV");
    EXPECT_EQ(bytesInFile(out), 0);
    echo.flush();
    EXPECT_EQ(bytesInFile(out), 7);
    // A progress line of the five-second rule is for a reader following a long upload.
    echo.writeProgress("Transferred 1 bytes", 0);
    echo.writeProgress("Transferred 2 bytes", TLogEcho::kProgressIntervalMs);
    EXPECT_EQ(bytesInFile(out), 7 + 20);
    echo.setStream(nullptr);
    std::fclose(out);

    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    ASSERT_EQ(std::setvbuf(full, nullptr, _IOFBF, 1 << 16), 0);
    TLogEcho onFullDisk(full);
    onFullDisk.writeLine("> QUIT");
    EXPECT_EQ(onFullDisk.stream(), full) << "nothing has reached the device yet";
    onFullDisk.flush();
    EXPECT_EQ(onFullDisk.stream(), nullptr);
    std::fclose(full);
}

// flushIfDue hands lines over at most once per interval and says when some stay behind.
TEST(LogEchoStream, FlushIfDueFlushesAtMostOncePerIntervalAndSaysWhatStays) {
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(out);
    ASSERT_EQ(std::setvbuf(out, nullptr, _IOFBF, 1 << 16), 0);
    TLogEcho echo(out);
    EXPECT_FALSE(echo.flushIfDue(0)) << "nothing buffered";
    echo.writeLine("> PASV");
    EXPECT_FALSE(echo.flushIfDue(1000));
    EXPECT_EQ(bytesInFile(out), 7);
    echo.writeLine("< 227");
    EXPECT_TRUE(echo.flushIfDue(1000 + TLogEcho::kFlushIntervalMs - 1));
    EXPECT_EQ(bytesInFile(out), 7);
    EXPECT_FALSE(echo.flushIfDue(1000 + TLogEcho::kFlushIntervalMs));
    EXPECT_EQ(bytesInFile(out), 7 + 6);
    EXPECT_FALSE(echo.flushIfDue(1000 + TLogEcho::kFlushIntervalMs + 1)) << "all is out";
    // A clock that went back does not hold the lines for good.
    echo.writeLine("> STOR");
    EXPECT_FALSE(echo.flushIfDue(0));
    EXPECT_EQ(bytesInFile(out), 7 + 6 + 7);
    echo.setStream(nullptr);
    std::fclose(out);
}

}  // namespace
