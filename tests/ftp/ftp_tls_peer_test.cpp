// FTPS against real servers with certificates made by the tests: pyftpdlib's TLS handler
// (explicit, TLS required on every connection) and vsftpd (explicit and implicit, data
// connections required to resume the control connection's session). Files arrive byte
// for byte in both data connection modes; a certificate that fails its checks stops the
// login before USER, naming why and the certificate's fingerprint; a server without TLS
// is never talked to in plain text.

#include <gtest/gtest.h>

#include <QFile>
#include <optional>

#include "platform/tls_certificate.h"
#include "platform/tls_session.h"
#include "platform/trusted_certificates.h"
#include "support/peer_servers.h"
#include "support/test_certificates.h"
#include "support/vsftpd_peer.h"
#include "upload_test_support.h"

using namespace ftp;
using ftptest::LocalFiles;
using ftptest::randomBytes;
using testsupport::FtpPeer;
using testsupport::TestServerCertificate;
using testsupport::VsftpdPeer;

namespace {

const testsupport::TestCertificates& certs() {
    return testsupport::testCertificates();
}

class TlsCli : public ftptest::SyncCli {
  public:
    using TCustomFtpCli::FCommandSocket;
    using TCustomFtpCli::FResumeDataSessions;
    using TCustomFtpCli::FTlsContext;

    bool put(const LocalFiles& files, const QString& name, const QByteArray& bytes) {
        SetLocalFileName(files.write(name, bytes));
        SetHostFileName(name);
        return Put();
    }
    bool loginCommandSent() const {
        for (const QString& d : displays)
            if (d.startsWith("> USER") || d.startsWith("> PASS")) return true;
        return false;
    }
    QString log() const { return displays.join('\n'); }
    QStringList sentLines() const {
        QStringList out;
        for (const QString& d : displays)
            if (d.startsWith("> ")) out << d.mid(2);
        return out;
    }
};

// What every upload conversation checks: the files, and TLS in place before the login.
void expectUploadsArrive(TlsCli& cli, const std::function<QByteArray(const QString&)>& stored) {
    LocalFiles files;
    const QList<QPair<QString, QByteArray>> uploads = {
        {"empty.bin", {}},
        {"small.bin", QByteArray("a\r\nb\n\x00\xff", 7)},
        {"large.bin", randomBytes((1 << 20) + 17, 5)},
    };
    for (const auto& [name, bytes] : uploads) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(cli.put(files, name, bytes)) << cli.ErrorMessage().toStdString() << "\n"
                                                 << cli.log().toStdString();
        EXPECT_EQ(stored(name), bytes);
    }
    EXPECT_TRUE(cli.DataProtected());
    EXPECT_TRUE(cli.TlsDescription().startsWith("TLS 1.")) << cli.TlsDescription().toStdString();
    EXPECT_TRUE(cli.displays.contains("! " + cli.TlsDescription())) << cli.log().toStdString();
}

// ---- pyftpdlib ----

class PyftpdlibTls : public ::testing::TestWithParam<bool> {
  protected:
    testsupport::ScopedTrustStore trust{certs().caFile()};
    TlsCli cli;

    std::unique_ptr<FtpPeer> startPeer(const TestServerCertificate& cert) {
        FtpPeer::Options o;
        o.tlsCertificate = cert.cert;
        o.tlsKey = cert.key;
        auto peer = std::make_unique<FtpPeer>(o);
        cli.SetHostName(peer->host());
        cli.SetPort(QString::number(peer->port()));
        cli.SetUserName(peer->user());
        cli.SetPassWord(peer->password());
        cli.SetPassiveMode(GetParam());
        cli.SetTlsMode(ftpTlsExplicit);
        return peer;
    }
};

// AuthAsync alone: the connection, AUTH TLS and its handshake, and QUIT under TLS;
// no login, and no protection of data connections that this session will not open.
TEST_P(PyftpdlibTls, AuthAsyncPutsTlsInPlaceAndQuits) {
    const auto peer = startPeer(certs().localhost());
    cli.SetTlsMode(ftpTlsNone);  // the request itself asks for TLS
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::AuthAsync))
        << cli.ErrorMessage().toStdString() << peer->log().toStdString();
    EXPECT_EQ(cli.sentLines(), (QStringList{"AUTH TLS", "QUIT"})) << cli.log().toStdString();
    EXPECT_TRUE(cli.TlsDescription().startsWith("TLS 1.")) << cli.TlsDescription().toStdString();
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(cli.ReplyCode(), 234) << cli.ReplyLine().toStdString();
}

