// The time of an MDTM reply (YYYYMMDDHHMMSS[.sss]) as a server sends it.
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ftp/ftp_mdtm_time.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ftp::TDateTime time = ftp::mdtmToDateTime(text);
    FUZZ_CHECK(std::isfinite(time));
    if (text.size() < 14) FUZZ_CHECK(time == 0);
    return 0;
}
