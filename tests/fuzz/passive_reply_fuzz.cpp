// The reply to PASV as a server sends it, read as the FTP client reads it (Latin-1), and
// the integer conversion under it, checked against the C library's reading of the same
// text.
#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/ftp_data_address.h"
#include "fuzz_check.h"

namespace {

// What strToInt must give for text it accepts: the decimal number after blanks and one
// sign, in 32 bits.
void checkAgainstStrtol(const QString& text, std::int32_t value) {
    std::string s = text.toStdString();
    std::size_t i = s.find_first_not_of(" \t");
    FUZZ_CHECK(i != std::string::npos);
    errno = 0;
    char* end = nullptr;
    const long long expected = std::strtoll(s.c_str() + i, &end, 10);
    FUZZ_CHECK(errno == 0 && *end == '\0');
    FUZZ_CHECK(expected == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const ftp::TPassiveAddress address = ftp::parsePassiveReply(text);
        FUZZ_CHECK(address.Addr.count(u'.') >= 3);
    } catch (const ftp::EConvertError&) {
    }
    try {
        checkAgainstStrtol(text, ftp::strToInt(text));
    } catch (const ftp::EConvertError&) {
    }
    return 0;
}