TEST_P(PyftpdlibTls, ExplicitUploadsListingAndDownloadAllGoOverTls) {
    const auto peer = startPeer(certs().localhost());
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString() << peer->log().toStdString();
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync));
    // TLS first, then the protection of the data connections, and only then the login.
    const QStringList sent = cli.sentLines();
    ASSERT_GE(sent.size(), 5);
    EXPECT_EQ(sent.mid(0, 5),
              (QStringList{"AUTH TLS", "PBSZ 0", "PROT P", "USER bob", "PASS ***"}));

    expectUploadsArrive(cli, [&](const QString& name) { return peer->readFile(name); });

    QStringList listing;
    cli.OnDisplayFile = [&](TCustomFtpCli*, QString& line) { listing << line; };
    cli.SetDisplayFileFlag(true);
    cli.SetHostFileName({});  // NLST of the whole directory
    ASSERT_TRUE(cli.Ls()) << cli.ErrorMessage().toStdString();
    listing.sort();
    EXPECT_EQ(listing, (QStringList{"empty.bin", "large.bin", "small.bin"}))
        << cli.log().toStdString();

    // And a file back: the download ends at the server's close_notify, whole.
    LocalFiles back;
    cli.SetDisplayFileFlag(false);
    cli.SetHostFileName("large.bin");
    cli.SetLocalFileName(back.path("large.bin"));
    ASSERT_TRUE(cli.Get()) << cli.ErrorMessage().toStdString();
    QFile got(back.path("large.bin"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), peer->readFile("large.bin"));
    EXPECT_TRUE(cli.Quit());
}

INSTANTIATE_TEST_SUITE_P(Modes, PyftpdlibTls, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// Each certificate the checks refuse ends the login before USER, and the error names the
// reason and the certificate's SHA-256 fingerprint.
TEST(FtpTlsCertificates, RefusedCertificatesStopTheLoginBeforeAnyPassword) {
    testsupport::ScopedTrustStore trust{certs().caFile()};
    struct Case {
        const char* name;
        TestServerCertificate cert;
        const char* reason;
    };
    const Case cases[] = {
        {"untrusted", certs().selfSigned(), "self-signed"},
        {"wrong name", certs().otherName(), "mismatch"},
        {"expired", certs().expired(), "expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpPeer::Options o;
        o.tlsCertificate = c.cert.cert;
        o.tlsKey = c.cert.key;
        FtpPeer peer(o);
        TlsCli cli;
        cli.SetHostName(peer.host());
        cli.SetPort(QString::number(peer.port()));
        cli.SetUserName(peer.user());
        cli.SetPassWord(peer.password());
        cli.SetTlsMode(ftpTlsExplicit);

        EXPECT_FALSE(cli.Connect());
        EXPECT_FALSE(cli.Connected());
        const QString error = cli.ErrorMessage();
        QFile pem(c.cert.cert);
        ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
        const auto shown = platform::TTlsCertificate::FromPem(pem.readAll());
        ASSERT_TRUE(shown);
        EXPECT_TRUE(error.contains(shown->Sha256)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.reason, Qt::CaseInsensitive)) << error.toStdString();
        EXPECT_FALSE(cli.loginCommandSent()) << cli.log().toStdString();
        EXPECT_FALSE(cli.DataProtected());
    }
}

// A certificate trusted on purpose counts for its host and port, the data connections
// included (they are checked under the control connection's port); a changed one is
// refused.
TEST(FtpTlsCertificates, TrustedSelfSignedAcceptedAndAChangedOneRefused) {
    testsupport::ScopedTrustStore trust{certs().caFile()};
    QTemporaryDir trusted;
    FtpPeer::Options o;
    o.tlsCertificate = certs().selfSigned().cert;
    o.tlsKey = certs().selfSigned().key;
    FtpPeer peer(o);
    QFile pem(o.tlsCertificate);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const auto cert = platform::TTlsCertificate::FromPem(pem.readAll());
    ASSERT_TRUE(cert);
    QString problem;
    ASSERT_TRUE(
        platform::storeTrustedCertificate(trusted.path(), peer.host(), peer.port(), *cert, problem))
        << problem.toStdString();

    TlsCli cli;
    cli.SetHostName(peer.host());
    cli.SetPort(QString::number(peer.port()));
    cli.SetUserName(peer.user());
    cli.SetPassWord(peer.password());
    cli.SetPassiveMode(true);
    cli.SetTlsMode(ftpTlsExplicit);
    cli.SetTrustedDirectory(trusted.path());
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync));
    LocalFiles files;
    const QByteArray bytes = randomBytes(100000, 9);
    ASSERT_TRUE(cli.put(files, "trusted.bin", bytes)) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(peer.readFile("trusted.bin"), bytes);
    cli.Quit();

    // The same host and port now shows another certificate.
    ASSERT_TRUE(platform::storeTrustedCertificate(
        trusted.path(), peer.host(), peer.port(), *platform::TTlsCertificate::FromPem([] {
            QFile f(certs().selfSignedAgain().cert);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()),
        problem));
    TlsCli changed;
    changed.SetHostName(peer.host());
    changed.SetPort(QString::number(peer.port()));
    changed.SetUserName(peer.user());
    changed.SetPassWord(peer.password());
    changed.SetTlsMode(ftpTlsExplicit);
    changed.SetTrustedDirectory(trusted.path());
    EXPECT_FALSE(changed.Connect());
    EXPECT_TRUE(changed.ErrorMessage().contains(cert->Sha256))
        << changed.ErrorMessage().toStdString();
    EXPECT_FALSE(changed.loginCommandSent());
}

