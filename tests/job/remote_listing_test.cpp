// The MLSD listing as the last look before the deletion reads it, and the names that a
// server ignoring letter case would keep as one.
#include "job/remote_listing.h"

#include <gtest/gtest.h>

namespace {

// Checks two helpers on literal lists, with no server involved: one turns raw MLSD lines into a
// map from name to type and size, the other groups names that are equal once letter case is
// ignored. In a listing line the name is all that follows the first space, so later spaces and
// semicolons belong to it.
TEST(ParseMlsdListing, KeepsEachNameWithItsTypeAndSize) {
    const QHash<QString, job::RemoteEntry> entries = job::parseMlsdListing({
        "type=cdir;sizd=4096; .",
        "type=file;size=7;modify=20240305140307; a.txt",
        "Type=File;Size=9;UNIX.mode=0644; name with spaces; and semicolons",
        "type=dir;size=4096;modify=20240305140307; sub",
        "type=file;modify=20240305140307; nosize.bin",
        "size=5; untyped",
        "type=file;size=12x; odd.bin",
        "type=file;size=99999999999; big.bin",
        "nospace",
        "type=file;size=1; ",
    });
    // Ten lines give eight entries: "nospace" has no space to mark where a name starts, and the
    // last line has an empty name.
    EXPECT_EQ(entries.size(), 8);
    ASSERT_TRUE(entries.contains("a.txt"));
    EXPECT_TRUE(entries["a.txt"].isFile);
    EXPECT_EQ(entries["a.txt"].size, 7);
    ASSERT_TRUE(entries.contains("name with spaces; and semicolons"));
    EXPECT_EQ(entries["name with spaces; and semicolons"].size, 9);
    EXPECT_FALSE(entries["sub"].isFile);
    EXPECT_FALSE(entries["."].isFile);
    EXPECT_FALSE(entries["nosize.bin"].size.has_value());
    EXPECT_TRUE(entries["untyped"].isFile);
    EXPECT_EQ(entries["untyped"].size, 5);
    EXPECT_FALSE(entries["odd.bin"].size.has_value()) << "a size that is no number says nothing";
    // 99999999999 does not fit in 32 bits, so the size needs a wider type.
    EXPECT_EQ(entries["big.bin"].size, 99999999999LL);
    EXPECT_FALSE(entries.contains("nospace"));
}

TEST(CaseOnlyDifferences, GroupsTheNamesThatDifferOnlyInLetterCase) {
    EXPECT_EQ(job::caseOnlyDifferences({"Report.csv", "a.txt", "report.csv", "REPORT.CSV", "b"}),
              QList<QStringList>{QStringList({"Report.csv", "report.csv", "REPORT.CSV"})});
    // Folding only ASCII letters would miss this pair; "x" has no partner and is left out.
    EXPECT_EQ(job::caseOnlyDifferences({"Ärger.txt", "x", "äRGER.TXT"}),
              QList<QStringList>{QStringList({"Ärger.txt", "äRGER.TXT"})});
    EXPECT_TRUE(job::caseOnlyDifferences({"a.txt", "b.txt", "a.txt.bak"}).isEmpty());
}

}  // namespace
