// The data connection of an IPv6 control connection against the scripted server on ::1:
// EPSV and its 229 replies in every form a server may send (and the malformed ones),
// EPSV refused, EPRT with the control connection's local address and the port range,
// and the EPSV that goes ahead of a STOR. The IPv4 forms stay PASV and PORT
// (ftp_data_connection_test.cpp).

#include <gtest/gtest.h>

#include <QTcpServer>

#include "ftp/ftp_extended_address.h"
#include "platform/host_lookup.h"
#include "support/ipv6_loopback.h"
#include "support/silent_listener.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::UploadCli;
using testsupport::ScriptedServer;

namespace {

class FtpOverIPv6 : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without an IPv6
    // loopback reports these tests as skipped, not failed. The login is scripted here, which means
    // every step a test adds to the server comes after it.
    void SetUp() override {
        if (!testsupport::hasIPv6Loopback()) GTEST_SKIP() << testsupport::kNoIPv6Loopback;
        cli.useLogin(srv);
        testsupport::scriptLogin(srv);
        cli.SetLocalFileName(files.write("a.bin", ftptest::randomBytes(3000)));
        cli.SetHostFileName("a.bin");
    }
    // The login is the request behind reports[0], so call this once and before any put().
    bool login() {
        cli.ConnectAsync();
        return cli.waitReports(1) && cli.reports[0].code == 0;
    }
    // n is the total number of reports since the client was made, not the number of uploads: the
    // login is 1, the first upload 2, the second 3. True says only that the report arrived.
    // Whether the upload worked stands in reports[n - 1].code, which the caller checks.
    bool put(int n) {
        cli.PutAsync();
        return cli.waitReports(n, ftptest::kWaitMs);
    }
    // Scripts one whole passive upload. The 226 is held back until the client has closed the data
    // connection, since that close is what marks the end of the file.
    ScriptedServer& scriptEpsvStore(const QString& name,
                                    const QString& reply = ScriptedServer::kEpsvTemplate) {
        return srv.expect("EPSV")
            .pasv(reply)
            .expect("STOR " + name)
            .acceptData()
            .reply("150 Ok to send")
            .awaitDataClose()
            .reply("226 Transfer complete");
    }

    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    ScriptedServer srv{ScriptedServer::Family::IPv6};
    UploadCli cli;
    LocalFiles files;
};

TEST_F(FtpOverIPv6, TheHostSettingTakesTheAddressInBrackets) {
    cli.SetHostName("[::1]");
    ASSERT_TRUE(login()) << srv.report();
    EXPECT_TRUE(cli.Connected());
}

TEST_F(FtpOverIPv6, ANameWhoseFirstAddressDoesNotAnswerIsReachedAtItsSecond) {
    // ftp.dual.test stands for 127.0.0.2, which does not answer, and for ::1, where the
    // server is; the log names the address taken, and the IPv6 connection uses EPSV.
    testsupport::SilentListener silent(QHostAddress("127.0.0.2"), srv.port());
    ASSERT_TRUE(silent.ok());
    platform::THostLookupBroker::instance()->substituteForTests(
        [](const QString& name) -> std::optional<QList<QHostAddress>> {
            if (name != "ftp.dual.test") return std::nullopt;
            return QList<QHostAddress>{QHostAddress("127.0.0.2"), QHostAddress("::1")};
        });
    cli.SetHostName("ftp.dual.test");
    cli.SetPassiveMode(true);
    scriptEpsvStore("a.bin");
    const bool loggedIn = login();
    // The broker is one shared instance, so the substitute has to go before the first assertion
    // that can leave the test. That is why the login's result is kept in a variable and asserted
    // only on the next line.
    platform::THostLookupBroker::instance()->substituteForTests(nullptr);
    ASSERT_TRUE(loggedIn) << srv.report();
    EXPECT_TRUE(cli.notices().contains(QStringLiteral("! Connected to [::1]:%1").arg(srv.port())))
        << cli.displays.join('\n').toStdString();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
}

