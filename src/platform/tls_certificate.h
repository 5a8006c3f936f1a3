#pragma once
// A certificate as this program shows and keeps it: its DER bytes, the subject and
// issuer in RFC 2253 form, the end of its validity, and the SHA-256 fingerprint of the
// DER bytes as colon-separated upper-case hex (the form people compare by eye).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace platform {

struct TTlsCertificate {
    QByteArray Der;
    QString Subject;
    QString Issuer;
    QDateTime NotAfter;  // UTC
    QString Sha256;      // "AB:01:..." (32 bytes)

    // From DER or from the first certificate of a PEM text; none when neither parses.
    static std::optional<TTlsCertificate> FromDer(const QByteArray& der);
    static std::optional<TTlsCertificate> FromPem(const QByteArray& pem);

    QByteArray ToPem() const;
};

// The SHA-256 of bytes in the fingerprint form above.
QString sha256Fingerprint(const QByteArray& bytes);

}  // namespace platform
