// The security commands as conversations with the scripted server, which speaks no TLS
// itself: what goes out before TLS is in place, what a refusal or a broken handshake
// leaves.

#include <gtest/gtest.h>

#include "ftp/ftp_sync_client.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"
#include "upload_test_support.h"

using namespace ftp;
using testsupport::ScriptedServer;

namespace {

class FtpTls : public ::testing::Test {
  protected:
    void SetUp() override {
        srv.greet("220 ready");
        cli.useLogin(srv);
        cli.SetTimeout(5);
        cli.SetTlsMode(ftpTlsExplicit);
    }
    bool loginSent() const {
        for (const QString& line : srv.received())
            if (line.startsWith("USER") || line.startsWith("PASS")) return true;
        return false;
    }

    testsupport::ScopedTrustStore trust{testsupport::testCertificates().caFile()};
    ScriptedServer srv;
    ftptest::SyncCli cli;
};

// A server that refuses AUTH TLS is told nothing more: no fall back to plain text, not
// even by a later request.
TEST_F(FtpTls, RefusedAuthEndsTheLoginWithoutUserOrPass) {
    srv.expect("AUTH TLS").reply("504 AUTH TLS not available");
    EXPECT_FALSE(cli.Connect());
    EXPECT_EQ(cli.ErrorMessage(), "504 AUTH TLS not available");
    EXPECT_FALSE(cli.RunAndWait(&TCustomFtpCli::UserAsync));
    EXPECT_FALSE(cli.Put());
    EXPECT_EQ(srv.received(), QStringList{"AUTH TLS"});
    EXPECT_FALSE(cli.DataProtected());
    EXPECT_TRUE(cli.TlsDescription().isEmpty());
}

// After 234 the server drops the connection, answers in plain text (with the 234 or
// after it), or sends garbage: each ends the login at once with a TLS failure, and no
// password goes out.
TEST_F(FtpTls, BrokenHandshakeAfter234FailsCleanly) {
    struct Case {
        const char* name;
        std::function<void(ScriptedServer&)> after234;
        bool with234 = false;  // the plain text comes in the same write as the 234
    };
    const Case cases[] = {
        {"drops the connection", [](ScriptedServer& s) { s.close(); }},
        {"answers with the 234", nullptr, true},
        {"answers in plain text", [](ScriptedServer& s) { s.pause(50).reply("331 password"); }},
        {"sends garbage", [](ScriptedServer& s) { s.pause(50).sendRaw(QByteArray(600, '\x17')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.greet("220 ready").expect("AUTH TLS");
        if (c.with234)
            server.reply(QStringList{"234 go ahead", "331 password"});
        else
            server.reply("234 go ahead");
        if (c.after234) c.after234(server);
        ftptest::SyncCli client;
        client.useLogin(server);
        client.SetTimeout(5);
        client.SetTlsMode(ftpTlsExplicit);
        EXPECT_FALSE(client.Connect());
        EXPECT_FALSE(client.Connected());
        EXPECT_TRUE(client.ErrorMessage().startsWith("500 TLS: "))
            << client.ErrorMessage().toStdString();
        // (A hang would end in the time-out's "426 Timeout" instead.)
        // The client's hello may hold a CR LF by chance, which the server then counts as
        // a line of its own; what matters is that nothing of the login went out.
        ASSERT_FALSE(server.received().isEmpty());
        EXPECT_EQ(server.received().first(), "AUTH TLS");
        EXPECT_FALSE(server.receivedBytes().contains("USER")) << server.report();
        EXPECT_FALSE(server.receivedBytes().contains("PASS")) << server.report();
    }
}

// With a TLS mode and TLS not yet in place, commands other than AUTH, FEAT and QUIT are
// refused before they reach the wire.
TEST_F(FtpTls, NoCommandGoesOutBeforeTls) {
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::OpenAsync));
    EXPECT_FALSE(cli.RunAndWait(&TCustomFtpCli::UserAsync));
    EXPECT_EQ(cli.errors, QStringList{"FTP component has not started TLS"});
    EXPECT_FALSE(loginSent());
}

}  // namespace
