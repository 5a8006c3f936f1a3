// The buffered file stream: buffering across the 64 KiB boundary, 64-bit sizes and
// positions, and share modes that another process must respect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "platform/buffered_file_stream.h"
#include "support/fifo_release.h"
#include "support/test_bytes.h"

using namespace platform;

namespace {

// Drives a buffered stream over regular files and checks the bytes, positions, sizes and locks
// that result. Contents are mostly prepared or verified through QFile, so an error in the stream's
// writing is not hidden by the same error in its reading. Streams that write sit in inner blocks,
// because their end is what flushes the buffer and gives up the lock before the file is looked at
// again. Two derived fixtures reuse the helpers, one for things that are not files and one for a
// lock held by a second process.
class FileStreamTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray readFile(const QString& name) const {
        QFile f(path(name));
        // A file that cannot be opened reads as empty, so comparing it with expected bytes fails
        // instead of crashing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(FileStreamTest, ReadsBackWhatWasWrittenAcrossManyBufferFills) {
    // Three full buffers and a partial one: with 64 KiB that is 196608 + 123 = 196731 bytes,
    // written as 196 blocks of 1000 and a last one of 731.
    const QByteArray data = testsupport::patternBytes(3 * kDefaultFileBufferSize + 123);
    {
        TBufferedFileStream out(path("f.bin"), fmCreate);
        // Odd-sized writes so block ends never line up with the buffer's.
        for (int at = 0; at < data.size(); at += 1000)
            ASSERT_EQ(out.Write(data.constData() + at, std::min(1000, int(data.size()) - at)),
                      std::min(1000, int(data.size()) - at));
        // Both values include bytes that may still be in the buffer, since the stream has not been
        // closed yet.
        EXPECT_EQ(out.Position(), data.size());
        EXPECT_EQ(out.Size(), data.size());
    }
    EXPECT_EQ(readFile("f.bin"), data);

