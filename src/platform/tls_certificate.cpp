/*
 * Turns an X.509 certificate in DER or PEM form into plain Qt values and writes it back as PEM.
 * Both readers parse with OpenSSL and end in describe, which encodes the certificate again and
 * derives the names, the expiry and the fingerprint. Input that does not parse gives no value,
 * while a name or time that cannot be converted leaves just its own field empty.
 */
#include "platform/tls_certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

QString nameText(const X509_NAME* name) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return QString();
    char* data = nullptr;
    // data points into memory the BIO owns, so the text is copied before out goes away.
    const long len = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, static_cast<int>(len));
}

QDateTime asn1Time(const ASN1_TIME* t) {
    struct tm parts {};
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1) return QDateTime();
    // tm_year counts from 1900 and tm_mon from 0: 125 and 0 stand for January 2025.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

std::optional<TTlsCertificate> describe(X509* cert) {
    // Starting from null makes i2d_X509 allocate the buffer, which has to be freed here after the
    // copy.
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return std::nullopt;
    TTlsCertificate result;
    result.Der = QByteArray(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    result.Subject = nameText(X509_get_subject_name(cert));
    result.Issuer = nameText(X509_get_issuer_name(cert));
    result.NotAfter = asn1Time(X509_get0_notAfter(cert));
    result.Sha256 = sha256Fingerprint(result.Der);
    return result;
}

}  // namespace

std::optional<TTlsCertificate> TTlsCertificate::FromDer(const QByteArray& der) {
    // d2i_X509 moves p past what it parsed. With 900 bytes of certificate in a 901-byte input, p
    // stops one short of the end and the input is refused.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, der.size()));
    // Trailing bytes after the certificate mean this was not one DER certificate.
    if (!cert || p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return std::nullopt;
    return describe(cert.get());
}

std::optional<TTlsCertificate> TTlsCertificate::FromPem(const QByteArray& pem) {
    BioPtr in(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!in) return std::nullopt;
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) return std::nullopt;
    return describe(cert.get());
}

QByteArray TTlsCertificate::ToPem() const {
    QByteArray pem("-----BEGIN CERTIFICATE-----\n");
    const QByteArray b64 = Der.toBase64();
    // Lines of 64 characters, the last one shorter: 100 characters give 64 and 36.
    for (qsizetype i = 0; i < b64.size(); i += 64) pem += b64.mid(i, 64) + '\n';
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

QString sha256Fingerprint(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &len, EVP_sha256(),
                   nullptr) != 1)
        return QString();
    // 32 bytes become 64 hex digits and 31 colons, 95 characters.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(len))
            .toHex(':')
            .toUpper());
}

}  // namespace platform
