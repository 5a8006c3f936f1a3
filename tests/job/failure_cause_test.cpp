// The cause lines of a batch that could not get going: which server, and why.
#include "job/failure_cause.h"

#include <gtest/gtest.h>

namespace {

// Without the brackets, ::1 with port 21 would read as ::1:21, itself a valid IPv6 address. An
// empty host is not refused: the label is then just the port, ":21".
TEST(ServerLabel, ShowsTheWellKnownNumberForAServiceNameAndBracketsAnIpv6Address) {
    const struct {
        job::HostPort server;
        const char* label;
    } cases[] = {
        {{"ftp.example.com", "ftp"}, "ftp.example.com:21"},
        {{"ftp.example.com", "2121"}, "ftp.example.com:2121"},
        {{"::1", "ftp"}, "[::1]:21"},
        {{"", "ftp"}, ":21"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job::serverLabel(c.server, "ftp", 21), c.label) << c.label;
}

// The "(Winsock error #...)" ending decides: with it, both the leading 500 and the ending go;
// without it, "500 Connection refused" keeps even its code.
TEST(ConnectFailureReason, KeepsTheSocketFailuresTextAndAnyOtherMessageWhole) {
    const struct {
        const char* message;
        const char* reason;
    } cases[] = {
        {"500 Connection refused (Winsock error #10061)", "Connection refused"},
        {"500 Host not found (Winsock error #11001)", "Host not found"},
        {"426 Timeout", "426 Timeout"},
        {"500 Connection refused", "500 Connection refused"},
        {"", ""},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed message tells which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ(job::connectFailureReason(c.message), c.reason) << c.message;
}

// A server may echo what it was sent; the password never reaches a report line.
TEST(WithoutSecret, WritesEveryOccurrenceOfThePasswordAsStars) {
    EXPECT_EQ(job::withoutSecret("530 'PASS s3cret' refused for s3cret", "s3cret"),
              "530 'PASS ***' refused for ***");
    EXPECT_EQ(job::withoutSecret("552 Disk quota exceeded", "s3cret"), "552 Disk quota exceeded");
    EXPECT_EQ(job::withoutSecret("550 Permission denied", ""), "550 Permission denied");
}

}  // namespace
