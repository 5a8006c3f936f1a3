// Whole batches over FTPS: "ftpes://" against pyftpdlib's TLS handler and "ftps://"
// against vsftpd with implicit TLS, with certificates made by the tests. The files
// arrive byte for byte, the log names the protocol and cipher, and a certificate that
// fails its checks stops the FTP side before any password, with its reason and its
// fingerprint in the report.
#include <QCryptographicHash>
#include <QRegularExpression>

#include "batch_fixture.h"
#include "platform/tls_certificate.h"
#include "support/test_certificates.h"
#include "support/vsftpd_batch.h"

namespace batchtest {
namespace {

// The time is part of the text, and the tests compare the whole body with this line plus one empty
// string. They pass only if the run sees a clock standing at 14:03:07.
const QString kSuccessLine = "FTP Transfers successfully completed at 14:03:07";

const testsupport::TestCertificates& certs() {
    return testsupport::testCertificates();
}

// Not random: the same size and seed give the same bytes, so a test can rebuild what it sent. With
// seed 1 the bytes start 1, 132, 7 (263 & 0xFF). The term i / 977 shifts the pattern every 977
// bytes, so it does not simply repeat every 256 and a dropped or doubled block shows.
QByteArray randomBytes(int size, int seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
    return bytes;
}

// Comparing digests keeps a failure message to two short hex strings instead of a megabyte of
// binary.
std::string md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// A file that cannot be opened gives the text "missing", so it cannot pass for a file that arrived
// empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// Each test gets a fresh fixture whose trust store is set before SetUp runs and lasts until the
// test ends. A test then starts its peer, points cfg at it, calls run() and reads errors(),
// commands(), logLines() and body(), which have nothing to show before that.
class BatchTls : public BatchRun {
  protected:
    void SetUp() override {
        BatchRun::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so without this check the
        // files would be written into a half-made fixture.
        if (HasFatalFailure()) return;
        writeLocal("a.bin", binary);
        writeLocal("b.txt", text);
    }

    // pyftpdlib requiring TLS everywhere, with cert, reached as "ftpes://".
    void useExplicitPeer(const testsupport::TestServerCertificate& cert) {
        testsupport::FtpPeer::Options o;
        o.tlsCertificate = cert.cert;
        o.tlsKey = cert.key;
        // The peer picks its port when it is made, so the host name below can be built only after
        // this.
        ftp.emplace(o);
        ASSERT_TRUE(QDir().mkpath(QDir(ftp->home()).filePath("upload")));
        cfg.SetFTPHostName(QStringLiteral("ftpes://127.0.0.1:%1").arg(ftp->port()));
    }

    // True if at least one whole log line matches. "! TLS 1.3 TLS_AES_128_GCM_SHA256" does; TLS
    // 1.1 does not, nor does a cipher name with hyphens, since \w does not take them.
    bool tlsLine() const {
        static const QRegularExpression line(QStringLiteral("^! TLS 1\\.[23] TLS_\\w+$"));
        return !logLines().filter(line).isEmpty();
    }

    testsupport::ScopedTrustStore trust{certs().caFile()};
    // 1048579 bytes: three more than a whole mebibyte, so the last block sent is a short one.
    const QByteArray binary = randomBytes(1024 * 1024 + 3, 1);
    // Any conversion of line endings on the way would change these bytes.
    const QByteArray text = "one\r\ntwo\r\n";
};

TEST_F(BatchTls, ExplicitFtpsSendsEveryFileByteForByteAndLogsTheCipher) {
    useExplicitPeer(certs().localhost());
    run();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    EXPECT_EQ(md5(ftp->readFile("upload/a.bin")), md5(binary));
    EXPECT_EQ(ftp->readFile("upload/b.txt"), text);
    ASSERT_GE(commands().size(), 5);
    // The order is the point: the control connection and the data channel are both protected
    // before the user name goes out. The password appears masked.
    EXPECT_EQ(commands().mid(0, 5),
              (QStringList{"AUTH TLS", "PBSZ 0", "PROT P", "USER bob", "PASS ***"}));
    EXPECT_TRUE(tlsLine()) << logLines().join('\n').toStdString();
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}));
}

TEST_F(BatchTls, ImplicitFtpsSendsEveryFileByteForByte) {
    testsupport::VsftpdPeer::Options o;
    o.tlsCertificate = certs().localhost().cert;
    o.tlsKey = certs().localhost().key;
    o.implicitTls = true;
    const auto vsftpd = testsupport::startVsftpdForBatch(cfg, o, "ftps://");
    // An empty result means there is no server to talk to, so the test ends before anything is
    // dereferenced.
    if (!vsftpd) return;
    run();

    EXPECT_TRUE(errors().isEmpty())
        << errors().join('\n').toStdString() << logLines().join('\n').toStdString();
    EXPECT_EQ(md5(readFile(vsftpd->uploadDirectory() + "/a.bin")), md5(binary));
    EXPECT_EQ(readFile(vsftpd->uploadDirectory() + "/b.txt"), text);
    // With implicit TLS the handshake comes before the first command, so there is nothing to ask
    // for with AUTH. PBSZ and PROT are still sent.
    EXPECT_FALSE(commands().contains("AUTH TLS"));
    EXPECT_EQ(commands().mid(0, 2), (QStringList{"PBSZ 0", "PROT P"}));
    EXPECT_TRUE(tlsLine()) << logLines().join('\n').toStdString();
    EXPECT_EQ(body(), QStringList({kSuccessLine, ""}));
}

