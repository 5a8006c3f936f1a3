/*
 * Checks how the lines of an SMTP server's EHLO reply are read and a login method is chosen from
 * them. ParseAuthLine adds mechanism names to the caller's list, AnnouncesExtension looks for a
 * keyword in one line, and AutoSelectMechanism picks from a list of names. The reply lines are
 * literals, so no connection is needed.
 */
#include "smtp/auth_mechanisms.h"

#include <gtest/gtest.h>

#include "qt_print.h"

namespace smtp {
namespace {

TEST(ParseAuthLine, BothFormsContributeEachNameOnce) {
    // One list goes through all the calls, so PLAIN, offered by the first and the last AUTH line,
    // must keep its first place and not appear again.
    QStringList found;
    for (const char* line :
         {"250-mail.example Hello", "250-AUTH LOGIN PLAIN", "250-auth=login cram-md5", "250-AUTH",
          "250-SIZE 1000", "250 AUTH  PLAIN\t"})
        ParseAuthLine(line, found);
    EXPECT_EQ(found, (QStringList{"LOGIN", "PLAIN", "CRAM-MD5"}));
}

TEST(ParseAuthLine, ShortAndUnrelatedLinesAddNothing) {
    QStringList found;
    for (const char* line :
         {"250 AUTH", "250-AUTH X", "250-AUTHX LOGIN", "250-8BITMIME", "AUTH LOGIN"})
        ParseAuthLine(line, found);
    // "250-AUTH X" is exactly ten characters long and names X.
    EXPECT_EQ(found, QStringList{"X"});
}

TEST(AnnouncesExtension, TheKeywordOfALineWithoutCaseWhateverItsParameters) {
    const struct {
        const char* line;
        bool announced;
    } cases[] = {
        {"250-8BITMIME", true},
        {"250 8bitmime", true},
        {"250-8BITMIME extra", true},
        {" 250 8BITMIME\t", true},
        {"250-mail.example", false},
        {"250-SIZE 8BITMIME", false},
        {"250-8BITMIMEX", false},
        {"250-", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnnouncesExtension(c.line, "8BITMIME"), c.announced) << c.line;
}

// An empty list and one with only GSSAPI and XOAUTH2 both give CRAM-MD5, so that result does not
// prove that the server announced it.
TEST(AutoSelectMechanism, TheStrongestAnnouncedWins) {
    const struct {
        QStringList announced;
        TSmtpAuthType chosen;
    } cases[] = {
        {{"PLAIN"}, smtpAuthPlain},
        {{"PLAIN", "LOGIN"}, smtpAuthLogin},
        {{"LOGIN", "PLAIN", "CRAM-MD5"}, smtpAuthCramMD5},
        {{"CRAM-SHA1", "PLAIN", "CRAM-MD5"}, smtpAuthCramSha1},
        {{}, smtpAuthCramMD5},
        {{"GSSAPI", "XOAUTH2"}, smtpAuthCramMD5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoSelectMechanism(c.announced), c.chosen)
            << c.announced.join(' ').toStdString();
}

}  // namespace
}  // namespace smtp
