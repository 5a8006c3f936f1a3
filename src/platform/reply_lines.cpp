/*
 * Cuts received bytes into lines and finds where a reply ends. Bytes enter the buffer through
 * append, or through a read into freeSpace() followed by commit; takeLine then removes one line
 * per call, so a caller repeats it while it returns Line. TReplyTracker carries its state from
 * line to line of a reply, whereas the free functions keep none.
 */
#include "platform/reply_lines.h"

#include <cstring>

namespace platform {

void TReplyLineBuffer::commit(int n) {
    if (n <= 0) return;
    if (n > freeCount()) n = freeCount();
    FCount += n;
    // FCount is at most 4095 here, so the closing zero still fits in the 4096-byte array.
    FData[FCount] = '\0';
}

int TReplyLineBuffer::append(const char* data, int n) {
    if (n > freeCount()) n = freeCount();
    if (n <= 0) return 0;
    std::memcpy(freeSpace(), data, static_cast<size_t>(n));
    commit(n);
    return n;
}

void TReplyLineBuffer::clear() {
    FCount = 0;
    FData[0] = '\0';
}

TReplyLineBuffer::Take TReplyLineBuffer::takeLine(const LineRules& rules, QByteArray& line) {
    if (FCount <= 0) return Take::NeedMore;
    const char* begin = FData.data();
    int visible = FCount;
    if (rules.stopAtZero) {
        const void* zero = std::memchr(begin, '\0', static_cast<size_t>(FCount));
        // Terminators behind the zero byte are not looked for: "ab", a zero byte and CR LF give
        // visible = 2 and the result ZeroByte.
        if (zero) visible = static_cast<int>(static_cast<const char*>(zero) - begin);
    }

    int lineEnd = -1;  // index of the terminator
    int termLen = 0;
    // From one LF to the next, as the C library finds them: a reply that arrives in small
    // reads is looked through again at each, and a byte-wise walk would make that cost
    // grow with the square of a long line.
    for (int from = 0; from < visible;) {
        const void* lf = std::memchr(begin + from, '\n', static_cast<size_t>(visible - from));
        if (!lf) break;
        const int i = static_cast<int>(static_cast<const char*>(lf) - begin);
        if (rules.acceptLF) {
            lineEnd = i;
            termLen = 1;
            break;
        }
        // A lone LF is passed over and stays in the text: "a\nb\r\n" is cut at index 3, the CR.
        if (i > 0 && begin[i - 1] == '\r') {
            lineEnd = i - 1;
            termLen = 2;
            break;
        }
        from = i + 1;
    }

    // None of these results consumes anything, so calling again without new bytes or clear() gives
    // the same answer.
    if (lineEnd < 0) {
        if (visible < FCount) return Take::ZeroByte;
        return FCount >= kMaxData ? Take::TooLong : Take::NeedMore;
    }

    int textEnd = lineEnd;
    if (rules.trimTrailing) {
        while (textEnd > 0 && (begin[textEnd - 1] == '\r' || begin[textEnd - 1] == '\n')) --textEnd;
    }
    line = QByteArray(begin, textEnd);

    const int consumed = lineEnd + termLen;
    // The extra byte moved is the closing zero: with 10 bytes held and 6 consumed, 5 are moved and
    // FCount becomes 4.
    std::memmove(FData.data(), begin + consumed, static_cast<size_t>(FCount - consumed) + 1);
    FCount -= consumed;
    if (FCount < 0) FCount = 0;
    return Take::Line;
}

int parseReplyCode(const QByteArray& line, int* after) {
    int i = 0;
    const int n = line.size();
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    // Unsigned arithmetic wraps like the 32-bit integer of the wire format's readers,
    // without undefined overflow.
    unsigned value = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9') {
        // Too many digits wrap modulo 2^32: "4294967297" gives 1.
        value = value * 10u + static_cast<unsigned>(line[i] - '0');
        ++i;
    }
    if (after) *after = i;
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool isFinalReplyLine(const QByteArray& line) {
    if (line.isEmpty() || line[0] < '0' || line[0] > '9') return false;
    int i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i >= line.size() || line[i] != '-';
}

namespace {

// The run of digits a line begins with (empty when it begins otherwise).
QByteArray leadingDigits(const QByteArray& line) {
    int i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return line.left(i);
}

}  // namespace

bool TReplyTracker::take(const QByteArray& line, int wireBytes) {
    // An ended reply's counts are reset only when the next line arrives, so lines() and bytes()
    // can still be read after take returned true.
    if (FEnded) {
        FLines = 0;
        FBytes = 0;
        FEnded = false;
    }
    ++FLines;
    FBytes += wireBytes;

    if (FRule == TReplyEnd::EachLine) {
        int after = 0;
        parseReplyCode(line, &after);
        if (after < line.size() && line[after] == '-') return false;
    } else if (!FOpeningCode.isEmpty()) {
        const qsizetype n = FOpeningCode.size();
        // With "230" open, "230 Done" and a bare "230" close the reply; "230-more" and "2301 x" do
        // not.
        const bool closes = line.startsWith(FOpeningCode) && (line.size() == n || line[n] == ' ');
        if (!closes) return false;
        FOpeningCode.clear();
    } else {
        const QByteArray code = leadingDigits(line);
        if (code.isEmpty()) return false;  // text before any code: wait for the code
        if (code.size() < line.size() && line[code.size()] == '-') {
            FOpeningCode = code;
            return false;
        }
    }
    FEnded = true;
    return true;
}

void TReplyTracker::clear() {
    FOpeningCode.clear();
    FLines = 0;
    FBytes = 0;
    FEnded = true;
}

bool acceptCodeListed(const AcceptCodes& codes, int code) {
    for (int c : codes) {
        // The end mark is tested first, so code 0 never matches, even on an empty list; a list of
        // 16 codes needs no mark.
        if (c == 0) return false;
        if (c == code) return true;
    }
    return false;
}

}  // namespace platform
