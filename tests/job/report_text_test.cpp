// The report's texts against a fixed clock: the two outcomes, the dated subject and the
// trace line of a request completion.
#include "job/report_text.h"

#include <gtest/gtest.h>

#include "platform/name_bytes.h"

namespace {

// Pins the exact wording of the report's lines by passing in a fixed time instead of reading the
// clock. The outcome builder picks a success or failure line from the error list, then adds
// errors, notes and a closing empty line. Text from outside goes through the same escaping that
// the printable-line cases spell out, so one entry stays one line of the body. The remaining cases
// cover the subject and the one-line texts for failed deletions, finished requests and failed
// connections.
const QDateTime kFifthOfMarch(QDate(2024, 3, 5), QTime(14, 3, 7));

TEST(ReportOutcome, EmptyErrorLogGivesTheTimedSuccessLineAndOneEmptyLine) {
    EXPECT_EQ(job::reportOutcome({}, kFifthOfMarch),
              QStringList({"FTP Transfers successfully completed at 14:03:07", ""}));
}

TEST(ReportOutcome, ErrorsFollowTheFailureLineInTheirOrder) {
    const QStringList errors{"File b.txt not transferred successfully.",
                             "FTP component not connected"};
    EXPECT_EQ(job::reportOutcome(errors, kFifthOfMarch),
              QStringList({"FTP Transfers failed.  Error Log follows.",
                           "File b.txt not transferred successfully.",
                           "FTP component not connected", ""}));
}

// The number of entries decides the outcome, not their text: a list holding one empty string is a
// failure, and that string keeps its own line before the closing empty one.
TEST(ReportOutcome, AnEmptyErrorLineStillMeansFailure) {
    EXPECT_EQ(job::reportOutcome({""}, kFifthOfMarch),
              QStringList({"FTP Transfers failed.  Error Log follows.", "", ""}));
}

// Midnight has to read 00:00:00, which a twelve-hour format would not give, and the 9 seconds of
// the second case need their leading zero.
TEST(ReportOutcome, MidnightAndAfternoonUseTwoDigitTwentyFourHourFields) {
    EXPECT_EQ(job::reportOutcome({}, QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0))).first(),
              "FTP Transfers successfully completed at 00:00:00");
    EXPECT_EQ(job::reportOutcome({}, QDateTime(QDate(2024, 1, 1), QTime(23, 59, 9))).first(),
              "FTP Transfers successfully completed at 23:59:09");
}

TEST(ReportOutcome, ALineBreakInAnErrorLineCannotSplitTheBody) {
    // Unescaped, this single entry would become three lines: "File a", a lone "." and "QUIT not
    // transferred successfully." In SMTP a line with only a dot ends the message data.
    const QStringList body = job::reportOutcome({QString("File a") + QChar(u'\r') + QChar(u'\n') +
                                                 ".\r\nQUIT not transferred successfully."},
                                                kFifthOfMarch);
    // The failure line, the one error and the closing empty line; body[1] is read below, so a
    // wrong size has to stop the test here.
    ASSERT_EQ(body.size(), 3);
    EXPECT_EQ(body[1], "File a\\r\\n.\\r\\nQUIT not transferred successfully.");
}

struct PrintableCase {
    QString text;
    const char* shown;
};

// Every escape is undone in one way only: \r, \n, \xNN for the byte NN, \\ for a
// backslash; everything else stands for itself.
// The reconnects of a run follow the outcome and its errors, printable like them, and
// never turn a success into a failure.
TEST(ReportOutcome, NotesFollowTheOutcomeWithoutChangingIt) {
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 3, 7));
    // The first note carries a real CR and LF, which must come out as the visible characters \r\n;
    // the second needs no escaping and is expected back unchanged.
    const QStringList notes{"The connection to h:21 was lost (421 Bye\r\n); logging in again",
                            "Logged in again to h:21; b.bin is sent again whole."};
    EXPECT_EQ(job::reportOutcome({}, notes, at),
              QStringList({"FTP Transfers successfully completed at 14:03:07",
                           "The connection to h:21 was lost (421 Bye\\r\\n); logging in again",
                           notes[1], ""}));
    // mid(1) drops the first note, leaving the order to show: failure line, error, note, empty
    // line.
    EXPECT_EQ(job::reportOutcome({"File a not transferred successfully."}, notes.mid(1), at),
              QStringList({"FTP Transfers failed.  Error Log follows.",
                           "File a not transferred successfully.", notes[1], ""}));
    // With no notes, the three-argument form must give the same body as the two-argument one.
    EXPECT_EQ(job::reportOutcome({}, {}, at), job::reportOutcome({}, at));
}

