/*
 * Builds a small throwaway set of certificates in a temporary directory and points OpenSSL's
 * default trust at a chosen CA file. The TestCertificates constructor makes one key for the CA and
 * one shared by the server certificates, signs them and writes them as PEM; its accessors
 * afterwards only put paths together. ScopedTrustStore replaces two environment variables for its
 * lifetime and then puts the old state back. A failed check() throws std::runtime_error, so a
 * broken setup stops at the step it names.
 */
#include "support/test_certificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr long kDay = 24 * 60 * 60;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + step + " failed");
}

KeyPtr makeKey() {
    KeyPtr key(EVP_RSA_gen(2048));
    check(key != nullptr, "RSA key generation");
    return key;
}

// The context gives OpenSSL both certificates because some values are computed from them: "hash"
// for the subject key identifier is taken from cert's public key, which must therefore be set
// before this call.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    // The certificate stores its own copy, appended at the end (-1), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

struct CertFields {
    const char* commonName;
    const char* altNames;  // subjectAltName value, or nullptr for a CA
    long notBefore;        // seconds from now
    long notAfter;
    long serial;
};

// A certificate for key, signed by issuerKey under issuer (itself when issuer is null).
CertPtr makeCert(const CertFields& fields, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), fields.serial);
    // Both offsets are added to the current time, so -kDay (-86400 seconds) gives a certificate
    // that became valid yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fields.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), fields.notAfter);
    X509_set_pubkey(cert.get(), key);
    // This points into the certificate itself, so the entries added below change its subject
    // directly and the name must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillon tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(fields.commonName), -1, -1,
                               0);
    // A self-signed certificate copies its own subject as issuer, so the subject entries must be
    // complete by now.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // Alternative names mark a server certificate, which may not sign others; nullptr makes a CA
    // that may sign certificates and revocation lists.
    if (fields.altNames) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, fields.altNames);
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field and extension above. X509_sign
    // returns the signature's length, 256 bytes for a 2048-bit RSA key, and 0 on failure.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// The callback returns 1 on success, as the PEM writers do. Its result is checked only after
// fclose, so a throw does not leak the handle.
void writeFile(const QString& path, const std::function<int(FILE*)>& write, bool secret) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    check(f != nullptr, "opening a certificate file");
    // Access is narrowed to the owner before the first key byte is written.
    if (secret) ::fchmod(fileno(f), S_IRUSR | S_IWUSR);
    const int ok = write(f);
    std::fclose(f);
    check(ok == 1, "writing a certificate file");
}

void writeCert(const QString& path, X509* cert) {
    writeFile(
        path, [cert](FILE* f) { return PEM_write_X509(f, cert); }, false);
}

void writeKey(const QString& path, EVP_PKEY* key) {
    writeFile(
        path,
        [key](FILE* f) {
            // With no cipher and no passphrase the key is stored unencrypted, so it loads without
            // a prompt.
            return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        },
        true);
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

}  // namespace

TestCertificates::TestCertificates() {
    check(dir_.isValid(), "temporary directory");
    KeyPtr caKey = makeKey();
    KeyPtr serverKey = makeKey();
    // The null issuer makes the CA sign itself. Its private key stays in memory and is gone when
    // the constructor ends.
    CertPtr ca = makeCert({"Quillon test CA", nullptr, -kDay, 365 * kDay, 1}, caKey.get(), nullptr,
                          caKey.get());
    writeCert(caFile(), ca.get());
    writeKey(path("server.key"), serverKey.get());

    // Each row varies what a client checks: the expired one ran from 30 days ago until yesterday,
    // and the two self-signed ones differ in serial number (5 and 6) while sharing name and key.
    const struct {
        const char* file;
        CertFields fields;
        bool selfSigned;
    } servers[] = {
        {"localhost.pem", {"localhost", kLocalNames, -kDay, 365 * kDay, 2}, false},
        {"other.pem", {"other.example", "DNS:other.example", -kDay, 365 * kDay, 3}, false},
        {"expired.pem", {"localhost", kLocalNames, -30 * kDay, -kDay, 4}, false},
        {"self.pem", {"localhost", kLocalNames, -kDay, 365 * kDay, 5}, true},
        {"self-again.pem", {"localhost", kLocalNames, -kDay, 365 * kDay, 6}, true},
    };
    for (const auto& s : servers) {
        CertPtr cert = s.selfSigned ? makeCert(s.fields, serverKey.get(), nullptr, serverKey.get())
                                    : makeCert(s.fields, serverKey.get(), ca.get(), caKey.get());
        writeCert(path(s.file), cert.get());
    }
}

QString TestCertificates::path(const char* name) const {
    return dir_.filePath(QString::fromLatin1(name));
}
QString TestCertificates::caFile() const {
    return path("ca.pem");
}
TestServerCertificate TestCertificates::localhost() const {
    return {path("localhost.pem"), path("server.key")};
}
TestServerCertificate TestCertificates::otherName() const {
    return {path("other.pem"), path("server.key")};
}
TestServerCertificate TestCertificates::expired() const {
    return {path("expired.pem"), path("server.key")};
}
TestServerCertificate TestCertificates::selfSigned() const {
    return {path("self.pem"), path("server.key")};
}
TestServerCertificate TestCertificates::selfSignedAgain() const {
    return {path("self-again.pem"), path("server.key")};
}

const TestCertificates& testCertificates() {
    // Built on the first call and shared from then on, so the RSA keys are generated once per
    // process.
    static const TestCertificates certs;
    return certs;
}

namespace {
// Keeps an unset variable (nullopt) apart from one set to an empty string, so that restoreEnv can
// bring back either state.
std::optional<QByteArray> readEnv(const char* name) {
    if (const char* v = std::getenv(name)) return QByteArray(v);
    return std::nullopt;
}
void restoreEnv(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
}  // namespace

// The old values are read in the initializer list, before the body overwrites them. OpenSSL looks
// at these variables when default verify paths are loaded, so that must happen while this object
// lives.
ScopedTrustStore::ScopedTrustStore(const QString& caFile)
    : oldFile_(readEnv("SSL_CERT_FILE")), oldDir_(readEnv("SSL_CERT_DIR")) {
    qputenv("SSL_CERT_FILE", QFile::encodeName(caFile));
    // Without this, CAs in the system's certificate directory could still be found beside caFile.
    qputenv("SSL_CERT_DIR", QFile::encodeName(emptyDir_.path()));
}

ScopedTrustStore::~ScopedTrustStore() {
    restoreEnv("SSL_CERT_FILE", oldFile_);
    restoreEnv("SSL_CERT_DIR", oldDir_);
}

}  // namespace testsupport
