// The configuration record and its file: field places, capacities, flags, the remote
// directory rule, and how Load and Save treat short, long, missing and busy files.
#include "config/config_class.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "config_test_support.h"
#include "platform/buffered_file_stream.h"
#include "platform/whole_file.h"
#include "support/as_nobody.h"

using namespace config;
using configtest::ConfigFileTest;

namespace {

// The size follows from the offsets below: seven listed 51-byte texts and two unlisted 51-byte
// spaces at 153 and 408 reach byte 459, the local directory takes 256 more up to 715, and two
// flags of two bytes each end at 719. A text field is one length byte followed by its capacity in
// characters, so a changed capacity moves each later offset and breaks files already saved.
constexpr int kRecordSize = 719;

// Field offsets as the file format fixes them.
constexpr int kFTPHostName = 0, kFTPRemoteDirectory = 51, kFTPUserName = 102, kSMTPHostName = 204,
              kSMTPEMailAddress = 255, kSMTPSubject = 306, kSMTPUserName = 357,
              kLocalDirectory = 459, kPassiveMode = 715, kDeleteLocalFiles = 717;

// One row of the table that lets a single loop put every listed property through the same check.
// The offset is that of the length byte, so the characters start at offset + 1; the capacity
// counts characters only, without that byte.
struct TextProperty {
    const char* name;
    int offset;
    int capacity;
    // Pointers to members, so a row belongs to no instance; a test binds one with (c.*p.get)() or
    // (c.*p.set)(text).
    QString (TConfigClass::*get)() const;
    void (TConfigClass::*set)(const QString&);
};

// Every text property but the two passwords (their own tests) and the remote
// directory (it reads with a "/").
const TextProperty kPlainTexts[] = {
    {"FTPHostName", kFTPHostName, 50, &TConfigClass::FTPHostName, &TConfigClass::SetFTPHostName},
    {"FTPUserName", kFTPUserName, 50, &TConfigClass::FTPUserName, &TConfigClass::SetFTPUserName},
    {"SMTPHostName", kSMTPHostName, 50, &TConfigClass::SMTPHostName,
     &TConfigClass::SetSMTPHostName},
    {"SMTPEMailAddress", kSMTPEMailAddress, 50, &TConfigClass::SMTPEMailAddress,
     &TConfigClass::SetSMTPEMailAddress},
    {"SMTPSubject", kSMTPSubject, 50, &TConfigClass::SMTPSubject, &TConfigClass::SetSMTPSubject},
    {"SMTPUserName", kSMTPUserName, 50, &TConfigClass::SMTPUserName,
     &TConfigClass::SetSMTPUserName},
    {"LocalDirectory", kLocalDirectory, 255, &TConfigClass::LocalDirectory,
     &TConfigClass::SetLocalDirectory},
};

// A text of n characters that shows where it was cut.
QString numbered(int n) {
    // The letters repeat after 26, so numbered(50) ends in "x" (49 % 26 = 23). A shorter result is
    // the beginning of a longer one, which lets a test set numbered(60) and expect numbered(50)
    // back: a cut at any other place gives another length.
    QString s;
    for (int i = 0; i < n; ++i) s += QChar(u'a' + i % 26);
    return s;
}

// Adds nothing to the shared fixture but a suite name of its own. The tests below use bare file
// names and count on them landing in the fixture's work directory.
class ConfigClassTest : public ConfigFileTest {};

TEST_F(ConfigClassTest, NewInstanceIsEmptyWithSlashForTheRemoteDirectory) {
    TConfigClass c;
    EXPECT_TRUE(c.FileName.isEmpty());
    for (const TextProperty& p : kPlainTexts) EXPECT_EQ((c.*p.get)(), "") << p.name;
    EXPECT_EQ(c.FTPPassword(), "");
    EXPECT_EQ(c.SMTPPassword(), "");
    EXPECT_EQ(c.FTPRemoteDirectory(), "/");
    EXPECT_FALSE(c.PassiveMode());
    EXPECT_FALSE(c.DeleteLocalFiles());
    // The raw bytes are compared as well because a getter can hide what is stored: the remote
    // directory reads "/" here while its field holds only zeros.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&c.Record()), kRecordSize),
              QByteArray(kRecordSize, '\0'));
}