TEST(PrintableLine, WritesControlCharactersUndecodableBytesAndBackslashesAsEscapes) {
    // The byte E9 followed by "." is not valid UTF-8, so the decoder has to keep it in a form from
    // which the printed line can still show \xE9.
    const QString latin1Name = platform::decodeNameBytes("caf\xe9.bin");
    // Doubling the backslash keeps the output unambiguous: a raw byte E9 prints as \xE9, while a
    // name that really contains those four characters prints as \\xE9. The control characters are
    // appended as QChar because a NUL inside a plain literal would end the string early.
    const PrintableCase cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"Grüße.txt", "Grüße.txt"},
        {QString("a") + QChar(u'\n') + "b", "a\\nb"},
        {QString("a") + QChar(u'\r') + "b", "a\\rb"},
        {QString("tab") + QChar(u'\t'), "tab\\x09"},
        {QString("nul") + QChar(u'\0') + "x", "nul\\x00x"},
        {QString("del") + QChar(0x7f), "del\\x7F"},
        {latin1Name, "caf\\xE9.bin"},
        {platform::decodeNameBytes("\xff\xfe"), "\\xFF\\xFE"},
        {"back\\slash", "back\\\\slash"},
        {"caf\\xE9.bin", "caf\\\\xE9.bin"},  // the name's own text, not a byte
        {"a\\nb", "a\\\\nb"},
        // U+10080 is written with the low surrogate 0xDC80, which is no stand-in here.
        {platform::decodeNameBytes("\xf0\x90\x82\x80"), "\xf0\x90\x82\x80"},
        {"", ""},
    };
    for (const PrintableCase& c : cases) EXPECT_EQ(job::printableLine(c.text), c.shown) << c.shown;
}

TEST(ReportSubject, TheDateFollowsTheConfiguredSubjectWithoutSeparator) {
    EXPECT_EQ(job::reportSubject("Nightly upload ", kFifthOfMarch), "Nightly upload 03/05/2024");
    EXPECT_EQ(job::reportSubject("Nightly upload", kFifthOfMarch), "Nightly upload03/05/2024");
    // The 31 can only be a day, so this case settles the order as month, day, year; an empty
    // subject leaves the date alone.
    EXPECT_EQ(job::reportSubject("", QDateTime(QDate(2025, 12, 31), QTime(1, 2, 3))), "12/31/2025");
}

TEST(DeleteFailureLine, NamesTheFileAndTheReason) {
    EXPECT_EQ(job::deleteFailureLine("a.txt", "Permission denied"), "a.txt - Permission denied");
}

// The code decides between success and failure, while requestError is the text to show for a
// failure; it may be empty.
struct RequestDoneCase {
    int request;
    unsigned code;
    const char* requestError;
    const char* expected;
};

class RequestDoneLine : public ::testing::TestWithParam<RequestDoneCase> {};

// Every failure shows its own text, socket failures too: a "0" there would read as
// success.
TEST_P(RequestDoneLine, ShowsTheRequestsOwnFailureAndZeroOnlyForSuccess) {
    const RequestDoneCase& c = GetParam();
    EXPECT_EQ(job::requestDoneLine(c.request, c.code, c.requestError), c.expected);
}

// With code 0 the line ends in "0". Otherwise the error text is shown, even when its number
// differs from the code (9999 with "550 mailbox unavailable") or it has none. Only when the text
// is empty does the code stand in for it, as with 10000.
INSTANTIATE_TEST_SUITE_P(
    Codes, RequestDoneLine,
    ::testing::Values(RequestDoneCase{0, 0, "", "RequestDone Rq=0 Error=0"},
                      RequestDoneCase{0, 10061, "10061 Connection refused",
                                      "RequestDone Rq=0 Error=10061 Connection refused"},
                      RequestDoneCase{5, 10004, "10004 Connection closed",
                                      "RequestDone Rq=5 Error=10004 Connection closed"},
                      RequestDoneCase{5, 10000, "", "RequestDone Rq=5 Error=10000"},
                      RequestDoneCase{4, 9999, "550 mailbox unavailable",
                                      "RequestDone Rq=4 Error=550 mailbox unavailable"},
                      RequestDoneCase{2, 550, "550 mailbox unavailable",
                                      "RequestDone Rq=2 Error=550 mailbox unavailable"},
                      RequestDoneCase{1, 20600, "Hello, no number",
                                      "RequestDone Rq=1 Error=Hello, no number"}));

struct FailureReasonCase {
    unsigned code;
    const char* requestError;
    const char* reason;
};

// Code 10004 appears twice to show that the code alone does not decide: "10004 Connection closed"
// loses its leading number, but "554 5.3.2 no service" does not start with 10004 and stays whole.
// With an empty text the number itself, 10060, becomes the reason.
TEST(ConnectionFailureReason, ASocketFailureLosesItsNumberAndAReplyStaysWhole) {
    const FailureReasonCase cases[] = {
        {10061, "10061 Connection refused", "Connection refused"},
        {11001, "11001 Host not found", "Host not found"},
        {10004, "10004 Connection closed", "Connection closed"},
        {10004, "554 5.3.2 no service", "554 5.3.2 no service"},
        {10060, "", "10060"},
    };
    for (const FailureReasonCase& c : cases)
        EXPECT_EQ(job::connectionFailureReason(c.code, c.requestError), c.reason) << c.requestError;
}

// QString::arg treats %1 and %2 as places to fill, so a server reply containing them must not be
// used as a pattern for a later arg call, or part of the reply would be replaced.
TEST(RequestDoneLineText, AnErrorTextWithPercentSignsIsShownAsItIs) {
    EXPECT_EQ(job::requestDoneLine(1, 501, "501 %1 %2 bad"),
              "RequestDone Rq=1 Error=501 %1 %2 bad");
}

}  // namespace