// A TLS setting never falls back to plain text: a server without AUTH TLS ends the login
// with its refusal, and one that answers implicit TLS in plain text fails the handshake
// at once, without a hang.
TEST(FtpTlsFallback, PlainServerIsNeverGivenTheLogin) {
    FtpPeer peer;
    for (const TFtpTlsMode mode : {ftpTlsExplicit, ftpTlsImplicit}) {
        SCOPED_TRACE(toString(mode));
        TlsCli cli;
        cli.SetTimeout(10);
        cli.SetHostName(peer.host());
        cli.SetPort(QString::number(peer.port()));
        cli.SetUserName(peer.user());
        cli.SetPassWord(peer.password());
        cli.SetTlsMode(mode);
        EXPECT_FALSE(cli.Connect());
        EXPECT_FALSE(cli.loginCommandSent()) << cli.log().toStdString();
        EXPECT_FALSE(cli.ErrorMessage().isEmpty());
        if (mode == ftpTlsExplicit)
            EXPECT_TRUE(cli.ErrorMessage().startsWith("5")) << cli.ErrorMessage().toStdString();
        else
            EXPECT_TRUE(cli.ErrorMessage().contains("TLS")) << cli.ErrorMessage().toStdString();
    }
}

// ---- vsftpd ----

struct VsftpdCase {
    bool implicit;
    bool passive;
};

class VsftpdTls : public ::testing::TestWithParam<VsftpdCase> {
  protected:
    void SetUp() override {
        if (const QString why = VsftpdPeer::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    std::unique_ptr<VsftpdPeer> startPeer() {
        VsftpdPeer::Options o;
        o.anonymousUpload = true;
        o.tlsCertificate = certs().localhost().cert;
        o.tlsKey = certs().localhost().key;
        o.implicitTls = GetParam().implicit;
        auto peer = std::make_unique<VsftpdPeer>(o);
        cli.SetHostName(peer->host());
        cli.SetPort(QString::number(peer->port()));
        cli.SetUserName("anonymous");
        cli.SetPassiveMode(GetParam().passive);
        cli.SetTlsMode(GetParam().implicit ? ftpTlsImplicit : ftpTlsExplicit);
        cli.SetHostDirName("upload");
        return peer;
    }

    testsupport::ScopedTrustStore trust{certs().caFile()};
    TlsCli cli;
};

TEST_P(VsftpdTls, UploadsArriveByteForByteOverResumedDataSessions) {
    const auto peer = startPeer();
    ASSERT_TRUE(peer->started()) << peer->log().toStdString();
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString() << "\n"
                               << cli.log().toStdString() << peer->log().toStdString();
    ASSERT_TRUE(cli.Cwd()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::TypeSetAsync));
    EXPECT_EQ(cli.sentLines().contains("AUTH TLS"), !GetParam().implicit);
    // FEAT goes under TLS like any command (vsftpd's bare "PROT" names no level).
    ASSERT_TRUE(cli.RunAndWait(&TCustomFtpCli::FeatAsync)) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.ServerFeatures().contains(featPbsz)) << cli.log().toStdString();
    EXPECT_TRUE(cli.ServerFeatures().contains(featAuthTls)) << cli.log().toStdString();
    expectUploadsArrive(cli, [&](const QString& name) {
        QFile f(peer->uploadDirectory() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
    });
    EXPECT_TRUE(cli.Quit());
}

// vsftpd takes P-256 alone, so a client whose system lists P-384 first (as some do) has
// its first key share refused with a HelloRetryRequest. That happens once, on the control
// connection: every data connection offers the group it ended with first, is taken at
// once and still resumes the session.
TEST_P(VsftpdTls, DataConnectionsOfferTheControlConnectionsGroupFirst) {
    QString problem;
    cli.FTlsContext = platform::TTlsContext::Client(problem);
    ASSERT_TRUE(cli.FTlsContext) << problem.toStdString();
    ASSERT_TRUE(cli.FTlsContext->SetGroups("P-384:P-521:P-256:X25519"));
    const auto peer = startPeer();
    ASSERT_TRUE(peer->started()) << peer->log().toStdString();
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.Cwd()) << cli.ErrorMessage().toStdString();
    const platform::TTlsSession* control = cli.FCommandSocket->Tls();
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->HelloRetried()) << "vsftpd took P-384: this case needs a retry first";
    EXPECT_EQ(control->KeyExchangeGroup(), "secp256r1");

    LocalFiles files;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("f%1.bin").arg(n);
        const QByteArray bytes = randomBytes(4096, n);
        ASSERT_TRUE(cli.put(files, name, bytes)) << cli.ErrorMessage().toStdString();
        const platform::TTlsSession* data = cli.FTransferSocket->Tls();
        ASSERT_TRUE(data);
        EXPECT_FALSE(data->HelloRetried());
        EXPECT_EQ(data->KeyExchangeGroup(), "secp256r1");
        EXPECT_TRUE(data->SessionReused());
        QFile stored(peer->uploadDirectory() + "/" + name);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), bytes);
    }
    EXPECT_TRUE(cli.Quit());
}

