// The address texts of the data connection: the 227 reply the server sends to PASV and
// the PORT argument the client announces.
#include "ftp/ftp_data_address.h"

#include <gtest/gtest.h>

namespace {

using ftp::EConvertError;
using ftp::parsePassiveReply;
using ftp::portCommandText;

struct PassiveCase {
    const char* reply;
    const char* addr;
    std::uint16_t port;
};

void PrintTo(const PassiveCase& c, std::ostream* os) {
    *os << c.reply;
}

class PassiveReplyParse : public ::testing::TestWithParam<PassiveCase> {};

TEST_P(PassiveReplyParse, GivesAddressTextAndPort) {
    const auto& c = GetParam();
    const auto parsed = parsePassiveReply(QString::fromLatin1(c.reply));
    EXPECT_EQ(parsed.Addr.toStdString(), c.addr);
    EXPECT_EQ(parsed.Port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveReplyParse,
    ::testing::Values(
        PassiveCase{"227 Entering Passive Mode (192,168,1,20,19,137)", "192.168.1.20", 5001},
        PassiveCase{"227 Entering Passive Mode (10,0,0,5,4,1).", "10.0.0.5", 1025},
        PassiveCase{"227 Entering Passive Mode (127,0,0,1,255,255)", "127.0.0.1", 65535},
        // 16-bit arithmetic: the high part is not range-checked, it wraps with the sum.
        PassiveCase{"227 (1,2,3,4,256,1)", "1.2.3.4", 1},
        PassiveCase{"227 (1,2,3,4,-1,0)", "1.2.3.4", 65280},
        // Leading blanks and a sign are what the integer conversion accepts.
        PassiveCase{"227 (1,2,3,4, 4,+1)", "1.2.3.4", 1025},
        // The address fields are joined as text, never converted.
        PassiveCase{"227 (a,b,c,d,0,21)", "a.b.c.d", 21}));

// Forms the usual reading cannot take: the six numbers are found wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    UnusualForms, PassiveReplyParse,
    ::testing::Values(PassiveCase{"227 Entering Passive Mode 10,0,0,5,4,1", "10.0.0.5", 1025},
                      PassiveCase{"227 =10,0,0,5,4,1", "10.0.0.5", 1025},
                      PassiveCase{"227 Passive (10,0,0,5,4,1", "10.0.0.5", 1025},
                      PassiveCase{"227 Passive 10,0,0,5,4,1 (ok)", "10.0.0.5", 1025},
                      PassiveCase{"227 Entering Passive Mode: 10,0,0,5,255,255", "10.0.0.5",
                                  65535}));

TEST(PassiveReplyParseFailure, NonNumericOrMissingPortFieldsFail) {
    for (const char* reply :
         {"227 (1,2,3,4,x,1)", "227 (1,2,3,4,4,y)", "227 (1,2,3,4,4,)", "227 (1,2,3,4)",
          "227 Entering Passive Mode", "", "227 (1,2,3,4,4 ,1)", "227 (1,2,3,4,99999999999,1)",
          "227 Passive 1,2,3,4,5", "227 Passive 1,2,3,4,256,1", "227127,0,0,1"}) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(parsePassiveReply(QString::fromLatin1(reply)), EConvertError);
    }
}

TEST(PassiveReplyParseFailure, MessageNamesTheText) {
    try {
        parsePassiveReply("227 (1,2,3,4,4,zz)");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'zz' is not a valid integer value");
    }
}

TEST(StrToInt, AcceptsTheOrdinaryForms) {
    EXPECT_EQ(ftp::strToInt("0"), 0);
    EXPECT_EQ(ftp::strToInt("  42"), 42);
    EXPECT_EQ(ftp::strToInt("-7"), -7);
    EXPECT_EQ(ftp::strToInt("2147483647"), 2147483647);
    EXPECT_EQ(ftp::strToInt("-2147483648"), INT32_MIN);
    EXPECT_THROW(ftp::strToInt("2147483648"), EConvertError);
    EXPECT_THROW(ftp::strToInt("-"), EConvertError);
    EXPECT_THROW(ftp::strToInt("   "), EConvertError);
    EXPECT_THROW(ftp::strToInt("12a"), EConvertError);
}

TEST(PortCommand, ControlConnectionToLoopbackAnnouncesLoopback) {
    // The local address of a loopback connection may be any 127.x address; the server
    // is told 127.0.0.1.
    EXPECT_EQ(portCommandText(0x7F000001, 0x7F000005, 5001).toStdString(), "PORT 127,0,0,1,19,137");
}

TEST(PortCommand, OtherServersAreToldTheControlConnectionsLocalAddress) {
    EXPECT_EQ(portCommandText(0xC0A80101, 0xC0A8010A, 5001).toStdString(),
              "PORT 192,168,1,10,19,137");
    EXPECT_EQ(portCommandText(0x0A000001, 0x0A0000FE, 65535).toStdString(),
              "PORT 10,0,0,254,255,255");
    EXPECT_EQ(portCommandText(0x0A000001, 0x0A0000FE, 255).toStdString(), "PORT 10,0,0,254,0,255");
}

}  // namespace
