// The line and reply engine fed a server's bytes, under FTP's rules (with and without
// lone LF) and SMTP's. The first byte chooses the rules and the size of the reads; the
// rest arrives in reads of that size. Each line goes to the reply tracker, which must
// agree with the test for a reply's last line. A line that is too long or holds a zero
// byte ends the stream as the clients end it, and reading starts afresh.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/reply_lines.h"

using platform::LineRules;
using platform::TReplyLineBuffer;

namespace {

LineRules rulesFor(std::uint8_t mode) {
    // SMTP: CR LF only, kept as received.
    if (mode & 1) return LineRules{.acceptLF = false, .trimTrailing = false, .stopAtZero = false};
    // FTP, lone LF by its option.
    return LineRules{.acceptLF = (mode & 2) != 0, .trimTrailing = true, .stopAtZero = true};
}

void checkLine(const LineRules& rules, const QByteArray& line) {
    FUZZ_CHECK(line.size() <= TReplyLineBuffer::kMaxData);
    if (rules.acceptLF) FUZZ_CHECK(!line.contains('\n'));
    if (!rules.acceptLF) FUZZ_CHECK(!line.contains("\r\n"));
    if (rules.trimTrailing && !line.isEmpty())
        FUZZ_CHECK(line.back() != '\r' && line.back() != '\n');
    if (rules.stopAtZero) FUZZ_CHECK(!line.contains('\0'));

    int after = -1;
    const int code = platform::parseReplyCode(line, &after);
    FUZZ_CHECK(after >= 0 && after <= line.size());
    if (after == 0) FUZZ_CHECK(code == 0);
    if (platform::isFinalReplyLine(line)) FUZZ_CHECK(line[0] >= '0' && line[0] <= '9');

    constexpr platform::AcceptCodes kCodes{220, 250, 0};
    FUZZ_CHECK(platform::acceptCodeListed(kCodes, code) == (code == 220 || code == 250));
}

// Where a reply ends: a single line ends it when isFinalReplyLine says so, a "ddd-"
// reply only at "ddd" and a blank or the line's end; lines and bytes add up per reply.
class TrackerCheck {
  public:
    void take(const QByteArray& line, int wireBytes) {
        const bool wasMulti = tracker_.inMultiLine();
        const int lines = ended_ ? 0 : tracker_.lines();
        const qint64 bytes = ended_ ? 0 : tracker_.bytes();
        ended_ = tracker_.take(line, wireBytes);
        FUZZ_CHECK(tracker_.lines() == lines + 1);
        FUZZ_CHECK(tracker_.bytes() == bytes + wireBytes);
        if (!wasMulti) {
            if (ended_) FUZZ_CHECK(platform::isFinalReplyLine(line));
            if (!ended_ && !tracker_.inMultiLine())
                FUZZ_CHECK(line.isEmpty() || line[0] < '0' || line[0] > '9');
            if (tracker_.inMultiLine()) openingCode_ = line.left(line.indexOf('-'));
        } else if (ended_) {
            const qsizetype n = openingCode_.size();
            FUZZ_CHECK(line.startsWith(openingCode_) && (line.size() == n || line[n] == ' '));
        }
        if (ended_) FUZZ_CHECK(!tracker_.inMultiLine());
    }
    void clear() {
        tracker_.clear();
        ended_ = true;
    }

  private:
    platform::TReplyTracker tracker_;
    bool ended_ = true;
    QByteArray openingCode_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const LineRules rules = rulesFor(data[0]);
    const int readSize = 1 + (data[0] >> 2) * 70;  // 1 .. 4411 bytes, past the buffer's size
    const char* next = reinterpret_cast<const char*>(data + 1);
    int left = static_cast<int>(size - 1);

    TReplyLineBuffer buffer;
    TrackerCheck tracker;
    const int passLimit = 2 * static_cast<int>(size) + 16;
    for (int pass = 0;; ++pass) {
        // Every pass takes bytes, or takes a line or clears a full buffer so that the next
        // one takes bytes: the input runs out well within the limit.
        FUZZ_CHECK(pass < passLimit);
        const int before = buffer.count();
        const int room = buffer.freeCount();
        const int taken = buffer.append(next, left < readSize ? left : readSize);
        FUZZ_CHECK(taken >= 0 && taken <= room);
        FUZZ_CHECK(buffer.count() == before + taken);
        FUZZ_CHECK(buffer.data()[buffer.count()] == '\0');
        next += taken;
        left -= taken;

        for (;;) {
            QByteArray line;
            const int held = buffer.count();
            const TReplyLineBuffer::Take took = buffer.takeLine(rules, line);
            FUZZ_CHECK(buffer.count() >= 0 && buffer.count() <= TReplyLineBuffer::kMaxData);
            FUZZ_CHECK(buffer.data()[buffer.count()] == '\0');
            if (took == TReplyLineBuffer::Take::Line) {
                FUZZ_CHECK(buffer.count() < held);
                checkLine(rules, line);
                tracker.take(line, held - buffer.count());
                continue;
            }
            FUZZ_CHECK(buffer.count() == held);
            if (took == TReplyLineBuffer::Take::NeedMore)
                FUZZ_CHECK(held < TReplyLineBuffer::kMaxData);
            if (took == TReplyLineBuffer::Take::TooLong)
                FUZZ_CHECK(held == TReplyLineBuffer::kMaxData);
            if (took == TReplyLineBuffer::Take::ZeroByte) FUZZ_CHECK(rules.stopAtZero);
            if (took != TReplyLineBuffer::Take::NeedMore) {
                buffer.clear();
                tracker.clear();
            }
            break;
        }
        if (left == 0 && taken == 0) return 0;
    }
}