TEST_F(ConfigClassTest, TextsAreCutToTheirCapacityAndStoredAtTheirOffsets) {
    TConfigClass c;
    for (const TextProperty& p : kPlainTexts) {
        SCOPED_TRACE(p.name);
        (c.*p.set)(numbered(p.capacity + 10));
        // Already cut before any save: the limit applies in memory, so what the getter shows is
        // what the file will hold.
        EXPECT_EQ((c.*p.get)(), numbered(p.capacity));
    }
    // All seven texts are still set at full length in the same instance, so one saved file shows
    // them side by side.
    c.FileName = "Nightly";
    ASSERT_TRUE(c.Save());
    const QByteArray file = readBytes("Nightly");
    ASSERT_EQ(file.size(), kRecordSize);
    for (const TextProperty& p : kPlainTexts) {
        SCOPED_TRACE(p.name);
        // The cast matters for the local directory: its length 255 is the byte 0xFF, which would
        // compare as -1 where char is signed.
        EXPECT_EQ(static_cast<unsigned char>(file[p.offset]), p.capacity);
        EXPECT_EQ(file.mid(p.offset + 1, p.capacity), numbered(p.capacity).toLatin1());
    }
}

TEST_F(ConfigClassTest, ShortTextsLeaveTheRestOfTheFieldZero) {
    TConfigClass c;
    // Fills the field to its capacity first, so that the shorter text set next has something to
    // clear. Without this step the zeros checked below could simply be those of a new record.
    c.SetFTPHostName(numbered(50));
    c.SetFTPHostName("ftp.example.org");
    c.FileName = "Nightly";
    ASSERT_TRUE(c.Save());
    const QByteArray file = readBytes("Nightly");
    // The length byte 0x0F stands for the 15 characters of the name. The literal is in two pieces
    // because a hex escape takes in every hex digit that follows, and the "f" of "ftp" would
    // become part of it.
    EXPECT_EQ(file.mid(kFTPHostName, 16),
              "\x0F"
              "ftp.example.org");
    // Of the 51 bytes of the field, 1 + 15 are used, which leaves 35 that must be zero and not the
    // tail of the earlier text.
    EXPECT_EQ(file.mid(kFTPHostName + 16, 35), QByteArray(35, '\0'));
}

