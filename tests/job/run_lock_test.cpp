// The lock a run holds on its configuration: taken at once or not at all, kept until
// the run ends whatever else opens and closes the file meanwhile, and found by a second
// run together with the process that holds it.
#include "job/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>

#include "config/config_class.h"
#include "config/regular_file.h"
#include "platform/whole_file.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShortRecordWait{200};
constexpr int kToolTimeoutMs = 10000;

int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

class RunLock : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        savedState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(work.filePath("state")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));
        config::TConfigClass cfg;
        cfg.FileName = file();
        cfg.SetFTPHostName("ftp.example.org");
        cfg.SetFTPPassword("secret");
        ASSERT_TRUE(cfg.Save());
    }
    void TearDown() override {
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            holder.waitForFinished(kToolTimeoutMs);
        }
        qputenv("XDG_STATE_HOME", savedState);
    }

    QString file() const { return work.filePath("Nightly"); }

    // Whether another process could take the lock now (flock(1), without waiting).
    bool freeForOthers() const {
        return QProcess::execute("flock", {"--exclusive", "--nonblock", file(), "true"}) == 0;
    }

    // Another process holds the lock until the test ends: flock(1), which runs a shell
    // that waits for its input to close.
    void holdElsewhere() {
        holder.start("flock", {"--exclusive", "--nonblock", file(), "sh", "-c",
                               "echo locked; cat >/dev/null"});
        ASSERT_TRUE(holder.waitForStarted() && holder.waitForReadyRead(kToolTimeoutMs));
        ASSERT_EQ(holder.readLine().trimmed(), "locked");
    }

    // Where a run of this file records itself.
    QString recordPath() const {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
        return job::runRecordDirectory() + QStringLiteral("/%1-%2.pid")
                                               .arg(static_cast<qulonglong>(st.st_dev))
                                               .arg(static_cast<qulonglong>(st.st_ino));
    }

    void writeRecord(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(job::runRecordDirectory()));
        ASSERT_EQ(platform::writeWholeFile(recordPath(), bytes, 0600, platform::TExisting::Replace),
                  0);
    }

    QTemporaryDir work;
    QByteArray savedState;
    QProcess holder;
};

TEST_F(RunLock, AFreeConfigurationIsHeldAndItsRecordNamesThisProcessUntilTheEnd) {
    {
        const job::TRunLock lock(file());
        ASSERT_EQ(lock.State(), job::TRunLock::TState::Held);
        EXPECT_GE(lock.Descriptor(), 0);
        EXPECT_FALSE(freeForOthers());
        EXPECT_EQ(lock.RecordPath(), recordPath());
        QFile record(recordPath());
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        EXPECT_EQ(record.readAll(),
                  QByteArray::number(::getpid()) + '\n' + QFile::encodeName(file()) + '\n');
        EXPECT_EQ(modeOf(recordPath()), 0600);
        EXPECT_EQ(modeOf(job::runRecordDirectory()), 0700);
    }
    EXPECT_TRUE(freeForOthers());
    EXPECT_FALSE(QFile::exists(recordPath()));
}

// The run reads its configuration and the listing looks at it while the lock is held.
// An fcntl lock would be gone with the first close of any descriptor of the file.
TEST_F(RunLock, StaysWhileTheRunOpensReadsAndClosesTheFile) {
    const job::TRunLock lock(file());
    ASSERT_EQ(lock.State(), job::TRunLock::TState::Held);

    const int other = ::open(QFile::encodeName(file()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ::close(other);
    EXPECT_FALSE(freeForOthers()) << "closing another descriptor of the file";

    config::TConfigClass elsewhere;
    elsewhere.FileName = file();
    EXPECT_TRUE(elsewhere.Load());
    EXPECT_EQ(elsewhere.ReadProblem(), config::kLockedByAnotherProcess)
        << "a new opening of the file meets the run's lock";
    EXPECT_FALSE(elsewhere.Save()) << "nobody changes the configuration under the run";

    config::TConfigClass cfg;
    cfg.FileName = file();
    cfg.LockedDescriptor = lock.Descriptor();
    EXPECT_TRUE(cfg.Load());
    EXPECT_EQ(cfg.ReadProblem(), QString());
    EXPECT_EQ(cfg.FTPHostName(), "ftp.example.org");
    EXPECT_EQ(cfg.FTPPassword(), "secret");
    EXPECT_FALSE(freeForOthers()) << "reading through the lock's own description";
}

TEST_F(RunLock, ASecondRunFindsTheProcessThatRecordedItself) {
    ASSERT_NO_FATAL_FAILURE(holdElsewhere());
    const qint64 holderPid = holder.processId();
    ASSERT_NO_FATAL_FAILURE(writeRecord(QByteArray::number(holderPid) + "\n/somewhere/Nightly\n"));
    const job::TRunLock second(file(), kShortRecordWait);
    EXPECT_EQ(second.State(), job::TRunLock::TState::RunByAnother);
    EXPECT_EQ(second.HolderPid(), holderPid);
    EXPECT_EQ(second.Descriptor(), -1);
    EXPECT_TRUE(QFile::exists(recordPath())) << "the holder's record stays";
}

// A lock without a record of a live run: the editor saving, another tool, a run that
// died and left its record behind. It is named as a lock only, after a short wait for a
// record that may be on its way.
TEST_F(RunLock, ALockWithoutARecordOfALiveRunIsNamedAsALockOnly) {
    QProcess ended;
    ended.start("true");
    ASSERT_TRUE(ended.waitForFinished(kToolTimeoutMs));
    const struct {
        const char* what;
        QByteArray record;  // empty: none
    } cases[] = {
        {"no record", {}},
        {"a record left by a process that is gone", QByteArray::number(ended.processId()) + "\n"},
        {"a damaged record", "not a number\n"},
        {"a record naming this very process", QByteArray::number(::getpid()) + "\n"},
    };
    ASSERT_NO_FATAL_FAILURE(holdElsewhere());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(recordPath());
        if (!c.record.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(writeRecord(c.record));
        }
        const auto start = std::chrono::steady_clock::now();
        const job::TRunLock second(file(), kShortRecordWait);
        EXPECT_EQ(second.State(), job::TRunLock::TState::LockedByAnother);
        EXPECT_GE(std::chrono::steady_clock::now() - start, kShortRecordWait);
        EXPECT_EQ(second.Descriptor(), -1);
    }
}

TEST_F(RunLock, AMissingFileOrOneThatIsNoRegularFileIsNotOpened) {
    const job::TRunLock missing(work.filePath("NoSuchConfiguration"));
    EXPECT_EQ(missing.State(), job::TRunLock::TState::NotOpened);
    EXPECT_EQ(missing.OpenError(), ENOENT);
    const QString fifo = work.filePath("Fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const job::TRunLock notRegular(fifo);
    EXPECT_EQ(notRegular.State(), job::TRunLock::TState::NotOpened);
    EXPECT_EQ(notRegular.OpenError(), 0);
    EXPECT_FALSE(QFile::exists(job::runRecordDirectory())) << "nothing recorded";
}

}  // namespace