// vsftpd refuses a data connection that does not resume the control connection's
// session; the upload fails and the server's refusal is shown.
TEST_P(VsftpdTls, DataConnectionWithoutResumptionIsRefusedByTheServer) {
    const auto peer = startPeer();
    ASSERT_TRUE(peer->started()) << peer->log().toStdString();
    ASSERT_TRUE(cli.Connect()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.Cwd());
    cli.FResumeDataSessions = false;
    LocalFiles files;
    EXPECT_FALSE(cli.put(files, "refused.bin", randomBytes(5000, 3)));
    EXPECT_NE(cli.ResultCode(), 0);
    EXPECT_TRUE(cli.log().contains("< 522")) << cli.log().toStdString();
    EXPECT_FALSE(QFile::exists(peer->uploadDirectory() + "/refused.bin") &&
                 QFile(peer->uploadDirectory() + "/refused.bin").size() == 5000);
}

// Implicit FTPS checks the certificate before the greeting is read: a certificate for
// another name ends the connect, with the reason and the fingerprint.
TEST(FtpTlsCertificates, ImplicitConnectRefusesACertificateForAnotherName) {
    if (const QString why = VsftpdPeer::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    testsupport::ScopedTrustStore trust{certs().caFile()};
    VsftpdPeer::Options o;
    o.tlsCertificate = certs().otherName().cert;
    o.tlsKey = certs().otherName().key;
    o.implicitTls = true;
    VsftpdPeer vsftpd(o);
    ASSERT_TRUE(vsftpd.started()) << vsftpd.log().toStdString();
    TlsCli cli;
    cli.SetHostName(vsftpd.host());
    cli.SetPort(QString::number(vsftpd.port()));
    cli.SetUserName("anonymous");
    cli.SetTlsMode(ftpTlsImplicit);
    EXPECT_FALSE(cli.Connect());
    const auto shown = platform::TTlsCertificate::FromPem([&] {
        QFile f(o.tlsCertificate);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(cli.ErrorMessage().contains(shown->Sha256)) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.ErrorMessage().contains("mismatch", Qt::CaseInsensitive))
        << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(cli.sentLines().isEmpty()) << cli.log().toStdString();
    EXPECT_FALSE(cli.displays.join('\n').contains("< 220")) << "no greeting read";
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdTls,
                         ::testing::Values(VsftpdCase{.implicit = false, .passive = true},
                                           VsftpdCase{.implicit = false, .passive = false},
                                           VsftpdCase{.implicit = true, .passive = true},
                                           VsftpdCase{.implicit = true, .passive = false}),
                         [](const auto& info) {
                             return std::string(info.param.implicit ? "Implicit" : "Explicit") +
                                    (info.param.passive ? "Passive" : "Active");
                         });

}  // namespace
