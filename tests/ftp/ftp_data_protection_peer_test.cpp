// Under TLS no data connection goes in plain text, against the explicit FTPS peer of
// tests/support/peers/ccc_ftp_server.py: a server that accepts AUTH TLS but refuses PROT
// P (534, 536) or PBSZ (500) ends the login with its reply, and every later transfer,
// passive or active, fails before its PASV or PORT, so the server is never offered a
// data connection and no byte of a file leaves.

#include <gtest/gtest.h>

#include <QFile>
#include <tuple>

#include "tls_control_peer.h"
#include "upload_test_support.h"

using namespace ftp;

namespace {

const QString kRefusal = "550 No data connection without TLS: PROT P is not in force";

struct RefusalCase {
    const char* name;
    ftptest::TlsControlPeer::Answers answers;
    QString loginReply;     // what the login ends with
    QStringList loginSent;  // the commands of the login, with their protection
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"Prot536",
     {{}, false, {}, "536 Requested PROT level not supported by mechanism"},
     "536 Requested PROT level not supported by mechanism",
     {"PLAIN: AUTH TLS", "TLS: PBSZ 0", "TLS: PROT P"}},
    {"Prot534",
     {{}, false, {}, "534 Request denied for policy reasons"},
     "534 Request denied for policy reasons",
     {"PLAIN: AUTH TLS", "TLS: PBSZ 0", "TLS: PROT P"}},
    {"Pbsz500",
     {{}, false, "500 PBSZ not understood", {}},
     "500 PBSZ not understood",
     {"PLAIN: AUTH TLS", "TLS: PBSZ 0"}},
};

struct TransferCase {
    const char* name;
    ftp::TFtpClient::TFtpRequestProc request;
    bool upload;
};

const TransferCase kTransfers[] = {
    {"STOR", &TCustomFtpCli::PutAsync, true},          {"APPE", &TCustomFtpCli::AppendAsync, true},
    {"REST STOR", &TCustomFtpCli::RestPutAsync, true}, {"RETR", &TCustomFtpCli::GetAsync, false},
    {"LIST", &TCustomFtpCli::DirAsync, false},         {"NLST", &TCustomFtpCli::LsAsync, false},
    {"MLSD", &TCustomFtpCli::MlsdAsync, false},
};

class FtpDataProtection
    : public ::testing::TestWithParam<std::tuple<RefusalCase, bool /*passive*/>> {
  protected:
    testsupport::ScopedTrustStore trust{testsupport::testCertificates().caFile()};
    ftptest::SyncCli cli;
    ftptest::LocalFiles files;
};

TEST_P(FtpDataProtection, RefusedProtectionLetsNoTransferOpenADataConnection) {
    const auto& [c, passive] = GetParam();
    ftptest::TlsControlPeer peer(c.answers);
    cli.SetHostName(peer.host());
    cli.SetPort(QString::number(peer.port()));
    cli.SetUserName("bob");
    cli.SetPassWord("secret");
    cli.SetTimeout(10);
    cli.SetTlsMode(ftpTlsExplicit);
    cli.SetPassiveMode(passive);

    EXPECT_FALSE(cli.Connect());
    EXPECT_EQ(cli.ErrorMessage(), c.loginReply) << peer.log().toStdString();
    ASSERT_TRUE(cli.Connected());
    EXPECT_FALSE(cli.DataProtected());
    // The batch still sets the type on a session whose login looked refused.
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync)) << cli.ErrorMessage().toStdString();

    const QString upload = files.write("a.bin", ftptest::randomBytes(100000));
    for (const TransferCase& t : kTransfers) {
        SCOPED_TRACE(t.name);
        const QString local = t.upload ? upload : files.path(QStringLiteral("down-%1").arg(t.name));
        cli.SetLocalFileName(local);
        cli.SetHostFileName("a.bin");
        cli.displays.clear();
        EXPECT_FALSE(cli.RunAndWait(t.request));
        EXPECT_EQ(cli.ResultCode(), 550);
        EXPECT_EQ(cli.ErrorMessage(), kRefusal);
        EXPECT_EQ(cli.displays, QStringList{"! " + kRefusal.mid(4)});
        EXPECT_FALSE(cli.FLocalStream);
        if (!t.upload) {
            EXPECT_FALSE(QFile::exists(local));
        }
        EXPECT_TRUE(cli.Connected());
    }
    EXPECT_TRUE(cli.Quit());
    // No PASV, no PORT, no transfer command: the server never listened for a data
    // connection, nor was it told where to make one.
    EXPECT_EQ(peer.commands(), c.loginSent + QStringList({"TLS: TYPE I", "TLS: QUIT"}))
        << peer.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Refusals, FtpDataProtection,
                         ::testing::Combine(::testing::ValuesIn(kRefusals), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Passive" : "Active");
                         });

}  // namespace
