// The INI reader and writer as the configuration list uses it: keys in file order,
// names compared without case, every other line left as it was.
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/name_bytes.h"
#include "platform/whole_file.h"

using namespace platform;

namespace {

// Runs the INI class against a real file and compares the whole file byte by byte after each kind
// of change. The object is made before the file exists and still sees what a test writes there
// later, so its answers come from the disk at each call. WriteString reports failure by an
// exception, DeleteKey by its result and a text. Failing writes are forced through a process-wide
// hook, which a test must clear before it goes on.
class IniFileTest : public ::testing::Test {
  protected:
    QString iniPath() const { return dir.filePath("quillon.ini"); }
    void writeIni(const QByteArray& bytes) const {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readIni() const {
        QFile f(iniPath());
        // The marker keeps a missing file apart from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    // Must be declared after dir, because members are built in order and this one needs the
    // directory's path.
    TIniFile ini{dir.filePath("quillon.ini")};
};

// Holds the cases an edit could damage: the key Nightly in two sections, a section name in other
// case, spaces around a key and its value, a comment, a line without "=", blank lines, and CR LF
// line ends.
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
    // A exists, but only in [Other]; the default shows that the search keeps to the section asked
    // for.
    EXPECT_EQ(ini.ReadString("CONFIGS", "A", "def"), "def");
}

TEST_F(IniFileTest, SectionKeysInFileOrderWithSectionNameWithoutCase) {
    writeIni(kMixedFile);
    // The spaces around the second key are dropped, and neither the comment nor the line without
    // "=" counts as a key.
    EXPECT_EQ(ini.ReadSection("CONFIGS"), QStringList({"Nightly", "Test Configuration One"}));
    EXPECT_EQ(ini.ReadString("CONFIGS", "test configuration one", ""), "Test Configuration One");
    EXPECT_EQ(ini.ReadString("other", "NIGHTLY", ""), "elsewhere");
}

TEST_F(IniFileTest, FirstWriteCreatesFileAndSection) {
    ini.WriteString("CONFIGS", "Nightly", "Nightly");
    ini.WriteString("CONFIGS", "Test Configuration One", "Test Configuration One");
    // The second key joins the section the first call made, and a new file gets plain LF line
    // ends.
    EXPECT_EQ(readIni(),
              "[CONFIGS]\nNightly=Nightly\nTest Configuration One=Test Configuration One\n");
}

TEST_F(IniFileTest, WritingAnExistingKeyWithOtherCaseOverwritesItInPlace) {
    writeIni(kMixedFile);
    ini.WriteString("CONFIGS", "NIGHTLY", "changed");
    QByteArray expected = kMixedFile;
    // The key keeps the spelling it had in the file; only the value changes. The pattern begins at
    // the section header, so the expected text leaves the Nightly of [Other] alone.
    expected.replace("[configs]\r\nNightly=Nightly", "[configs]\r\nNightly=changed");
    EXPECT_EQ(readIni(), expected);
    EXPECT_EQ(ini.ReadSection("CONFIGS").count(), 2);
}

TEST_F(IniFileTest, NewKeyGoesToTheEndOfItsSectionWithTheFilesLineEnd) {
    writeIni(kMixedFile);
    ini.WriteString("CONFIGS", "Third", "Third");
    QByteArray expected = kMixedFile;
    // The end of the section is after its last line with text, so the blank line before [After]
    // still separates the two.
    expected.replace("not a key line\r\n", "not a key line\r\nThird=Third\r\n");
    EXPECT_EQ(readIni(), expected);
    EXPECT_EQ(ini.ReadSection("CONFIGS"),
              QStringList({"Nightly", "Test Configuration One", "Third"}));
}

TEST_F(IniFileTest, NewSectionIsAppendedAfterALastLineWithoutLineEnd) {
    writeIni("[Other]\nA=A");
    ini.WriteString("CONFIGS", "N", "N");
    // The missing line end is added first; otherwise the header would run on as "A=A[CONFIGS]".
    EXPECT_EQ(readIni(), "[Other]\nA=A\n[CONFIGS]\nN=N\n");
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatKeyOfThatSection) {
    writeIni(kMixedFile);
    ini.DeleteKey("CONFIGS", "nightly");
    QByteArray expected = kMixedFile;
    expected.replace("[configs]\r\nNightly=Nightly\r\n", "[configs]\r\n");
    EXPECT_EQ(readIni(), expected);  // the Nightly of [Other] stays

    // Deleting a key or section that is not there leaves every byte as it was.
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
    TIniFile unwritable(blocked);
    try {
        unwritable.WriteString("CONFIGS", "Nightly", "Nightly");
        FAIL() << "write below a regular file succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(QString::fromStdString(e.what()),
                  "Unable to write to " + blocked + ": Not a directory");
    }
    // A relative name is reported with the directory it resolved against.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    try {
        TIniFile("quillon.ini/x.ini").WriteString("CONFIGS", "A", "A");
        // Not FAIL: the test must go on to restore the current directory.
        ADD_FAILURE() << "write below a regular file succeeded";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(QString::fromStdString(e.what()),
                  "Unable to write to " + QDir::current().filePath("quillon.ini/x.ini") +
                      ": Not a directory");
    }
    QDir::setCurrent(previous);
}

