// The batch's directory lister: which entries are files to upload, in which order, and
// where the process's current directory is afterwards.
#include "platform/directory_lister.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <optional>

using namespace platform;

namespace {

// Points a lister at temporary directories and checks the names, left-out names and stamps it then
// holds. SetDirectory both takes the listing and moves the process there, while Update takes the
// listing again; identities given to SetLeftOut count from the next listing. The current directory
// belongs to the whole process, so the fixture saves it before a test and puts it back afterwards,
// while the temporary directory still exists.
class DirectoryListerTest : public ::testing::Test {
  protected:
    void SetUp() override { previous = QDir::currentPath(); }
    void TearDown() override { QDir::setCurrent(previous); }

    void touch(const QString& relative) const {
        QFile f(dir.filePath(relative));
        // A failed ASSERT leaves only this helper; the calling test runs on, already marked as
        // failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << relative.toStdString();
    }

    QString previous;
    QTemporaryDir dir;
    TFileListBox lister;
};

TEST_F(DirectoryListerTest, ListsPlainFilesOnlyInCaseInsensitiveOrder) {
    for (const char* name : {"b.txt", "A.txt", "c.txt", "README", ".hidden", "_under.txt"})
        touch(name);
    ASSERT_TRUE(QDir(dir.path()).mkdir("Sub"));
    touch("Sub/inside.txt");
    ASSERT_TRUE(QDir(dir.path()).mkdir(".git"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("A.txt"), dir.filePath("link-to-file")));
    ASSERT_TRUE(QFile::link(dir.filePath("Sub"), dir.filePath("link-to-dir")));
    // Nothing named "gone" is ever made, so this link has no target.
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));

    lister.SetDirectory(dir.path());

    // Names sort as if in lower case: "_" (0x5F) comes before "a" (0x61), though it would follow a
    // capital "A" (0x41). Of the twelve entries made at the top level, the hidden file, both
    // directories, the pipe, the directory link and the dangling link drop out. Sub is not
    // searched.
    EXPECT_EQ(lister.Items(),
              QStringList({"_under.txt", "A.txt", "b.txt", "c.txt", "link-to-file", "README"}));
    EXPECT_EQ(lister.Count(), 6);
}

// Every name that leads to a left-out file is left out: its own, a hard link, a
// symbolic link. A copy is another file and stays listed.
TEST_F(DirectoryListerTest, LeavesOutFilesByIdentityWhateverNameLeadsThere) {
    // All three files are empty, so a match by size or contents would drop the copy too.
    for (const char* name : {"Nightly", "a.txt", "copy-of-nightly"}) touch(name);
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("Nightly")).constData(),
                     QFile::encodeName(dir.filePath("hard-link")).constData()),
              0);
    ASSERT_TRUE(QFile::link(dir.filePath("Nightly"), dir.filePath("soft-link")));
    const std::optional<FileIdentity> own = fileIdentity(dir.filePath("Nightly"));
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(fileIdentity(dir.filePath("no such file")).has_value());

    lister.SetLeftOut({*own});
    lister.SetDirectory(dir.path());
    EXPECT_EQ(lister.Items(), QStringList({"a.txt", "copy-of-nightly"}));
    EXPECT_EQ(lister.LeftOut(), QStringList({"hard-link", "Nightly", "soft-link"}));

    lister.SetLeftOut({});
    // The same directory is listed again with nothing left out: the three names of Nightly return
    // beside the other two, 3 + 2 = 5.
    lister.Update();
    EXPECT_EQ(lister.Count(), 5);
    EXPECT_TRUE(lister.LeftOut().isEmpty());
}