TEST_F(ConfigClassTest, RemoteDirectoryGetsOneSlashOnlyWhenItHasNone) {
    struct Case {
        QString stored;
        QString read;
    };
    // The slash is added on reading and not stored, which is why 50 characters, the full capacity,
    // read back as 51. Slashes already there are left as they are, even two in a row.
    const Case cases[] = {
        {"", "/"},
        {"pub", "pub/"},
        {"pub/", "pub/"},
        {"/", "/"},
        {"/var/ftp//", "/var/ftp//"},
        {numbered(50), numbered(50) + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        TConfigClass config;
        config.SetFTPRemoteDirectory(c.stored);
        EXPECT_EQ(config.FTPRemoteDirectory(), c.read);
    }
}

// The editor shows what the property reads and saves what it shows. Done twice, the
// stored value must settle instead of growing a "/" per save.
TEST_F(ConfigClassTest, EditorLoadThenSaveDoesNotGrowTheRemoteDirectory) {
    // For "pub" the first round reads "pub/" and stores it; the second and third read a text that
    // already ends in a slash and store the same again. An empty field settles at "/" in the same
    // way.
    const struct {
        QByteArray stored;
        QByteArray afterSaves;
    } cases[] = {{"pub", "pub/"}, {"", "/"}, {"pub/", "pub/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QByteArray image(kRecordSize, '\0');
        putText(image, kFTPRemoteDirectory, c.stored);
        writeBytes("Nightly", image);
        for (int round = 0; round < 3; ++round) {
            // Loading and saving use separate instances, so the value passes only through the file
            // and the property, as it does through the editor, and the raw stored text cannot slip
            // past the getter.
            TConfigClass loaded;
            loaded.FileName = "Nightly";
            ASSERT_TRUE(loaded.Load());
            TConfigClass saved;
            saved.FileName = "Nightly";
            saved.SetFTPRemoteDirectory(loaded.FTPRemoteDirectory());
            ASSERT_TRUE(saved.Save());
        }
        EXPECT_EQ(readBytes("Nightly").mid(kFTPRemoteDirectory + 1, c.afterSaves.size()),
                  c.afterSaves);
        // The length has to be checked too: a stored "pub//" also begins with "pub/" and would
        // pass the comparison above.
        EXPECT_EQ(static_cast<int>(readBytes("Nightly")[kFTPRemoteDirectory]), c.afterSaves.size());
    }
}

TEST_F(ConfigClassTest, FlagsAreWrittenAsYOrNAndOnlyAnExactYReadsSet) {
    TConfigClass c;
    c.SetPassiveMode(true);
    c.SetDeleteLocalFiles(false);
    c.FileName = "Nightly";
    ASSERT_TRUE(c.Save());
    // The two flags lie next to each other, so the four bytes from 715 hold both: length 1 and "Y"
    // for passive mode, then length 1 and "N" for deleting local files.
    EXPECT_EQ(readBytes("Nightly").mid(kPassiveMode, 4), QByteArray("\x01Y\x01N", 4));

    // A flag is a text with a capacity of one character, and it counts as set only when the length
    // is exactly 1 and the character is a capital Y. The byte counts are given explicitly because
    // a plain literal would end at its first zero byte, which would lose the stray Y.
    const struct {
        const char* what;
        QByteArray field;  // the two bytes of the flag
        bool set;
    } cases[] = {
        {"Y", QByteArray("\x01Y", 2), true},
        {"lower-case y", QByteArray("\x01y", 2), false},
        {"N", QByteArray("\x01N", 2), false},
        {"empty text with a stray Y", QByteArray("\x00Y", 2), false},
        {"zero-filled", QByteArray(2, '\0'), false},
        {"length beyond capacity", QByteArray("\x02Y", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray image(kRecordSize, '\0');
        // Both flags get the same two bytes, so each case proves the rule for both getters in one
        // load.
        image.replace(kPassiveMode, 2, c.field);
        image.replace(kDeleteLocalFiles, 2, c.field);
        writeBytes("Flags", image);
        TConfigClass loaded;
        loaded.FileName = "Flags";
        ASSERT_TRUE(loaded.Load());
        EXPECT_EQ(loaded.PassiveMode(), c.set);
        EXPECT_EQ(loaded.DeleteLocalFiles(), c.set);
    }
}

TEST_F(ConfigClassTest, SavedValuesLoadBack) {
    TConfigClass c;
    c.FileName = "Nightly";
    c.SetFTPHostName("ftp.example.org");
    c.SetFTPRemoteDirectory("incoming/");
    c.SetFTPUserName("uploader");
    c.SetSMTPHostName("mail.example.org");
    c.SetSMTPEMailAddress("ops@example.org");
    c.SetSMTPSubject("Nightly upload");
    c.SetSMTPUserName("");
    c.SetLocalDirectory("/srv/outgoing");
    c.SetPassiveMode(true);
    c.SetDeleteLocalFiles(true);
    ASSERT_TRUE(c.Save());

    // A new instance, so whatever it shows can have come only from the file.
    TConfigClass back;
    back.FileName = "Nightly";
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.FTPHostName(), "ftp.example.org");
    EXPECT_EQ(back.FTPRemoteDirectory(), "incoming/");
    EXPECT_EQ(back.FTPUserName(), "uploader");
    EXPECT_EQ(back.SMTPHostName(), "mail.example.org");
    EXPECT_EQ(back.SMTPEMailAddress(), "ops@example.org");
    EXPECT_EQ(back.SMTPSubject(), "Nightly upload");
    EXPECT_EQ(back.SMTPUserName(), "");
    EXPECT_EQ(back.LocalDirectory(), "/srv/outgoing");
    EXPECT_TRUE(back.PassiveMode());
    EXPECT_TRUE(back.DeleteLocalFiles());
    // No password was set before saving, and an empty password field is not reported as a problem
    // on loading.
    EXPECT_TRUE(back.PasswordProblem().isEmpty());
}

TEST_F(ConfigClassTest, LatinOneCharactersSurviveAndOthersBecomeQuestionMarks) {
    TConfigClass c;
    c.SetSMTPSubject(QString::fromUtf8("Bericht für Zürich €"));
    // The replacement happens on setting or reading, with no save involved. The umlauts exist in
    // Latin-1 and stay; the euro sign does not and comes back as "?".
    EXPECT_EQ(c.SMTPSubject(), QString::fromUtf8("Bericht für Zürich ?"));
}

TEST_F(ConfigClassTest, LoadOfAMissingFileCreatesItEmpty) {
    TConfigClass first;
    first.FileName = "Fresh";
    // The result tells whether the file was there before the call, not whether one is there
    // afterwards: the missing file gives false even though Load creates it.
    EXPECT_FALSE(first.Load());
    ASSERT_TRUE(QFile::exists("Fresh"));
    EXPECT_EQ(QFileInfo("Fresh").size(), 0);

    TConfigClass second;
    second.FileName = "Fresh";
    // The file of zero bytes now exists, so the load succeeds; nothing is read from it and the new
    // record keeps its empty values.
    EXPECT_TRUE(second.Load());
    EXPECT_EQ(second.FTPHostName(), "");
    EXPECT_EQ(second.FTPRemoteDirectory(), "/");
    EXPECT_FALSE(second.PassiveMode());
}

TEST_F(ConfigClassTest, ShortFileFillsOnlyTheLeadingBytes) {
    QByteArray image(kRecordSize, '\0');
    putText(image, kFTPHostName, "from.file");
    putText(image, kSMTPHostName, "mail.from.file");
    // The cut at 300 keeps both texts whole: the mail host starts at 204 and its 14 characters end
    // at 218. The subject at 306 and the passive flag at 715 lie beyond it.
    writeBytes("Short", image.left(300));

    TConfigClass c;
    c.SetFTPHostName("before");
    c.SetSMTPSubject("kept");  // at 306, beyond the 300 bytes read
    c.SetPassiveMode(true);
    c.FileName = "Short";
    EXPECT_TRUE(c.Load());
    EXPECT_EQ(c.FTPHostName(), "from.file");
    EXPECT_EQ(c.SMTPHostName(), "mail.from.file");
    // Load does not clear the record first, so fields the file does not reach keep what the
    // instance held before.
    EXPECT_EQ(c.SMTPSubject(), "kept");
    EXPECT_TRUE(c.PassiveMode());
}

TEST_F(ConfigClassTest, LongFileIsReadOnlyToByte719) {
    QByteArray image(kRecordSize, '\0');
    // The flag at 717 is the last field and its "Y" is byte 718, the last of the record, so
    // reading it back shows that the read went all the way to the end. The 281 bytes after it
    // bring the file to 1000.
    putText(image, kDeleteLocalFiles, "Y");
    writeBytes("Long", image + QByteArray(281, 'Z'));
    TConfigClass c;
    c.FileName = "Long";
    EXPECT_TRUE(c.Load());
    EXPECT_TRUE(c.DeleteLocalFiles());
}

TEST_F(ConfigClassTest, SaveOverALongerFileRewritesOnlyTheRecord) {
    writeBytes("Long", QByteArray(1000, 'Z'));
    TConfigClass c;
    c.FileName = "Long";
    c.SetFTPHostName("h");
    ASSERT_TRUE(c.Save());
    const QByteArray file = readBytes("Long");
    ASSERT_EQ(file.size(), 1000);
    EXPECT_EQ(file.left(2), "\x01h");
    // Save writes the full record, unset fields included: bytes 2 to 718 turn to zero, while the
    // 281 bytes from 719 on keep their "Z" because the file is not shortened.
    EXPECT_EQ(file.mid(2, kRecordSize - 2), QByteArray(kRecordSize - 2, '\0'));
    EXPECT_EQ(file.mid(kRecordSize), QByteArray(1000 - kRecordSize, 'Z'));
}

TEST_F(ConfigClassTest, FileThatCanNeitherBeOpenedNorCreatedChangesNothing) {
    TConfigClass c;
    c.SetFTPHostName("kept");
    c.FileName = "no-such-dir/Nightly";
    EXPECT_FALSE(c.Save());
    EXPECT_TRUE(c.SaveProblem().contains("no-such-dir/Nightly")) << c.SaveProblem().toStdString();
    EXPECT_TRUE(c.SaveProblem().contains("No such file or directory"))
        << c.SaveProblem().toStdString();
    // Load tries to create a missing file, but not the folder it should lie in, so this fails too
    // and leaves the values in memory alone.
    EXPECT_FALSE(c.Load());
    EXPECT_EQ(c.FTPHostName(), "kept");
    EXPECT_FALSE(QFileInfo::exists("no-such-dir"));
}

// As written a folder of that name loaded as a missing file, and the editor called it
// loaded; it is there, and could not be read.
TEST_F(ConfigClassTest, DirectoryOfThatNameIsNoConfigurationFile) {
    ASSERT_TRUE(QDir(work.path()).mkdir("Nightly"));
    TConfigClass c;
    c.SetFTPHostName("kept");
    c.FileName = "Nightly";
    // True means only that something of that name exists. Whether it was read is told by
    // ReadProblem, so a caller has to look at both.
    EXPECT_TRUE(c.Load());
    EXPECT_EQ(c.ReadProblem(), "Is a directory");
    EXPECT_FALSE(c.Save());
    EXPECT_EQ(c.SaveProblem(), "Unable to write to Nightly: Is a directory");
    EXPECT_EQ(c.FTPHostName(), "kept");
    EXPECT_TRUE(QFileInfo("Nightly").isDir());
}

TEST_F(ConfigClassTest, AFileHeldByAnotherWriterIsLeftAlone) {
    QByteArray image(kRecordSize, '\0');
    putText(image, kFTPHostName, "on.disk");
    writeBytes("Busy", image);
    // Has to stay open until Load and Save below have run; as a local of the test it holds the
    // file to the end.
    platform::TBufferedFileStream holder("Busy",
                                         platform::fmOpenReadWrite | platform::fmShareDenyWrite);

    TConfigClass c;
    c.FileName = "Busy";
    c.SetFTPHostName("in.memory");
    EXPECT_TRUE(c.Load());  // the file exists, though it could not be read
    EXPECT_EQ(c.FTPHostName(), "in.memory");
    EXPECT_FALSE(c.Save());
    EXPECT_EQ(readBytes("Busy"), image);
}

// A configuration file marked read-only must load. Root may write to any file, so as
// root the load runs in a child that has given up root.
TEST_F(ConfigClassTest, ReadOnlyFileLoads) {
    QByteArray image(kRecordSize, '\0');
    putText(image, kFTPHostName, "read.only");
    putText(image, kPassiveMode, "Y");
    writeBytes("Locked", image);
    ASSERT_EQ(::chmod("Locked", 0444), 0);
    // Checks a text and a flag besides the result, because Load also returns true for a file that
    // exists but could not be read. It yields a bool and uses no assertions, so it can run here or
    // be handed to the helper for the child.
    auto loadsReadOnly = [] {
        TConfigClass c;
        c.FileName = "Locked";
        return c.Load() && c.FTPHostName() == "read.only" && c.PassiveMode();
    };
    // For an ordinary user the mode bits already forbid writing, so the check can run in this
    // process.
    if (::access("Locked", W_OK) != 0) {
        EXPECT_TRUE(loadsReadOnly());
        return;
    }
    ASSERT_EQ(::geteuid(), 0u) << "a read-only file is writable, and we are not root";
    // The unprivileged child must reach the file.
    ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
    // The first function confirms that the file really is read-only for whoever runs it; without
    // that, a successful load would prove nothing.
    const auto result =
        testsupport::checkAsNobody([] { return ::access("Locked", W_OK) != 0; }, loadsReadOnly);
    if (result == testsupport::AsNobody::Skipped) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(result, testsupport::AsNobody::Held) << "the read-only file did not load";
}

// Writes are whole or not at all: a full disk while a configuration is saved leaves the
// old file byte for byte, and a new one not even as an empty file.
TEST_F(ConfigClassTest, ASaveThatFailsMidwayLeavesTheOldFileAndNoEmptyOne) {
    // Longer than the record on purpose: the tail of "Z" lets the final comparison show that bytes
    // beyond 719 survive the failed save as well.
    QByteArray image(1000, 'Z');
    image.replace(0, kRecordSize, QByteArray(kRecordSize, '\0'));
    putText(image, kFTPHostName, "on.disk");
    writeBytes("Nightly", image);
    for (const char* name : {"Nightly", "Fresh"}) {
        SCOPED_TRACE(name);
        TConfigClass c;
        c.FileName = name;
        c.SetFTPHostName("in.memory");
        // The fault is set for the process and not for one instance, so it has to be taken back
        // right after the save. The check between the two is an EXPECT, which goes on after a
        // failure, so the reset is still reached.
        platform::SetWriteFaultForTest([](const QString&) { return ENOSPC; });
        EXPECT_FALSE(c.Save());
        platform::SetWriteFaultForTest(nullptr);
        EXPECT_EQ(c.SaveProblem(),
                  QStringLiteral("Unable to write to %1: No space left on device").arg(name));
    }
    EXPECT_EQ(readBytes("Nightly"), image);
    // Hidden entries are listed too, so a temporary file left behind under a dot name would show,
    // just as an empty "Fresh" would.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Nightly"});
}

// The key is never written over: as a configuration named after it (the configuration
// folder as the current directory), nor under another name that leads to it.
TEST_F(ConfigClassTest, TheKeyAndTheListAreNeverWrittenAsAConfiguration) {
    TConfigClass first;
    first.FileName = "Nightly";
    first.SetFTPPassword("secret");
    ASSERT_TRUE(first.Save());  // makes the key
    writeBytes(home.filePath("quillon/quillon.ini"), "[CONFIGS]\n");
    // Taken before the refused saves, so that the comparison at the end can show that not one byte
    // of the key changed.
    const QByteArray key = readBytes(keyPath());
    ASSERT_EQ(key.size(), 32);
    // The link's own name gives nothing away, so the refusal has to follow where the path leads
    // and not just compare names.
    ASSERT_EQ(::symlink(QFile::encodeName(keyPath()).constData(), "alias"), 0);
    // The last path does not exist yet: it is refused for its place alone, and the refused save
    // must not create it.
    for (const QString& path : {keyPath(), QString("alias"), home.filePath("quillon/quillon.ini"),
                                home.filePath("quillon/trusted")}) {
        SCOPED_TRACE(path.toStdString());
        TConfigClass c;
        c.FileName = path;
        EXPECT_FALSE(c.Save());
        EXPECT_TRUE(c.SaveProblem().contains("not a configuration"))
            << c.SaveProblem().toStdString();
    }
    EXPECT_EQ(readBytes(keyPath()), key);
    EXPECT_EQ(readBytes(home.filePath("quillon/quillon.ini")), "[CONFIGS]\n");
    EXPECT_FALSE(QFileInfo::exists(home.filePath("quillon/trusted")));
}

// Written whole, and still neither past a file marked read-only nor past a hard link.
TEST_F(ConfigClassTest, AReadOnlyFileIsNotReplacedAndAHardLinkStaysOneFile) {
    writeBytes("Locked", QByteArray(kRecordSize, '\0'));
    ASSERT_EQ(::chmod("Locked", 0444), 0);
    // Root passes over the mode bits, so this half is checked only where the file really cannot be
    // written.
    if (::access("Locked", W_OK) != 0) {
        TConfigClass c;
        c.FileName = "Locked";
        c.SetFTPHostName("changed");
        EXPECT_FALSE(c.Save());
        EXPECT_EQ(c.SaveProblem(), "Unable to write to Locked: Permission denied");
        EXPECT_EQ(readBytes("Locked"), QByteArray(kRecordSize, '\0'));
    }
    writeBytes("Linked", QByteArray(kRecordSize, '\0'));
    // Both names now stand for one file. Putting a new file in the place of "Linked" would leave
    // the other name with the old content, so the save has to reach the file they share.
    ASSERT_EQ(::link("Linked", "Other name"), 0);
    TConfigClass c;
    c.FileName = "Linked";
    c.SetFTPHostName("both");
    ASSERT_TRUE(c.Save()) << c.SaveProblem().toStdString();
    TConfigClass other;
    other.FileName = "Other name";
    other.Load();
    // The new host name, read through the name that was not saved to, shows that the link held.
    EXPECT_EQ(other.FTPHostName(), "both");
}

}  // namespace
