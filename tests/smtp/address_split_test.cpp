/*
 * Runs a table of mailbox texts through SplitAddress and compares both fields of each result, the
 * display name and the address. The rows cover blanks, angle brackets, both kinds of quotes and
 * texts that lack one part, which then comes back as an empty string. A lone word counts as a
 * name, since only an at sign marks an address.
 */
#include "smtp/address_split.h"

#include <gtest/gtest.h>

#include "qt_print.h"

namespace smtp {
namespace {

TEST(SplitAddress, EveryFormOfAMailboxText) {
    const struct {
        const char* text;
        const char* name;
        const char* address;
    } cases[] = {
        {"", "", ""},
        {"    ", "", ""},
        {"ann@x.example", "", "ann@x.example"},
        {"  ann@x.example  ", "", "ann@x.example"},
        {"Ann <ann@x.example>", "Ann", "ann@x.example"},
        {"  Ann Smith  <ann@x.example>", "Ann Smith", "ann@x.example"},
        {"<ann@x.example>", "", "ann@x.example"},
        {"Ann <ann@x.example", "Ann", "ann@x.example"},  // no closing bracket
        {"\"Smith, Ann\" <ann@x.example>", "Smith, Ann", "ann@x.example"},
        {"'Ann' <ann@x.example>", "Ann", "ann@x.example"},
        {"\"Ann\" ann@x.example", "Ann", "ann@x.example"},  // quoted, no brackets
        {"\"Ann ann@x.example", "", "Ann ann@x.example"},   // quote never closed
        {"\"a <b>\" c@x.example", "a <b>", ""},             // "<" only inside quotes
        {"Ann ann@x.example", "Ann", "ann@x.example"},      // name, space, address
        {"Ann", "Ann", ""},                                 // no at sign: a name
        {"\"ann@x.example\"", "", "ann@x.example"},         // quoted bare address
    };
    for (const auto& c : cases) {
        const SplitAddressResult r = SplitAddress(c.text);
        // All rows share these two checks, so the streamed input text tells which one failed.
        EXPECT_EQ(r.friendlyName, c.name) << c.text;
        EXPECT_EQ(r.address, c.address) << c.text;
    }
}

}  // namespace
}  // namespace smtp
