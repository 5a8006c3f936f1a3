/*
 * Chooses the greeting name from host names and a local address that the caller has already found;
 * nothing is looked up here. heloName tests each name with isQualifiedDomain and turns to
 * addressLiteral only when both fail.
 */
#include "smtp/helo_name.h"

#include <QRegularExpression>
#include <QStringList>

namespace smtp {

namespace {

// RFC 1035's label: letters, digits and inner hyphens, at most 63 of them.
const QRegularExpression& labelPattern() {
    // One character, up to 61 inner ones and a last one make 63; the optional group lets a
    // single-character label through.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    return pattern;
}

const QStringList kLoopbackLabels = {QStringLiteral("localhost"), QStringLiteral("localhost4"),
                                     QStringLiteral("localhost6"), QStringLiteral("ip6-localhost"),
                                     QStringLiteral("ip6-loopback")};
const QString kLocalDomain = QStringLiteral("localdomain");

bool allDigits(const QString& label) {
    for (const QChar c : label)
        if (!c.isDigit()) return false;
    return true;
}

}  // namespace

bool isQualifiedDomain(const QString& name) {
    // Empty parts are kept, so "a..b" or a name with a final dot yields an empty label, which the
    // pattern refuses.
    const QStringList labels = name.split(u'.');
    if (labels.size() < 2) return false;
    for (const QString& label : labels)
        if (!labelPattern().match(label).hasMatch()) return false;
    if (allDigits(labels.last())) return false;  // an IPv4 address, not a name
    // Only the first label is compared, so "localhost.example" is refused as well.
    if (kLoopbackLabels.contains(labels.first(), Qt::CaseInsensitive)) return false;
    return labels.last().compare(kLocalDomain, Qt::CaseInsensitive) != 0;
}

QString addressLiteral(const QHostAddress& address) {
    if (address.isNull()) return QString();
    bool mapped = false;
    // The flag is also set for a plain IPv4 address, so both kinds leave here without the "IPv6:"
    // tag.
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return u'[' + QHostAddress(v4).toString() + u']';
    QHostAddress bare = address;
    bare.setScopeId(QString());  // a zone names an interface of this host only
    return QStringLiteral("[IPv6:") + bare.toString() + u']';
}

QString heloName(const platform::THostNames& names, const QHostAddress& local) {
    if (isQualifiedDomain(names.hostName)) return names.hostName;
    if (isQualifiedDomain(names.canonicalName)) return names.canonicalName;
    const QString literal = addressLiteral(local);
    // The literal is empty when the local address is null.
    return literal.isEmpty() ? names.hostName : literal;
}

}  // namespace smtp
