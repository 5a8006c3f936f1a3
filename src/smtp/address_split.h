#pragma once
// Splitting a mailbox text into its friendly name and its address: a bare address
// ("a@b.example"), a name and an address in angle brackets ("Ann <a@b.example>"), a
// quoted name ("\"Ann, B\" <a@b.example>"), or a name and an address split by a space.

#include <QString>

namespace smtp {

struct SplitAddressResult {
    QString friendlyName;
    QString address;
};

SplitAddressResult SplitAddress(const QString& s);

}  // namespace smtp
