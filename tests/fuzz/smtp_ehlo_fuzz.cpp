// The lines of an EHLO reply as a server sends them, read for the AUTH mechanisms it
// announces, and the choice among them.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "smtp/auth_mechanisms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString reply =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList mechanisms;
    // Each line is a string over the reply's own characters, not a copy of them.
    for (qsizetype start = 0; start <= reply.size();) {
        qsizetype lf = reply.indexOf(u'\n', start);
        if (lf < 0) lf = reply.size();
        const QString line = QString::fromRawData(reply.constData() + start, lf - start);
        start = lf + 1;
        const qsizetype before = mechanisms.size();
        smtp::ParseAuthLine(line, mechanisms);
        FUZZ_CHECK(mechanisms.size() >= before);
    }
    for (const QString& name : mechanisms) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name == name.toUpper());
        FUZZ_CHECK(!name.contains(u' ') && !name.contains(u'='));
    }
    // Each name once, as the list finds its duplicates: counting each name in the list
    // would grow with the square of a long list.
    if (mechanisms.size() > 1) {
        QStringList distinct = mechanisms;
        FUZZ_CHECK(distinct.removeDuplicates() == 0);
    }
    const smtp::TSmtpAuthType chosen = smtp::AutoSelectMechanism(mechanisms);
    FUZZ_CHECK(chosen == smtp::smtpAuthCramSha1 || chosen == smtp::smtpAuthCramMD5 ||
               chosen == smtp::smtpAuthLogin || chosen == smtp::smtpAuthPlain);
    return 0;
}
