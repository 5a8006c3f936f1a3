// Socket benchmark driver of bench/socket.sh: the upload path of the FTP client, one
// 1460-byte block per data-sent event of a TAsyncSocket with the event loop driven by
// waitForInput, against a plain blocking socket sending the same blocks in a loop (the
// least that one send per block can cost). Both send to a reader thread on loopback that
// checks every byte; the two take turns run by run.
//
//   quillon_socket_bench [--mib N] [--runs R]
//
// Prints one line per run and method, the medians, and
//   ratio socket block-per-event throughput ours/plain-send X
// Exit status 0 only when every run delivered every byte intact.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/async_socket.h"
#include "platform/event_loop.h"

namespace {

constexpr int kBlock = 1460;
constexpr int kPeriod = 65521;  // prime, so no block lines up with the pattern
constexpr int kRunLimitMs = 120000;

using Clock = std::chrono::steady_clock;

// The bytes to send: a pattern with a prime period, as from a file buffer; a block
// starts at offset (sent mod period).
std::vector<char> makeSource() {
    std::vector<char> source(kPeriod + kBlock);
    for (std::size_t k = 0; k < source.size(); ++k) {
        const auto i = static_cast<std::int64_t>(k % kPeriod);
        source[k] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return source;
}

// A listening socket on 127.0.0.1 and a thread that accepts one connection, reads it to
// its end and checks every byte against the source.
class Reader {
  public:
    explicit Reader(const std::vector<char>& source) : source_(source) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ok_ = listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
              ::listen(listenFd_, 1) == 0 &&
              ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
        port_ = ntohs(sa.sin_port);
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~Reader() {
        if (thread_.joinable()) thread_.join();
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    bool done() const { return done_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::int64_t count() const { return count_; }
    bool intact() const { return firstBad_ < 0; }
    Clock::time_point end() const { return end_; }

  private:
    void run() {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        std::vector<char> buf(256 * 1024);
        std::int64_t at = 0;
        while (fd >= 0) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n && firstBad_ < 0;) {
                const auto phase = static_cast<std::size_t>((at + k) % kPeriod);
                const ssize_t run = std::min<ssize_t>(n - k, kPeriod - ssize_t(phase));
                if (std::memcmp(buf.data() + k, source_.data() + phase, std::size_t(run)) != 0)
                    firstBad_ = at + k;
                k += run;
            }
            at += n;
        }
        end_ = Clock::now();
        count_ = at;
        if (fd >= 0) ::close(fd);
        done_ = true;
        // Wake the event loop, which may be waiting for input with nothing else due.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }

    const std::vector<char>& source_;
    int listenFd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> count_{0};
    std::atomic<std::int64_t> firstBad_{-1};
    Clock::time_point end_;
};

struct RunResult {
    bool ok = false;
    double seconds = 0;
};

RunResult finish(Reader& reader, Clock::time_point start, std::int64_t total) {
    reader.join();
    RunResult r;
    r.ok = reader.done() && reader.count() == total && reader.intact();
    r.seconds = std::chrono::duration<double>(reader.end() - start).count();
    return r;
}

// Ours: the data-sent handler sends the next block, as the FTP client's upload does.
RunResult runOurs(const std::vector<char>& source, std::int64_t total) {
    Reader reader(source);
    if (!reader.ok()) return {};
    platform::TAsyncSocket sock;
    bool connected = false;
    sock.Addr = QStringLiteral("127.0.0.1");
    sock.Port = QString::number(reader.port());
    sock.OnSessionConnected = [&](platform::TAsyncSocket*, std::uint16_t e) { connected = e == 0; };
    sock.Connect();
    for (int i = 0; i < 500 && !connected; ++i) platform::waitForInput(10);
    if (!connected) return {};
    std::int64_t sent = 0;
    sock.OnDataSent = [&](platform::TAsyncSocket* s, std::uint16_t) {
        if (sent >= total) {
            s->ShutDown(1);
            return;
        }
        const int n = int(std::min<std::int64_t>(kBlock, total - sent));
        s->Send(source.data() + sent % kPeriod, n);
        sent += n;
    };
    QElapsedTimer limit;
    limit.start();
    const auto start = Clock::now();
    sock.OnDataSent(&sock, 0);
    while (!reader.done() && limit.elapsed() < kRunLimitMs) platform::waitForInput(1000);
    if (!reader.done()) sock.Abort();
    return finish(reader, start, total);
}

// The reference: a blocking socket and one send() per block.
RunResult runPlain(const std::vector<char>& source, std::int64_t total) {
    Reader reader(source);
    if (!reader.ok()) return {};
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(reader.port());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    const auto start = Clock::now();
    for (std::int64_t sent = 0; sent < total;) {
        const int n = int(std::min<std::int64_t>(kBlock, total - sent));
        const ssize_t done = ::send(fd, source.data() + sent % kPeriod, std::size_t(n), 0);
        if (done <= 0) break;
        sent += done;
    }
    ::shutdown(fd, SHUT_WR);
    RunResult r = finish(reader, start, total);
    ::close(fd);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int mib = 256;
    int runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mib"))
            mib = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }
    const std::int64_t total = std::int64_t(mib) * 1024 * 1024;
    const std::vector<char> source = makeSource();

    std::vector<double> ours;
    std::vector<double> plain;
    bool allOk = true;
    for (int run = 0; run < runs; ++run) {
        // Take turns, so a slow phase of the machine falls on both.
        for (int k = 0; k < 2; ++k) {
            const bool isOurs = (run + k) % 2 == 0;
            const RunResult r = isOurs ? runOurs(source, total) : runPlain(source, total);
            const double mbps = r.ok ? double(total) / 1e6 / r.seconds : 0;
            std::printf("run %d %-10s %s %8.1f MB/s\n", run + 1, isOurs ? "ours" : "plain-send",
                        r.ok ? "ok    " : "FAILED", mbps);
            allOk = allOk && r.ok;
            (isOurs ? ours : plain).push_back(mbps);
        }
    }
    const double oursMedian = median(ours);
    const double plainMedian = median(plain);
    std::printf(
        "medians of %d runs of %d MiB in %d-byte blocks: ours %.1f MB/s, plain-send %.1f MB/s\n",
        runs, mib, kBlock, oursMedian, plainMedian);
    std::printf("ratio socket block-per-event throughput ours/plain-send %.2f\n",
                plainMedian > 0 ? oursMedian / plainMedian : 0.0);
    return allOk ? 0 : 1;
}
