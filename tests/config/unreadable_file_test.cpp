// A configuration or a key that exists but cannot be read: locked by another process,
// not readable by this user, or no regular file at all. Load must come back at once
// with the reason and the record as it was; a FIFO in place of either file used to
// block the open for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "config/config_class.h"
#include "config_test_support.h"
#include "support/as_nobody.h"

using namespace config;
using configtest::ConfigFileTest;

namespace {

constexpr int kRecordSize = 719;
constexpr auto kFifoPatience = std::chrono::seconds(5);
constexpr int kProcessWaitMs = 5000;

// Should a reader block in the open of a FIFO, this opens the writing end after a
// while and closes it again, so the reader gets an empty file instead of waiting for
// ever and the test fails instead of hanging. A reader that never blocked costs
// nothing: the watch ends with the object.
class FifoWatch {
  public:
    explicit FifoWatch(const QString& path) : FPath(QFile::encodeName(path)) {
        FThread = std::thread([this] {
            std::unique_lock<std::mutex> lock(FMutex);
            if (FCondition.wait_for(lock, kFifoPatience, [this] { return FDone; })) return;
            const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoWatch() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FDone = true;
        }
        FCondition.notify_one();
        FThread.join();
    }

  private:
    QByteArray FPath;
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FDone = false;
    std::thread FThread;
};

class UnreadableFileTest : public ConfigFileTest {
  protected:
    void TearDown() override {
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(kProcessWaitMs)) holder.kill();
            holder.waitForFinished(kProcessWaitMs);
        }
        ConfigFileTest::TearDown();
    }

    void writeRecord(const QString& name, const QByteArray& host) {
        QByteArray image(kRecordSize, '\0');
        putText(image, 0, host);
        writeBytes(name, image);
    }

    // Another program takes an exclusive flock on the file and keeps it until its
    // input is closed.
    void holdLockedByAnotherProcess(const QString& name) {
        const QString flockTool = QStandardPaths::findExecutable("flock");
        if (flockTool.isEmpty()) GTEST_SKIP() << "flock(1) from util-linux is not installed";
        holder.start(flockTool, {"--exclusive", "--nonblock", name, "sh", "-c",
                                 "echo locked; cat >/dev/null"});
        ASSERT_TRUE(holder.waitForStarted(kProcessWaitMs));
        ASSERT_TRUE(holder.waitForReadyRead(kProcessWaitMs));
        ASSERT_EQ(holder.readLine().trimmed(), "locked");
    }

    QProcess holder;
};

TEST_F(UnreadableFileTest, AnExistingConfigurationThatCannotBeReadSaysWhyAndChangesNothing) {
    const struct {
        const char* what;
        std::function<void()> make;
        QString problem;
    } cases[] = {
        {"locked by another process",
         [this] {
             writeRecord("Nightly", "on.disk");
             holdLockedByAnotherProcess("Nightly");
         },
         QStringLiteral("it is locked by another process")},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("Nightly", 0600), 0); },
         QStringLiteral("it is not a regular file")},
        {"a character device", [] { ASSERT_EQ(::symlink("/dev/zero", "Nightly"), 0); },
         QStringLiteral("it is not a regular file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove("Nightly");
        c.make();
        if (HasFatalFailure() || IsSkipped()) return;
        TConfigClass cfg;
        cfg.FileName = "Nightly";
        cfg.SetFTPHostName("in.memory");
        {
            FifoWatch watch("Nightly");
            EXPECT_TRUE(cfg.Load()) << "the file exists";
        }
        EXPECT_EQ(cfg.ReadProblem().toStdString(), c.problem.toStdString());
        EXPECT_EQ(cfg.FTPHostName(), "in.memory");
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            ASSERT_TRUE(holder.waitForFinished(kProcessWaitMs));
        }
    }
}

TEST_F(UnreadableFileTest, AReadableConfigurationHasNoReadProblem) {
    writeRecord("Nightly", "on.disk");
    TConfigClass cfg;
    cfg.FileName = "Nightly";
    EXPECT_TRUE(cfg.Load());
    EXPECT_TRUE(cfg.ReadProblem().isEmpty()) << cfg.ReadProblem().toStdString();
    EXPECT_EQ(cfg.FTPHostName(), "on.disk");

    cfg.FileName = "Missing";
    EXPECT_FALSE(cfg.Load());
    EXPECT_TRUE(cfg.ReadProblem().isEmpty()) << "a missing file is no read problem";
}

// Mode 0600 of another user. Root reads every file, so as root the load runs in a
// child that has given up root.
TEST_F(UnreadableFileTest, AConfigurationThisUserMayNotReadSaysPermissionDenied) {
    writeRecord("Private", "on.disk");
    ASSERT_EQ(::chmod("Private", 0), 0);
    auto refusedWithReason = [] {
        TConfigClass cfg;
        cfg.FileName = "Private";
        cfg.SetFTPHostName("in.memory");
        return cfg.Load() && cfg.ReadProblem() == QLatin1String("Permission denied") &&
               cfg.FTPHostName() == QLatin1String("in.memory");
    };
    if (::access("Private", R_OK) != 0) {
        EXPECT_TRUE(refusedWithReason());
        return;
    }
    ASSERT_EQ(::geteuid(), 0u) << "a file of mode 000 is readable, and we are not root";
    ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
    const auto result = testsupport::checkAsNobody([] { return ::access("Private", R_OK) != 0; },
                                                   refusedWithReason);
    if (result == testsupport::AsNobody::Skipped) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(result, testsupport::AsNobody::Held)
        << "the load did not report \"Permission denied\"";
}

TEST_F(UnreadableFileTest, AKeyThatIsNoRegularFileIsAPasswordProblemNotAHang) {
    {
        TConfigClass cfg;
        cfg.FileName = "Nightly";
        cfg.SetFTPHostName("ftp.example.org");
        cfg.SetFTPPassword("secret");
        ASSERT_TRUE(cfg.Save()) << cfg.PasswordProblem().toStdString();
    }
    ASSERT_TRUE(QFile::remove(keyPath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(keyPath()).constData(), 0600), 0);
    const std::string expected =
        ("the key file " + keyPath() + " cannot be read: it is not a regular file").toStdString();

    TConfigClass cfg;
    cfg.FileName = "Nightly";
    {
        FifoWatch watch(keyPath());
        EXPECT_TRUE(cfg.Load());
    }
    EXPECT_TRUE(cfg.ReadProblem().isEmpty()) << "the configuration itself was read";
    EXPECT_EQ(cfg.FTPHostName(), "ftp.example.org");
    EXPECT_TRUE(cfg.FTPPassword().isEmpty());
    EXPECT_EQ(cfg.PasswordProblem().toStdString(),
              "The FTP password of this configuration cannot be read: " + expected + ".");

    // Saving a password needs the key too; it is refused the same way.
    cfg.SetFTPPassword("other");
    {
        FifoWatch watch(keyPath());
        EXPECT_FALSE(cfg.Save());
    }
    EXPECT_NE(cfg.PasswordProblem().toStdString().find(expected), std::string::npos)
        << cfg.PasswordProblem().toStdString();
}

}  // namespace