// The replies to EPSV. A well-formed 229 leads to its port at the control connection's
// peer, whatever its address field says; every other code ends the transfer with its
// reply (there is no IPv4 form to fall back to); a 229 that cannot be read strictly
// ends it with 425. The control connection stays in step, so the next upload works.
struct EpsvCase {
    // Also the last part of the test's name, so it must be unique in the list and hold only
    // letters and digits.
    const char* name;
    const char* reply;  // %2 becomes the data port
    // Chooses the script: true plays a complete upload, false ends the server's part after the
    // reply to EPSV.
    bool opensDataPort;
    // 0 for a finished upload, otherwise the code of the server's reply, or 425 where the client
    // itself words the error.
    int code;
    const char* errorMessage;
    const char* notice;  // a "! " line that must be shown, or empty
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const EpsvCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class FtpEpsvReply : public FtpOverIPv6, public ::testing::WithParamInterface<EpsvCase> {};

// Both uploads are scripted before the login. The first ends as the case says; the second must
// then find the server exactly at its own EPSV, which fails if the client left a reply unread or
// sent a command too many.
TEST_P(FtpEpsvReply, EndsTheTransferAsTheReplySaysAndKeepsTheSession) {
    const EpsvCase& c = GetParam();
    cli.SetPassiveMode(true);
    if (c.opensDataPort)
        scriptEpsvStore("a.bin", c.reply);
    else
        srv.expect("EPSV").reply(c.reply);
    scriptEpsvStore("b.bin");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, c.code) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.ErrorMessage().toStdString(), c.errorMessage);
    if (*c.notice) {
        EXPECT_TRUE(cli.notices().contains(c.notice)) << cli.displays.join('\n').toStdString();
    } else {
        // With no notice expected, no notice may mention EPSV at all. This covers the case where
        // the reply names ::1 itself: an address equal to the peer's is nothing to report.
        for (const QString& n : cli.notices()) EXPECT_FALSE(n.contains("EPSV")) << n.toStdString();
    }
    // Without the store sent ahead, STOR waits for a usable EPSV reply, so a failed case must
    // never have sent it.
    EXPECT_EQ(srv.received().contains("STOR a.bin"), c.code == 0);
    EXPECT_FALSE(srv.received().contains("PASV"));
    // Only a successful first upload has data of its own to look at. value(0) gives an empty entry
    // if there is none, so the size check fails without reading out of range.
    if (c.code == 0) {
        EXPECT_EQ(srv.dataReceivedAll().value(0).size(), 3000);
    }

    // Only the remote name changes; the local file is still a.bin, hence 3000 bytes again below.
    cli.SetHostFileName("b.bin");
    ASSERT_TRUE(put(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    EXPECT_TRUE(srv.finished()) << srv.report();
}

// In the 227 case the reply is positive and even holds a port (4 * 256 + 1 = 1025), yet it is no
// answer to EPSV and becomes the error. 65536 is one above the largest port. A digit cannot be a
// delimiter because the port could not be told from it: 11121211 might mean 2121 between 1s, or a
// port 2 that ends at the next 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, FtpEpsvReply,
    ::testing::Values(
        EpsvCase{"Usual", "229 Entering Extended Passive Mode (|||%2|)", true, 0, "", ""},
        EpsvCase{"OtherDelimiter", "229 Entering Extended Passive Mode (!!!%2!)", true, 0, "", ""},
        EpsvCase{"TrailingText", "229 Extended (|||%2|). Have fun", true, 0, "", ""},
        EpsvCase{"ProtocolAndTheServersAddress", "229 Extended (|2|::1|%2|)", true, 0, "", ""},
        EpsvCase{"AnotherAddressIsIgnored", "229 Extended (|2|2001:db8::5|%2|)", true, 0, "",
                 "! EPSV reply names 2001:db8::5, ignored: data connection goes to ::1"},
        EpsvCase{"NotImplemented", "502 EPSV not implemented", false, 502,
                 "502 EPSV not implemented", ""},
        EpsvCase{"NotUnderstood", "500 EPSV not understood", false, 500, "500 EPSV not understood",
                 ""},
        EpsvCase{"APasvAnswer", "227 Entering Passive Mode (127,0,0,1,4,1)", false, 227,
                 "227 Entering Passive Mode (127,0,0,1,4,1)", ""},
        EpsvCase{"NoParentheses", "229 Entering Extended Passive Mode |||2121|", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 Entering Extended Passive Mode "
                 "|||2121|",
                 ""},
        EpsvCase{"TooFewDelimiters", "229 (||2121|)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (||2121|)", ""},
        EpsvCase{"MixedDelimiters", "229 (|||2121!)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (|||2121!)", ""},
        EpsvCase{"PortZero", "229 (|||0|)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (|||0|)", ""},
        EpsvCase{"PortBeyond16Bits", "229 (|||65536|)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (|||65536|)", ""},
        EpsvCase{"SignedPort", "229 (|||+2121|)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (|||+2121|)", ""},
        EpsvCase{"UnknownProtocol", "229 (|3||2121|)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (|3||2121|)", ""},
        EpsvCase{"DigitAsDelimiter", "229 (11121211)", false, 425,
                 "425 Unreadable port in the EPSV reply: 229 (11121211)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's script is the same as without the setting, since the commands still arrive as EPSV,
// then STOR. The client just does not wait for the 229 before it sends the second.
TEST_F(FtpOverIPv6, TheStoreGoesAheadOfEpsvAsItDoesOfPasv) {
    cli.SetPassiveMode(true);
    cli.SetStorBehindPasv(true);
    scriptEpsvStore("a.bin");
    ASSERT_TRUE(login()) << srv.report();
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    EXPECT_TRUE(srv.finished()) << srv.report();
}

TEST_F(FtpOverIPv6, EpsvRefusedWithTheStoreAheadEndsWithTheRefusalAndKeepsInStep) {
    // The STOR went out with the EPSV: its own reply is read before the request ends,
    // so the next upload is answered by its own replies.
    cli.SetPassiveMode(true);
    cli.SetStorBehindPasv(true);
    // Two commands are out, so two replies come back. The request must report the first, 502, and
    // still consume the 425. Left unread, the 425 would be taken for the answer to the EPSV of
    // b.bin.
    srv.expect("EPSV")
        .reply("502 EPSV not implemented")
        .expect("STOR a.bin")
        .reply("425 Use PORT or PASV first");
    scriptEpsvStore("b.bin");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 502) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.ErrorMessage(), "502 EPSV not implemented");
    cli.SetHostFileName("b.bin");
    ASSERT_TRUE(put(3)) << srv.report();
    EXPECT_EQ(cli.reports[2].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    EXPECT_TRUE(srv.finished()) << srv.report();
}

TEST_F(FtpOverIPv6, ActiveModeAnnouncesTheLocalAddressWithEprt) {
    // No mode is set here, so the client's default is the active one. The bars are escaped because
    // a bare one means alternation in a regular expression.
    srv.expectMatch("EPRT \\|2\\|::1\\|[0-9]+\\|")
        .reply("200 EPRT command successful")
        .expect("STOR a.bin")
        .connectData()
        .reply("150 Ok to send")
        .awaitDataClose()
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.portAddress(), QHostAddress("::1"));
    // The server connects to the port it read from the EPRT, so 0 would mean that none was
    // announced.
    EXPECT_NE(srv.portPort(), 0);
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    // filter() looks for a substring, and EPRT does not contain PORT, so a match could only come
    // from a PORT command.
    EXPECT_FALSE(srv.received().filter("PORT").size());
}

TEST_F(FtpOverIPv6, ActiveModeKeepsToThePortRange) {
    // A port that nothing listens on now, on either family.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    const quint16 port = probe.serverPort();
    // The probe has to let go of the port before the client listens on it.
    probe.close();
    // A range of one port makes the announced port known in advance, so the script can demand that
    // exact number.
    cli.SetDataPortRangeStart(port);
    cli.SetDataPortRangeEnd(port);
    srv.expectMatch(QStringLiteral("EPRT \\|2\\|::1\\|%1\\|").arg(port))
        .reply("200 EPRT command successful")
        .expect("STOR a.bin")
        .connectData()
        .reply("150 Ok to send")
        .awaitDataClose()
        .reply("226 Transfer complete");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.portPort(), port);
}