    TBufferedFileStream in(path("f.bin"), fmOpenRead | fmShareDenyNone);
    QByteArray back;
    // 777 is odd and so does not divide a power-of-two buffer size; some reads have to take the
    // end of one fill and the start of the next.
    char block[777];
    int n;
    while ((n = in.Read(block, sizeof block)) > 0) back.append(block, n);
    // The loop also ends on a negative result; 0 says it was the end of the file.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(in.Position(), data.size());
}

TEST_F(FileStreamTest, ReadLargerThanTheBufferAndShortReadAtTheEnd) {
    const QByteArray data = testsupport::patternBytes(kDefaultFileBufferSize * 2 + 10);
    writeFile("f.bin", data);
    TBufferedFileStream in(path("f.bin"), fmOpenRead);
    std::vector<char> buf(data.size() + 100);
    EXPECT_EQ(in.Read(buf.data(), 5), 5);  // leaves read-ahead in the buffer
    // With a 64 KiB buffer the file has 131082 bytes and this asks for 131177. The result is the
    // 131077 that remain: first what the small read left in the buffer, then the rest from the
    // file.
    EXPECT_EQ(in.Read(buf.data() + 5, int(buf.size()) - 5), data.size() - 5);
    EXPECT_EQ(QByteArray(buf.data(), data.size()), data);
    EXPECT_EQ(in.Read(buf.data(), 10), 0);
}

TEST_F(FileStreamTest, SeekThenReadAndWriteInPlace) {
    writeFile("f.bin", "0123456789");
    {
        TBufferedFileStream f(path("f.bin"), fmOpenReadWrite | fmShareDenyWrite);
        char two[2];
        EXPECT_EQ(f.Seek(3), 3);
        ASSERT_EQ(f.Read(two, 2), 2);
        EXPECT_EQ(QByteArray(two, 2), "34");
        // Writing continues at the read position, not at the end of the read-ahead.
        EXPECT_EQ(f.Write("ab", 2), 2);
        // Seek to 3, two bytes read, two written: 3 + 2 + 2 = 7, and "ab" has replaced "56".
        EXPECT_EQ(f.Position(), 7);
        EXPECT_EQ(f.Seek(0), 0);
        char all[10];
        // The stream is still open, so this read must already see the bytes just written.
        ASSERT_EQ(f.Read(all, 10), 10);
        EXPECT_EQ(QByteArray(all, 10), "01234ab789");
        // A position before the start is refused with -1.
        EXPECT_EQ(f.Seek(-1), -1);
        EXPECT_EQ(f.Size(), 10);  // opening for writing does not truncate
    }
    EXPECT_EQ(readFile("f.bin"), "01234ab789");
}

TEST_F(FileStreamTest, SizeAndPositionAreSixtyFourBit) {
    // Cut to 32 bits this would be 5, so a narrowed size or offset would give small numbers or
    // reach the start of the file.
    const std::int64_t beyond4G = (std::int64_t(1) << 32) + 5;
    {
        QFile f(path("big.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(beyond4G + 3));  // sparse: takes no real space
    }
    TBufferedFileStream f(path("big.bin"), fmOpenReadWrite);
    EXPECT_EQ(f.Size(), beyond4G + 3);
    EXPECT_EQ(f.OpenedSize(), beyond4G + 3);
    EXPECT_EQ(f.Seek64(beyond4G), beyond4G);
    EXPECT_EQ(f.Write("xyz", 3), 3);
    // The three bytes fill exactly the end of the file, which therefore does not grow.
    EXPECT_EQ(f.Position(), beyond4G + 3);
    EXPECT_EQ(f.Seek64(beyond4G + 1), beyond4G + 1);
    char two[2];
    ASSERT_EQ(f.Read(two, 2), 2);
    EXPECT_EQ(QByteArray(two, 2), "yz");
}

// What an upload announces is the size at the open; a file that grows afterwards shows
// in Size(), not there.
TEST_F(FileStreamTest, OpenedSizeStaysTheSizeAtTheOpenWhileSizeFollowsTheFile) {
    writeFile("f.bin", "twelve bytes");
    TBufferedFileStream in(path("f.bin"), fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(in.OpenedSize(), 12);
    {
        QFile f(path("f.bin"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write("+3b"), 3);
    }
    // 12 + 3 = 15: the size is asked for anew, though the stream was opened before the append.
    EXPECT_EQ(in.Size(), 15);
    EXPECT_EQ(in.OpenedSize(), 12);
}

TEST_F(FileStreamTest, CreateTruncatesAnExistingFile) {
    writeFile("f.bin", "old contents");
    {
        TBufferedFileStream f(path("f.bin"), fmCreate);
        EXPECT_EQ(f.Size(), 0);
        f.Write("new", 3);
    }
    // Without truncation the file would read "new contents".
    EXPECT_EQ(readFile("f.bin"), "new");
}

TEST_F(FileStreamTest, FailureToOpenNamesTheFileAndTheSystemReason) {
    const QString missing = path("no such.bin");
    try {
        TBufferedFileStream f(missing, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        const QString msg = QString::fromStdString(e.what());
        EXPECT_TRUE(msg.contains(missing)) << msg.toStdString();
        EXPECT_TRUE(msg.contains("No such file or directory")) << msg.toStdString();
    }
    // fmCreate makes a file but not the directory above it.
    const QString inMissingDir = path("nodir/f.bin");
    try {
        TBufferedFileStream f(inMissingDir, fmCreate);
        FAIL() << "created a file in a missing directory";
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(inMissingDir));
    }
}

// Whatever stands under a file's name, opening it never waits: a FIFO would hold open(2)
// until a writer came. Anything but a regular file is refused, and none is truncated.
struct NotAFileCase {
    // Becomes part of the test's name, where googletest takes only letters, digits and
    // underscores, and no name twice.
    const char* name;
    unsigned mode;
    enum Kind { Fifo, Directory, Device } kind;
};

// googletest finds this by the type's namespace; without it a failing case would be printed as raw
// bytes.
void PrintTo(const NotAFileCase& c, std::ostream* os) {
    *os << c.name;
}

class FileStreamNotAFile : public FileStreamTest,
                           public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(FileStreamNotAFile, IsRefusedAtOnceAsNotARegularFile) {
    const NotAFileCase& c = GetParam();
    QString target = path("target");
    if (c.kind == NotAFileCase::Fifo) {
        ASSERT_TRUE(testsupport::makeFifo(target));
    }
    if (c.kind == NotAFileCase::Directory) {
        ASSERT_TRUE(QDir().mkpath(target));
    }
    // An existing device is used, since making a device node takes special rights.
    if (c.kind == NotAFileCase::Device) target = QStringLiteral("/dev/null");
    // Must stand before the open: if that blocked on the FIFO, no later line would run to end the
    // wait.
    testsupport::FifoRelease guard(target);
    try {
        TBufferedFileStream f(target, c.mode);
        FAIL() << "opened " << target.toStdString();
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(
            QString::fromStdString(e.what()).endsWith("\"" + target + "\". Not a regular file"))
            << e.what();
    }
    // An open that waited and was then refused would pass the check of the message, so the wait is
    // checked by itself.
    EXPECT_FALSE(guard.released()) << "the open waited for a writer";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileStreamNotAFile,
    ::testing::Values(
        NotAFileCase{"FifoForReading", fmOpenRead | fmShareDenyNone, NotAFileCase::Fifo},
        NotAFileCase{"FifoExclusive", fmOpenRead | fmShareExclusive, NotAFileCase::Fifo},
        NotAFileCase{"FifoCreated", fmCreate, NotAFileCase::Fifo},
        NotAFileCase{"DirectoryForReading", fmOpenRead, NotAFileCase::Directory},
        NotAFileCase{"DeviceForReading", fmOpenRead, NotAFileCase::Device}),
    [](const auto& info) { return std::string(info.param.name); });

// Share modes within one process: each open is its own holder, as two programs are.
TEST_F(FileStreamTest, ShareModesBetweenTwoOpens) {
    writeFile("f.bin", "x");
    const QString f = path("f.bin");
    struct Case {
        const char* what;
        unsigned first, second;
        bool secondOpens;
    };
    // The modes fall into two groups. Deny-none, compat and deny-read go together; deny-write and
    // exclusive go with no other open, not even a reader that denies nothing, and whichever comes
    // second is the one refused.
    const Case cases[] = {
        {"two readers that deny no one", fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyNone,
         true},
        {"compat and deny-read are shared too", fmOpenRead | fmShareCompat,
         fmOpenRead | fmShareDenyRead, true},
        {"deny-write keeps a reader out", fmOpenReadWrite | fmShareDenyWrite,
         fmOpenRead | fmShareDenyNone, false},
        {"exclusive keeps a reader out", fmOpenRead | fmShareExclusive,
         fmOpenRead | fmShareDenyNone, false},
        {"a reader keeps deny-write out", fmOpenRead | fmShareDenyNone,
         fmOpenReadWrite | fmShareDenyWrite, false},
        {"a created file is held exclusively", fmCreate, fmOpenRead | fmShareDenyNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends with each pass, so the next case starts with an unlocked file. It stands outside
        // the try, so a failure of the first open is not taken for the expected refusal.
        TBufferedFileStream holder(f, c.first);
        bool opened = false;
        try {
            TBufferedFileStream second(f, c.second);
            opened = true;
        } catch (const EFOpenError& e) {
            // The refusal must come from the lock and not from some other failure to open.
            EXPECT_TRUE(QString::fromStdString(e.what()).contains("locked by another process"))
                << e.what();
        }
        EXPECT_EQ(opened, c.secondOpens);
    }
    // The lock ends with the stream.
    EXPECT_NO_THROW(TBufferedFileStream(f, fmOpenRead | fmShareExclusive));
}

// A second program holds the file with an exclusive flock until we close its input.
class SecondProcessTest : public FileStreamTest {
  protected:
    void SetUp() override {
        flockTool = QStandardPaths::findExecutable("flock");
        // Skipping here also keeps the test body from running; TearDown still runs and finds no
        // process.
        if (flockTool.isEmpty()) GTEST_SKIP() << "flock(1) from util-linux is not installed";
        writeFile("held.bin", "held");
    }
    void TearDown() override {
        // True when a test stopped before release(). Closing the input ends "cat" and so the
        // holder; if that takes over five seconds it is killed, and the second wait collects it.
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(5000)) holder.kill();
            holder.waitForFinished(2000);
        }
    }

    void holdExclusively() {
        // "cat" waits for the input we close to let go; "echo" says the lock is taken.
        holder.start(flockTool, {"--exclusive", "--nonblock", path("held.bin"), "sh", "-c",
                                 "echo locked; cat >/dev/null"});
        ASSERT_TRUE(holder.waitForStarted(5000));
        ASSERT_TRUE(holder.waitForReadyRead(5000));
        // A started process need not have the lock yet. "sh" runs only once flock has it, so this
        // line is the proof.
        ASSERT_EQ(holder.readLine().trimmed(), "locked");
    }
    void release() {
        holder.closeWriteChannel();
        // The lock is sure to be gone only when the holder has exited, so a caller may open the
        // file right after this.
        ASSERT_TRUE(holder.waitForFinished(5000));
        ASSERT_EQ(holder.exitCode(), 0);
    }

    QString flockTool;
    QProcess holder;
};

TEST_F(SecondProcessTest, FileHeldExclusivelyByAnotherProcessCannotBeOpenedForReading) {
    holdExclusively();
    EXPECT_THROW(TBufferedFileStream(path("held.bin"), fmOpenRead | fmShareDenyNone), EFOpenError);
    EXPECT_THROW(TBufferedFileStream(path("held.bin"), fmOpenRead | fmShareDenyWrite), EFOpenError);
    release();
    // The same open that was refused above now works, so the lock alone was the cause.
    TBufferedFileStream f(path("held.bin"), fmOpenRead | fmShareDenyNone);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 4);
}

TEST_F(SecondProcessTest, AnotherProcessCannotLockWhatWeHoldDenyingWriters) {
    TBufferedFileStream f(path("held.bin"), fmOpenRead | fmShareDenyWrite);
    // Even a shared lock is refused, so the stream's own lock is exclusive although it only reads.
    // Had flock got the lock, "true" would have given 0.
    const int sharedTry =
        QProcess::execute(flockTool, {"--shared", "--nonblock", path("held.bin"), "true"});
    EXPECT_EQ(sharedTry, 1);  // flock(1) exits 1 when --nonblock finds the lock taken
}

}  // namespace
