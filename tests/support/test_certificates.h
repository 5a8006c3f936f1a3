#pragma once
// Certificates made for the tests, with OpenSSL, once per test process: a private CA and
// server certificates signed by it, plus self-signed ones, written as PEM files into a
// private temporary directory so real servers (aiosmtpd, vsftpd) can load them too.
//
//   const testsupport::TestCertificates& certs = testsupport::testCertificates();
//   testsupport::ScopedTrustStore trust(certs.caFile());   // the CA is "the system's"
//   auto server = platform::TTlsContext::Server(certs.localhost().cert, ...);
//
// The keys are throw-away test keys, readable only by the user running the tests.

#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace testsupport {

struct TestServerCertificate {
    QString cert;  // PEM certificate file
    QString key;   // PEM private key file
};

class TestCertificates {
  public:
    TestCertificates();  // throws std::runtime_error when OpenSSL refuses a step

    QString dir() const { return dir_.path(); }
    QString caFile() const;  // the private CA's certificate
    // Signed by the CA, for localhost and 127.0.0.1, valid from yesterday for a year.
    TestServerCertificate localhost() const;
    // Signed by the CA, for other.example only.
    TestServerCertificate otherName() const;
    // Signed by the CA, for localhost and 127.0.0.1, expired since yesterday.
    TestServerCertificate expired() const;
    // Self-signed, for localhost and 127.0.0.1; a second one with its own bytes stands
    // for a server whose certificate changed.
    TestServerCertificate selfSigned() const;
    TestServerCertificate selfSignedAgain() const;

  private:
    QString path(const char* name) const;
    QTemporaryDir dir_;
};

// The certificates of this test process, made on first use.
const TestCertificates& testCertificates();

// For its life, the system trust store OpenSSL loads by default is the given file
// (SSL_CERT_FILE); an empty directory stands in for SSL_CERT_DIR so nothing else counts.
class ScopedTrustStore {
  public:
    explicit ScopedTrustStore(const QString& caFile);
    ~ScopedTrustStore();
    ScopedTrustStore(const ScopedTrustStore&) = delete;
    ScopedTrustStore& operator=(const ScopedTrustStore&) = delete;

  private:
    std::optional<QByteArray> oldFile_;
    std::optional<QByteArray> oldDir_;
    QTemporaryDir emptyDir_;
};

}  // namespace testsupport
