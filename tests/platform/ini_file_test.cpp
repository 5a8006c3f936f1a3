// The INI reader and writer as the configuration list uses it: keys in file order,
// names compared without case, every other line left as it was.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace platform;

namespace {

// The ini object is built before a test writes the file, so the reading tests also show that
// content put there after construction is seen.
class IniFileTest : public ::testing::Test {
  protected:
    QString iniPath() const { return dir.filePath("quillon.ini"); }
    void writeIni(const QByteArray& bytes) const {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The marker keeps a missing file apart from an empty one.
    QByteArray readIni() const {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    // Must stay below dir: members are initialised in order of declaration, and this path comes
    // from it.
    TIniFile ini{dir.filePath("quillon.ini")};
};

// Mixes what a rewrite has to preserve: CRLF ends, a section name in lower case, blanks around a
// key and its value, a comment, a line without "=", and the same key in two sections.
const QByteArray kMixedFile =
    "; kept by hand\r\n"
    "[Other]\r\n"
    "Nightly=elsewhere\r\n"
    "\r\n"
    "[configs]\r\n"
    "Nightly=Nightly\r\n"
    "  Test Configuration One = Test Configuration One\r\n"
    "; a comment is no key\r\n"
    "not a key line\r\n"
    "\r\n"
    "[After]\r\n"
    "x=1";  // no line end at the very end

TEST_F(IniFileTest, MissingFileOrSectionListsNoKeys) {
    EXPECT_TRUE(ini.ReadSection("CONFIGS").isEmpty());
    writeIni("[Other]\nA=A\n");
    EXPECT_TRUE(ini.ReadSection("CONFIGS").isEmpty());
    EXPECT_EQ(ini.ReadString("CONFIGS", "A", "def"), "def");
}

TEST_F(IniFileTest, SectionKeysInFileOrderWithSectionNameWithoutCase) {
    writeIni(kMixedFile);
    // Blanks around the key are dropped, and neither the comment nor the line without "=" counts
    // as a key.
    EXPECT_EQ(ini.ReadSection("CONFIGS"), QStringList({"Nightly", "Test Configuration One"}));
    EXPECT_EQ(ini.ReadString("CONFIGS", "test configuration one", ""), "Test Configuration One");
    EXPECT_EQ(ini.ReadString("other", "NIGHTLY", ""), "elsewhere");
}

TEST_F(IniFileTest, FirstWriteCreatesFileAndSection) {
    ini.WriteString("CONFIGS", "Nightly", "Nightly");
    ini.WriteString("CONFIGS", "Test Configuration One", "Test Configuration One");
    EXPECT_EQ(readIni(),
              "[CONFIGS]\nNightly=Nightly\nTest Configuration One=Test Configuration One\n");
}

TEST_F(IniFileTest, WritingAnExistingKeyWithOtherCaseOverwritesItInPlace) {
    writeIni(kMixedFile);
    ini.WriteString("CONFIGS", "NIGHTLY", "changed");
    QByteArray expected = kMixedFile;
    // The section header is part of the search text because "Nightly=" also occurs under [Other].
    // Only the value changes: the key keeps the spelling it has in the file, not that of the call.
    expected.replace("[configs]\r\nNightly=Nightly", "[configs]\r\nNightly=changed");
    EXPECT_EQ(readIni(), expected);
    EXPECT_EQ(ini.ReadSection("CONFIGS").count(), 2);
}

TEST_F(IniFileTest, NewKeyGoesToTheEndOfItsSectionWithTheFilesLineEnd) {
    writeIni(kMixedFile);
    ini.WriteString("CONFIGS", "Third", "Third");
    QByteArray expected = kMixedFile;
    // The new line goes after the section's last line with text and before the blank line that
    // separates it from [After]. It ends in CRLF like the rest, whereas a new file gets a plain
    // LF.
    expected.replace("not a key line\r\n", "not a key line\r\nThird=Third\r\n");
    EXPECT_EQ(readIni(), expected);
    EXPECT_EQ(ini.ReadSection("CONFIGS"),
              QStringList({"Nightly", "Test Configuration One", "Third"}));
}

TEST_F(IniFileTest, NewSectionIsAppendedAfterALastLineWithoutLineEnd) {
    writeIni("[Other]\nA=A");
    ini.WriteString("CONFIGS", "N", "N");
    // The open last line is closed first; otherwise the header would run on as "A=A[CONFIGS]".
    EXPECT_EQ(readIni(), "[Other]\nA=A\n[CONFIGS]\nN=N\n");
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatKeyOfThatSection) {
    writeIni(kMixedFile);
    ini.DeleteKey("CONFIGS", "nightly");
    QByteArray expected = kMixedFile;
    expected.replace("[configs]\r\nNightly=Nightly\r\n", "[configs]\r\n");
    EXPECT_EQ(readIni(), expected);  // the Nightly of [Other] stays

    // Deleting an absent key, or from an absent section, raises nothing and leaves the bytes
    // alone.
    ini.DeleteKey("CONFIGS", "not there");
    ini.DeleteKey("Missing", "Nightly");
    EXPECT_EQ(readIni(), expected);
}

TEST_F(IniFileTest, DeleteKeyOnAMissingFileCreatesNothing) {
    ini.DeleteKey("CONFIGS", "Nightly");
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(IniFileTest, FailedWriteRaisesWithTheFullPath) {
    // A path below a regular file can never be written, whoever runs the test.
    writeIni("[CONFIGS]\n");
    const QString blocked = dir.filePath("quillon.ini/sub/list.ini");
    // Outside the try block because naming an impossible path is no error yet; only the write
    // raises.
    TIniFile unwritable(blocked);
    try {
        unwritable.WriteString("CONFIGS", "Nightly", "Nightly");
        FAIL() << "write below a regular file succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), "Unable to write to " + blocked);
    }
    // A relative name is reported with the directory it resolved against.
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so it has to be put back for the tests
    // that follow.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    try {
        TIniFile("quillon.ini/x.ini").WriteString("CONFIGS", "A", "A");
        // ADD_FAILURE instead of FAIL, which would return at once and skip the restoring of the
        // current directory below.
        ADD_FAILURE() << "write below a regular file succeeded";
    } catch (const EIniFileException& e) {
        // Built from QDir::current() because the system may report that directory with symbolic
        // links resolved, unlike dir.path().
        EXPECT_EQ(QString::fromStdString(e.what()),
                  "Unable to write to " + QDir::current().filePath("quillon.ini/x.ini"));
    }
    QDir::setCurrent(previous);
}

}  // namespace
