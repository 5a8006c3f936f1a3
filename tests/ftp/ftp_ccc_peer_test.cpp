// CCC against a real explicit FTPS server (tests/support/peers/ccc_ftp_server.py, the
// ssl module's unwrap doing the close_notify exchange): after its 200 the commands go
// in plain text on the same connection and are answered; a refusal keeps TLS.

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "tls_control_peer.h"
#include "upload_test_support.h"

using namespace ftp;

namespace {

// The server with a given answer to CCC, and whether it hangs up after its 200.
class CccPeer : public ftptest::TlsControlPeer {
  public:
    explicit CccPeer(const QString& cccReply = {}, bool hangUpAfterCcc = false)
        : TlsControlPeer({cccReply, hangUpAfterCcc, {}, {}}) {}
};

class FtpCccPeer : public ::testing::Test {
  protected:
    void connectTo(const CccPeer& peer) {
        cli.SetHostName(peer.host());
        cli.SetPort(QString::number(peer.port()));
        cli.SetUserName("bob");
        cli.SetPassWord("secret");
        cli.SetTimeout(10);
        cli.SetTlsMode(ftpTlsExplicit);
        ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString() << peer.log().toStdString();
        ASSERT_TRUE(cli.DataProtected());
    }
    QString log() const { return cli.displays.join('\n'); }

    testsupport::ScopedTrustStore trust{testsupport::testCertificates().caFile()};
    ftptest::SyncCli cli;
};

TEST_F(FtpCccPeer, AfterCccTheNextCommandsGoInPlainTextAndAreAnswered) {
    CccPeer peer;
    connectTo(peer);
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::CccAsync))
        << cli.ErrorMessage().toStdString() << "\n"
        << log().toStdString() << peer.log().toStdString();
    EXPECT_TRUE(cli.displays.contains("! Control connection in plain text after CCC"))
        << log().toStdString();

    ASSERT_TRUE(cli.Pwd()) << cli.ErrorMessage().toStdString() << peer.log().toStdString();
    EXPECT_EQ(cli.ReplyLine(), "257 \"/\" is the current directory, in plain text");
    ASSERT_TRUE(cli.Pwd()) << "a second command: the connection stays in step";
    EXPECT_TRUE(cli.DataProtected()) << "the data connections keep PROT P";
    EXPECT_TRUE(cli.Quit());
    EXPECT_EQ(peer.commands(), (QStringList{"PLAIN: AUTH TLS", "TLS: PBSZ 0", "TLS: PROT P",
                                            "TLS: USER bob", "TLS: PASS ***", "TLS: CCC",
                                            "PLAIN: PWD", "PLAIN: PWD", "PLAIN: QUIT"}));
}

// The data connections keep the protection PROT P gave them: an upload after CCC is in
// TLS and arrives whole, while its commands went in plain text.
TEST_F(FtpCccPeer, UploadAfterCccKeepsItsDataConnectionInTls) {
    CccPeer peer;
    connectTo(peer);
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::CccAsync)) << cli.ErrorMessage().toStdString();
    const QByteArray bytes = ftptest::randomBytes((1 << 20) + 3, 9);
    ftptest::LocalFiles files;
    cli.SetPassiveMode(true);
    cli.SetLocalFileName(files.write("after-ccc.bin", bytes));
    cli.SetHostFileName("after-ccc.bin");
    ASSERT_TRUE(cli.Put()) << cli.ErrorMessage().toStdString() << "\n"
                           << log().toStdString() << peer.log().toStdString();
    const QString sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    EXPECT_TRUE(peer.log().contains(
        QStringLiteral("STORED after-ccc.bin %1 %2 over TLS").arg(bytes.size()).arg(sha)))
        << peer.log().toStdString();
    EXPECT_TRUE(peer.commands().contains("PLAIN: STOR after-ccc.bin")) << peer.log().toStdString();
    EXPECT_TRUE(cli.Quit());
}

// Plain text may only follow the server's close_notify: a server that hangs up instead
// fails the request, and nothing is taken for a switch that did not happen.
TEST_F(FtpCccPeer, ServerEndingTheConnectionInsteadOfItsCloseNotifyFailsCcc) {
    CccPeer peer({}, /*hangUpAfterCcc=*/true);
    connectTo(peer);
    EXPECT_FALSE(cli.RunAndWait(&TCustomFtpCli::CccAsync));
    EXPECT_TRUE(cli.ErrorMessage().contains("close_notify")) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.Connected());
    EXPECT_FALSE(cli.displays.contains("! Control connection in plain text after CCC"))
        << log().toStdString();
}

// Whatever the refusal, TLS stays in place: nothing may go out in plain text after it.
TEST_F(FtpCccPeer, RefusedCccFailsTheRequestAndKeepsTls) {
    for (const char* refusal :
         {"500 CCC not understood", "502 CCC not implemented", "533 CCC denied by policy"}) {
        SCOPED_TRACE(refusal);
        CccPeer peer(refusal);
        connectTo(peer);
        EXPECT_FALSE(cli.RunAndWait(&TCustomFtpCli::CccAsync));
        EXPECT_EQ(cli.ErrorMessage(), refusal);
        EXPECT_FALSE(cli.displays.contains("! Control connection in plain text after CCC"));

        ASSERT_TRUE(cli.Pwd()) << cli.ErrorMessage().toStdString() << peer.log().toStdString();
        EXPECT_EQ(cli.ReplyLine(), "257 \"/\" is the current directory, over TLS");
        EXPECT_TRUE(cli.Quit());
        EXPECT_EQ(peer.commands().mid(5), (QStringList{"TLS: CCC", "TLS: PWD", "TLS: QUIT"}));
        cli.displays.clear();
    }
}

}  // namespace