// Each listed file has the stamp of the listing's own look, the one fileStamp gives (a
// link's is its target's); a left-out file has none.
TEST_F(DirectoryListerTest, EachListedFileHasItsStampAndNoOtherNameHasOne) {
    touch("Nightly");
    {
        // The block closes the file, so its twelve bytes are written out before the listing takes
        // the stamp.
        QFile f(dir.filePath("a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("twelve bytes"), 12);
    }
    ASSERT_TRUE(QFile::link(dir.filePath("a.txt"), dir.filePath("link-to-a")));
    const std::optional<FileIdentity> own = fileIdentity(dir.filePath("Nightly"));
    ASSERT_TRUE(own.has_value());
    lister.SetLeftOut({*own});
    lister.SetDirectory(dir.path());

    ASSERT_EQ(lister.Items(), QStringList({"a.txt", "link-to-a"}));
    EXPECT_EQ(lister.Stamps().size(), 2);
    for (const QString& name : lister.Items()) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(lister.Stamps().contains(name));
        // fileStamp gets a bare name, which resolves because SetDirectory has made the directory
        // current.
        EXPECT_EQ(lister.Stamps().value(name), fileStamp(name));
        // A link's own size would be the length of its target path, so 12 shows that link-to-a was
        // followed.
        EXPECT_EQ(lister.Stamps().value(name).Size, 12);
    }
    EXPECT_FALSE(lister.Stamps().contains("Nightly"));
}

TEST_F(DirectoryListerTest, NamesDifferingOnlyInCaseKeepAFixedOrder) {
    for (const char* name : {"a.txt", "A.txt", "B.TXT", "b.txt"}) touch(name);
    lister.SetDirectory(dir.path());
    // Without case "A.txt" equals "a.txt", so the character codes decide: "A" (0x41) goes before
    // "a" (0x61), in whatever order the system returns the entries. This needs a file system that
    // tells the two names apart.
    EXPECT_EQ(lister.Items(), QStringList({"A.txt", "a.txt", "B.TXT", "b.txt"}));
}

TEST_F(DirectoryListerTest, CurrentDirectoryMovesThereAndStays) {
    touch("one.txt");
    lister.SetDirectory(dir.path());
    // Canonical paths are compared because the temporary path may itself run through a symbolic
    // link.
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(lister.Directory(), QDir::currentPath());
    // Bare names now open the listed files.
    EXPECT_TRUE(QFile::exists(lister.Items().at(0)));
}

TEST_F(DirectoryListerTest, EmptyDirectoryListsNothing) {
    lister.SetDirectory(dir.path());
    EXPECT_EQ(lister.Count(), 0);
}

TEST_F(DirectoryListerTest, RelativeDirectoryResolvesAgainstTheCurrentOne) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("files"));
    touch("files/x.bin");
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    lister.SetDirectory("files");
    EXPECT_EQ(lister.Items(), QStringList({"x.bin"}));
    EXPECT_EQ(QDir::current().dirName(), "files");
}

TEST_F(DirectoryListerTest, DirectoryThatCannotBeEnteredRaisesTheSystemText) {
    touch("plain.txt");
    struct Case {
        QString path;
        const char* text;
        int code;
    };
    const Case cases[] = {
        {dir.filePath("missing"), "No such file or directory", ENOENT},
        {dir.filePath("plain.txt"), "Not a directory", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString before = QDir::currentPath();
        try {
            lister.SetDirectory(c.path);
            // FAIL would return from the test here and skip the remaining case.
            ADD_FAILURE() << "entered " << c.path.toStdString();
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        EXPECT_EQ(QDir::currentPath(), before);
    }
}

TEST_F(DirectoryListerTest, EmptyTextChangesNeitherDirectoryNorList) {
    touch("kept.txt");
    lister.SetDirectory(dir.path());
    QTemporaryDir other;
    ASSERT_TRUE(QDir::setCurrent(other.path()));
    lister.SetDirectory("");
    // The other directory holds no files, so listing it by mistake would give an empty list.
    EXPECT_EQ(lister.Items(), QStringList({"kept.txt"}));
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(other.path()).canonicalPath());
}

TEST_F(DirectoryListerTest, UpdateSeesFilesAddedSince) {
    lister.SetDirectory(dir.path());
    touch("late.txt");
    // The list is a snapshot: the new file shows only after Update.
    EXPECT_EQ(lister.Count(), 0);
    lister.Update();
    EXPECT_EQ(lister.Items(), QStringList({"late.txt"}));
}

}  // namespace