TEST_F(FtpOverIPv6, RefusedEprtEndsTheRequestWithItsCode) {
    // No STOR is scripted, as the refusal has to end the request before one is sent.
    srv.expectPrefix("EPRT ").reply("522 Network protocol not supported, use (1)");
    ASSERT_TRUE(login()) << srv.report();
    ASSERT_TRUE(put(2)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 522);
    EXPECT_EQ(cli.ErrorMessage(), "522 Network protocol not supported, use (1)");
    // EPRT announces a port that is already being listened on, so the refusal has to close that
    // listening socket as well.
    EXPECT_EQ(cli.FTransferSocket->State(), platform::wsClosed);
}

// A name of IPv4 addresses only works as a dotted address always did: PASV and 227.
class FtpOverIPv4Name : public ftptest::ScriptedLoginTest<> {
  protected:
    // TearDown also runs after a failed ASSERT, so here the tests need not clear the shared
    // substitute themselves.
    void TearDown() override {
        platform::THostLookupBroker::instance()->substituteForTests(nullptr);
    }
};

TEST_F(FtpOverIPv4Name, KeepsToPasvAndNamesTheAddressReached) {
    platform::THostLookupBroker::instance()->substituteForTests(
        [](const QString& name) -> std::optional<QList<QHostAddress>> {
            if (name != "ftp.four.test") return std::nullopt;
            return QList<QHostAddress>{QHostAddress("127.0.0.1")};
        });
    cli.SetHostName("ftp.four.test");
    cli.SetPassiveMode(true);
    cli.SetLocalFileName(files.write("a.bin", ftptest::randomBytes(3000)));
    cli.SetHostFileName("a.bin");
    testsupport::scriptPassiveStore(srv, "a.bin", "150 Ok to send");
    ASSERT_TRUE(login()) << srv.report();
    EXPECT_TRUE(
        cli.notices().contains(QStringLiteral("! Connected to 127.0.0.1:%1").arg(srv.port())))
        << cli.displays.join('\n').toStdString();
    cli.PutAsync();
    ASSERT_TRUE(cli.waitReports(2, ftptest::kWaitMs)) << srv.report();
    EXPECT_EQ(cli.reports[1].code, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(srv.dataReceived().size(), 3000);
    // The choice follows the address actually reached, not the fact that a name was given.
    EXPECT_FALSE(srv.received().contains("EPSV"));
}

// The first field is 1 for IPv4 and 2 for IPv6, and the port is one plain decimal number, unlike
// the two bytes of PORT.
TEST(FtpExtendedAddress, EprtNamesTheFamilyTheAddressAndThePort) {
    EXPECT_EQ(eprtCommandText(QHostAddress("2001:db8::1"), 6446), "EPRT |2|2001:db8::1|6446|");
    EXPECT_EQ(eprtCommandText(QHostAddress("192.0.2.7"), 21), "EPRT |1|192.0.2.7|21|");
    QHostAddress linkLocal("fe80::1");
    linkLocal.setScopeId("2");
    // The scope id is dropped: it numbers an interface of this machine and means nothing to the
    // server.
    EXPECT_EQ(eprtCommandText(linkLocal, 2000), "EPRT |2|fe80::1|2000|");
}

// Strict applies to the form of the group, not to the text around it: a parenthesis that does not
// fit is passed over and a later one still counts. The line must be a final 229, so "229-" is
// refused. Leading zeros are accepted, 021 giving 21, while blanks are refused both as delimiters
// and inside the port.
TEST(FtpExtendedAddress, A229IsReadStrictly) {
    struct Case {
        const char* reply;
        bool ok;
        int port;
        const char* addr;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", true, 6446, ""},
        {"229 (#1#192.0.2.7#65535#)", true, 65535, "192.0.2.7"},
        {"229 (bad) then (|||21|)", true, 21, ""},
        {"229-(|||21|)", false, 0, ""},
        {"227 (|||21|)", false, 0, ""},
        {"229 (|||21|", false, 0, ""},
        {"229 (|||021|)", true, 21, ""},
        {"229 (|||123456|)", false, 0, ""},
        {"229 (   21 )", false, 0, ""},
        {"229 ( 21 )", false, 0, ""},
        {"229 (|||2 1|)", false, 0, ""},
        {"229 (||||21|)", false, 0, ""},
        {"229", false, 0, ""},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, so that values left by an earlier reply cannot satisfy a
        // later check.
        TExtendedPassive out;
        EXPECT_EQ(parseExtendedPassiveReply(QString::fromLatin1(c.reply), out), c.ok) << c.reply;
        // After a refusal only the return value counts; port and addr of such cases are
        // placeholders.
        if (!c.ok) continue;
        EXPECT_EQ(out.Port, c.port) << c.reply;
        EXPECT_EQ(out.Addr, QString::fromLatin1(c.addr)) << c.reply;
    }
}

}  // namespace
