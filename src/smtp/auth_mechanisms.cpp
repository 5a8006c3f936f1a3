// RFC 4954 (the AUTH extension), RFC 1869 (EHLO reply lines).
#include "smtp/auth_mechanisms.h"

#include "smtp/text_trim.h"

namespace smtp {

namespace {

constexpr int kMinAuthLineLength = 10;  // "250-AUTH X": shorter lines name nothing
constexpr int kCodeAndSeparator = 4;
constexpr int kAuthKeywordLength = 5;  // "AUTH " or "AUTH="

}  // namespace

void ParseAuthLine(const QString& line, QStringList& mechanisms) {
    // AutoSelectMechanism compares names exactly, so they must be in upper case whatever the
    // server sends.
    QString rest = trimBlank(line).toUpper();
    if (rest.size() < kMinAuthLineLength) return;
    rest = rest.mid(kCodeAndSeparator);
    if (!rest.startsWith(QLatin1String("AUTH ")) && !rest.startsWith(QLatin1String("AUTH=")))
        return;
    rest = rest.mid(kAuthKeywordLength);
    // "250-AUTH=LOGIN PLAIN" is down to "LOGIN PLAIN" here; an "=" still left separates names like
    // a space.
    rest.replace('=', ' ');
    for (const QString& piece : rest.split(' ')) {
        const QString name = trimBlank(piece);
        // Doubled spaces give empty pieces, and a server that sends both AUTH forms names a
        // mechanism twice.
        if (!name.isEmpty() && !mechanisms.contains(name)) mechanisms.append(name);
    }
}

bool AnnouncesExtension(const QString& line, const QString& keyword) {
    const QString text = trimBlank(line);
    if (text.size() <= kCodeAndSeparator) return false;
    // "250-SIZE 1000" gives "SIZE"; the whole word has to match, not just its beginning.
    const QString ehloKeyword = text.mid(kCodeAndSeparator).section(' ', 0, 0);
    return ehloKeyword.compare(keyword, Qt::CaseInsensitive) == 0;
}

TSmtpAuthType AutoSelectMechanism(const QStringList& mechanisms) {
    // Tested from weakest to strongest, each hit overwriting the one before: LOGIN with CRAM-MD5
    // gives CRAM-MD5.
    TSmtpAuthType chosen = smtpAuthNone;
    if (mechanisms.contains(QLatin1String("PLAIN"))) chosen = smtpAuthPlain;
    if (mechanisms.contains(QLatin1String("LOGIN"))) chosen = smtpAuthLogin;
    if (mechanisms.contains(QLatin1String("CRAM-MD5"))) chosen = smtpAuthCramMD5;
    if (mechanisms.contains(QLatin1String("CRAM-SHA1"))) chosen = smtpAuthCramSha1;
    return chosen == smtpAuthNone ? smtpAuthCramMD5 : chosen;
}

}  // namespace smtp
