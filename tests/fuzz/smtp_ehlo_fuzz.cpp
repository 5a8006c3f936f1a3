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
    for (const QString& line : reply.split(u'\n')) {
        const qsizetype before = mechanisms.size();
        smtp::ParseAuthLine(line, mechanisms);
        FUZZ_CHECK(mechanisms.size() >= before);
    }
    for (const QString& name : mechanisms) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name == name.toUpper());
        FUZZ_CHECK(!name.contains(u' ') && !name.contains(u'='));
        FUZZ_CHECK(mechanisms.count(name) == 1);
    }
    const smtp::TSmtpAuthType chosen = smtp::AutoSelectMechanism(mechanisms);
    FUZZ_CHECK(chosen == smtp::smtpAuthCramSha1 || chosen == smtp::smtpAuthCramMD5 ||
               chosen == smtp::smtpAuthLogin || chosen == smtp::smtpAuthPlain);
    return 0;
}