// As written, a write that failed for want of space still renamed the empty temporary
// file over the list, and every configuration vanished from the editor.
TEST_F(IniFileTest, AWriteThatFailsLeavesTheFileAsItWasAndNoTemporaryFile) {
    writeIni(kMixedFile);
    for (const int err : {ENOSPC, EIO, EDQUOT}) {
        SCOPED_TRACE(err);
        int asked = 0;
        // 0 means no fault. Only the first question gets the error, so any later step of the same
        // write would succeed and could do harm. The hook refers to local variables and has to be
        // cleared before they end.
        SetWriteFaultForTest([&](const QString&) { return ++asked == 1 ? err : 0; });
        try {
            ini.WriteString("CONFIGS", "Weekly", "Weekly");
            ADD_FAILURE() << "the failed write was not reported";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(QString::fromStdString(e.what()),
                      "Unable to write to " + iniPath() + ": " + systemErrorReason(err));
        }
        SetWriteFaultForTest(nullptr);
        EXPECT_EQ(readIni(), kMixedFile);
        // Hidden entries are included because a temporary file may have a name that starts with a
        // dot.
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"quillon.ini"})
            << "no temporary file left behind";
    }
    ini.WriteString("CONFIGS", "Weekly", "Weekly");
    EXPECT_TRUE(ini.ReadSection("CONFIGS").contains("Weekly")) << "and the next write works";
}

TEST_F(IniFileTest, AFailedDeleteIsReportedAndChangesNothing) {
    writeIni(kMixedFile);
    SetWriteFaultForTest([](const QString&) { return ENOSPC; });
    QString problem;
    // Unlike WriteString this does not throw: false and the filled-in text are the report.
    EXPECT_FALSE(ini.DeleteKey("CONFIGS", "Nightly", &problem));
    SetWriteFaultForTest(nullptr);
    EXPECT_EQ(problem, "Unable to write to " + iniPath() + ": No space left on device");
    EXPECT_EQ(readIni(), kMixedFile);
}

// A list edited by a Latin-1 program: the name keeps its bytes, as a file name does, so
// it still leads to its file and is written back unchanged.
TEST_F(IniFileTest, KeysThatAreNotUtf8KeepTheirBytes) {
    // The byte E9 alone is not valid UTF-8, so an ordinary decoding would lose it.
    writeIni("[CONFIGS]\nCaf\xE9=Caf\xE9\n");
    const QStringList keys = ini.ReadSection("CONFIGS");
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(platform::encodeNameBytes(keys[0]), QByteArray("Caf\xE9"));
    // Writing the key under its own name must find the existing line; a changed byte would add a
    // second one.
    ini.WriteString("CONFIGS", keys[0], keys[0]);
    ini.WriteString("CONFIGS", QString::fromUtf8("Übung"), QString::fromUtf8("Übung"));
    // The literals are split after \x9C because the "b" of "bung" would be read as another hex
    // digit.
    EXPECT_EQ(readIni(), QByteArray("[CONFIGS]\nCaf\xE9=Caf\xE9\n\xC3\x9C"
                                    "bung=\xC3\x9C"
                                    "bung\n"));
}

TEST_F(IniFileTest, ANewFileIsTheUsersAloneAndAReplacedOneKeepsItsMode) {
    ini.WriteString("CONFIGS", "A", "A");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 0640 differs from the 0600 of a new file, so finding it after the next write shows that the
    // mode was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), 0640), 0);
    ini.WriteString("CONFIGS", "B", "B");
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
