// Writing a small file whole or not at all: what a failure leaves, what a success keeps.
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>

using namespace platform;

namespace {

// Gives each test a fresh temporary folder and judges writeWholeFile by what is left there: the
// bytes, the list of entries, the mode and the kind of entry. Tests put a starting state in place,
// write over it or beside it, then look at the folder as well as the file, since a failed write
// could report its error and still leave a stray file. One test injects its failure through
// SetWriteFaultForTest; the other failures come from the state of the file system.
class WholeFileTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so a fault set by one test cannot reach the next.
    void TearDown() override { SetWriteFaultForTest(nullptr); }

    QString path(const char* name) const { return dir.filePath(name); }
    static QByteArray read(const QString& p) {
        QFile f(p);
        // The marker tells a file that is absent from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static void put(const QString& p, const QByteArray& bytes) {
        QFile f(p);
        // A failure here returns from put only; the calling test is marked failed but goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QStringList entries() const {
        // Hidden and System make dot files and broken links show up, so a leftover temporary file
        // cannot go unnoticed.
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }

    QTemporaryDir dir;
};

TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileOrNoFileAndNoTemporaryOne) {
    put(path("old"), "old bytes");
    // "old" exists and "new" does not, yet both rounds must end with the same single entry.
    for (const char* name : {"old", "new"}) {
        SCOPED_TRACE(name);
        SetWriteFaultForTest([](const QString&) { return ENOSPC; });
        QString problem;
        EXPECT_FALSE(writeWholeFile(path(name), "new bytes", 0600, TExisting::Replace, problem));
        EXPECT_EQ(problem, "Unable to write to " + path(name) + ": No space left on device");
        EXPECT_EQ(entries(), QStringList{"old"}) << "no empty file, no temporary file";
        EXPECT_EQ(read(path("old")), "old bytes");
    }
}

TEST_F(WholeFileTest, KeepNeverWritesOverAnExistingFile) {
    put(path("key"), "the key");
    QString problem;
    EXPECT_FALSE(writeWholeFile(path("key"), "another key", 0600, TExisting::Keep, problem));
    EXPECT_EQ(problem, "Unable to write to " + path("key") + ": File exists");
    EXPECT_EQ(read(path("key")), "the key");
    EXPECT_EQ(entries(), QStringList{"key"});
    EXPECT_TRUE(writeWholeFile(path("fresh"), "made", 0600, TExisting::Keep, problem));
    EXPECT_EQ(read(path("fresh")), "made");
}

TEST_F(WholeFileTest, AReplacedFileKeepsItsModeAndALinkStaysALink) {
    put(path("target"), "before");
    // 0640 differs from the 0600 passed below, so the final mode shows which of the two won.
    ASSERT_EQ(::chmod(QFile::encodeName(path("target")).constData(), 0640), 0);
    // The link's target is relative and resolves from the link's own folder.
    ASSERT_EQ(::symlink("target", QFile::encodeName(path("link")).constData()), 0);
    QString problem;
    ASSERT_TRUE(writeWholeFile(path("link"), "after", 0600, TExisting::Replace, problem))
        << problem.toStdString();
    EXPECT_EQ(read(path("target")), "after");
    EXPECT_TRUE(QFileInfo(path("link")).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("target")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WholeFileTest, AFolderInThePlaceIsNotReplaced) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("Nightly"));
    QString problem;
    EXPECT_FALSE(writeWholeFile(path("Nightly"), "x", 0600, TExisting::Replace, problem));
    EXPECT_EQ(problem, "Unable to write to " + path("Nightly") + ": Is a directory");
    EXPECT_TRUE(QFileInfo(path("Nightly")).isDir());
}

// The errno form, for callers that tell an existing file from a failure (a kept report
// takes the next free name).
TEST_F(WholeFileTest, TheErrnoFormTellsAnExistingFileFromAMissingFolder) {
    EXPECT_EQ(writeWholeFile(path("f"), "one", 0600, TExisting::Keep), 0);
    EXPECT_EQ(writeWholeFile(path("f"), "two", 0600, TExisting::Keep), EEXIST);
    EXPECT_EQ(read(path("f")), "one");
    EXPECT_EQ(writeWholeFile(path("f"), "three", 0600, TExisting::Replace), 0);
    EXPECT_EQ(read(path("f")), "three");
    EXPECT_EQ(entries(), QStringList{"f"});
    // The parent folder is not created on the way; its absence comes back as the error.
    EXPECT_EQ(writeWholeFile(path("missing/f"), "x", 0600, TExisting::Replace), ENOENT);
}

}  // namespace
