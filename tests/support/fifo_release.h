#pragma once
// A FIFO for tests of code that must never block on one, and a guard that bounds the
// test if the code does block: opening a FIFO for reading waits for a writer, so after
// a grace period the guard opens it for writing (and at once closes it again), which
// lets a blocked open return. A test that passes never needs the guard.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>

namespace testsupport {

inline bool makeFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

class FifoRelease {
  public:
    static constexpr int kGraceMs = 3000;
    static constexpr int kPollMs = 20;

    explicit FifoRelease(const QString& path, int graceMs = kGraceMs)
        : path_(QFile::encodeName(path)), thread_([this, graceMs] { run(graceMs); }) {}
    ~FifoRelease() {
        stop_ = true;
        thread_.join();
    }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

    // Whether the guard had to release a blocked reader.
    bool released() const { return released_; }

  private:
    void run(int graceMs) {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(graceMs))
                continue;
            // Succeeds only while a reader waits in open(2); otherwise ENXIO.
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                released_ = true;
                ::close(fd);
            }
        }
    }

    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace testsupport