TEST_F(BatchTls, AnUntrustedCertificateStopsTheFtpSideBeforeThePassword) {
    const testsupport::TestServerCertificate cert = certs().selfSigned();
    useExplicitPeer(cert);
    // Deletion is switched on so that finding a.bin afterwards proves something.
    cfg.SetDeleteLocalFiles(true);
    run();

    // The expected fingerprint is worked out from the same PEM file the peer serves.
    const auto shown = platform::TTlsCertificate::FromPem(readFile(cert.cert));
    ASSERT_TRUE(shown);
    const QStringList lines = errors();
    ASSERT_FALSE(lines.isEmpty());
    const QString first = lines.first();
    EXPECT_TRUE(first.startsWith(
        QStringLiteral("Could not connect to 127.0.0.1:%1: TLS: ").arg(ftp->port())))
        << first.toStdString();
    EXPECT_TRUE(first.contains("certificate refused")) << first.toStdString();
    EXPECT_TRUE(first.contains(shown->Sha256)) << first.toStdString();
    EXPECT_TRUE(lines.contains("File a.bin not transferred successfully."))
        << lines.join('\n').toStdString();
    for (const QString& c : commands())
        EXPECT_FALSE(c.startsWith("USER") || c.startsWith("PASS")) << c.toStdString();
    EXPECT_FALSE(logLines().join('\n').contains(ftp->password()));
    EXPECT_TRUE(QFile::exists(localPath("a.bin"))) << "nothing is deleted after a failure";
    EXPECT_TRUE(body().join('\n').contains(shown->Sha256)) << body().join('\n').toStdString();
}

// A small explicit FTPS server (tests/support/peers/ccc_ftp_server.py) that answers
// PBSZ or PROT as told, and would take data connections in clear.
class RefusingTlsPeer : public testsupport::PeerProcess {
  public:
    // An empty reply leaves its option off the command line, so the server is told to override
    // only the commands a case names.
    RefusingTlsPeer(const QString& pbszReply, const QString& protReply) {
        const testsupport::TestServerCertificate cert = certs().localhost();
        QStringList args{"--tls-cert", cert.cert, "--tls-key", cert.key};
        if (!pbszReply.isEmpty()) args << "--pbsz-reply" << pbszReply;
        if (!protReply.isEmpty()) args << "--prot-reply" << protReply;
        start(testsupport::peerScript("ccc_ftp_server.py"), args);
    }
    // The commands it read, each with the protection it came under.
    QStringList commands() const {
        QStringList out;
        for (const QString& line : log().split('\n'))
            if (line.startsWith("TLS: ") || line.startsWith("PLAIN: ")) out << line;
        return out;
    }
};

// Under a TLS setting a server that will not protect the data connections gets no
// file: the FTP phase ends after the refusal, with its reply on the report, passive
// or active, and no data connection is ever asked for.
TEST_F(BatchTls, ARefusedDataProtectionEndsTheFtpPhaseWithItsReply) {
    const struct {
        const char* what;
        QString pbsz, prot, reply;
    } cases[] = {
        {"PROT P refused",
         {},
         "536 Requested PROT level not supported by mechanism",
         "536 Requested PROT level not supported by mechanism"},
        {"PROT P refused, 534",
         {},
         "534 Request denied for policy reasons",
         "534 Request denied for policy reasons"},
        {"PBSZ refused", "500 PBSZ not understood", {}, "500 PBSZ not understood"},
    };
    for (const auto& c : cases) {
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (passive ? ", passive" : ", active"));
            // A new server for each of the six runs, so its log and port belong to one case and
            // one mode.
            RefusingTlsPeer server(c.pbsz, c.prot);
            cfg.SetFTPHostName(QStringLiteral("ftpes://127.0.0.1:%1").arg(server.port()));
            cfg.SetPassiveMode(passive);
            cfg.SetDeleteLocalFiles(true);
            run();

            // The whole list is compared, so a second error would fail too. The port fills %1 and
            // the reply then fills %2.
            EXPECT_EQ(errors(),
                      QStringList{QStringLiteral("Data connections to 127.0.0.1:%1 could not be "
                                                 "protected with TLS, nothing was uploaded: %2")
                                      .arg(server.port())
                                      .arg(c.reply)});
            const QStringList heard = server.commands();
            // Without this an empty log would pass the loop below unnoticed.
            ASSERT_FALSE(heard.isEmpty()) << server.log().toStdString();
            for (const QString& line : heard)
                EXPECT_FALSE(line.contains(QRegularExpression(
                    "^(TLS|PLAIN): (USER|PASS|TYPE|CWD|PASV|PORT|EPSV|EPRT|STOR|FEAT|MLSD|SIZE)")))
                    << line.toStdString();
            EXPECT_FALSE(server.log().contains("STORED")) << server.log().toStdString();
            EXPECT_TRUE(QFile::exists(localPath("a.bin")));
            EXPECT_EQ(body().value(1), errors().value(0));
        }
    }
}

}  // namespace
}  // namespace batchtest
