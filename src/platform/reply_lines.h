#pragma once
// The line and reply engine under both protocol clients (FTP and SMTP): the receive
// buffer that cuts control bytes into lines, the reading of a reply code, the test for
// the last line of a multi-line reply, and the accepted-code list. No socket code:
// tests feed it bytes directly. The protocols' differences are parameters.

#include <QByteArray>
#include <array>

namespace platform {

// How a protocol cuts lines.
struct LineRules {
    bool acceptLF = false;     // a lone LF ends a line (else only CR LF does)
    bool trimTrailing = true;  // drop every trailing CR and LF from the line
    bool stopAtZero = true;    // a zero byte hides what follows it (no line past it)
};

class TReplyLineBuffer {
  public:
    // 4096 bytes with the byte after the data always zero: at most 4095 data bytes.
    static constexpr int kSize = 4096;
    static constexpr int kMaxData = kSize - 1;

    enum class Take {
        Line,      // a line was taken
        NeedMore,  // no complete line yet
        TooLong,   // the buffer is full and holds no complete line
        ZeroByte   // a zero byte stands before the next terminator
    };

    // Where the next read goes, and how many bytes fit there.
    char* freeSpace() { return FData.data() + FCount; }
    int freeCount() const { return kMaxData - FCount; }
    // Account for n bytes read into freeSpace().
    void commit(int n);
    // Copy bytes in (for tests and callers that already hold the data); returns the count
    // taken, at most freeCount().
    int append(const char* data, int n);

    int count() const { return FCount; }
    const char* data() const { return FData.data(); }
    void clear();

    // Take the next line by the rules; on Line, `line` holds it without its terminator.
    Take takeLine(const LineRules& rules, QByteArray& line);

  private:
    std::array<char, kSize> FData{};
    int FCount = 0;
};

// The reply code of a line: skips leading blanks, tabs, CR and LF, takes one optional
// sign, then the decimal digits (0 when there are none), in 32 bits. `after`, when
// given, receives the index just past the digits.
int parseReplyCode(const QByteArray& line, int* after = nullptr);

// The last line of a reply: it begins with a digit and the character after its run of
// digits is not a minus sign.
bool isFinalReplyLine(const QByteArray& line);

// How a protocol tells the last line of a reply.
enum class TReplyEnd {
    // RFC 959 section 4.2: a reply opened by "ddd-" ends only at a line that begins with
    // the same code followed by a blank (see TReplyTracker).
    SameCode,
    // Each line is judged alone, as the SMTP client reads RFC 5321 section 4.2.1: it
    // continues the reply when its code (as parseReplyCode reads it) is followed by a
    // minus sign, and ends the reply otherwise, also when it carries no number at all
    // (the client gives such a reply a code of its own).
    EachLine
};

// Where one reply ends, and how big it has grown. With TReplyEnd::SameCode a reply whose
// first line carries its code followed by a minus sign goes on until a line that starts
// with that same code followed by a blank (or nothing): inside it every other line is
// text, also one that happens to begin with digits ("2024 maintenance" inside "230-").
// A reply that does not open so is the single line that begins with digits not
// followed by a minus sign; lines before it belong to it. The size counts the reply's
// bytes on the wire, terminators included, so a caller can bound a reply that never ends.
class TReplyTracker {
  public:
    explicit TReplyTracker(TReplyEnd rule = TReplyEnd::SameCode) : FRule(rule) {}
    // Takes the next line (without its terminator) that used `wireBytes` bytes; true
    // when it is the last line of the reply. The line after that begins the next reply.
    bool take(const QByteArray& line, int wireBytes);
    // A multi-line reply has opened and not ended yet.
    bool inMultiLine() const {
        return FRule == TReplyEnd::EachLine ? !FEnded : !FOpeningCode.isEmpty();
    }
    // The last line taken ended its reply (also before any line was taken).
    bool replyEnded() const { return FEnded; }
    // Lines and bytes of the current reply so far, the last line taken included.
    int lines() const { return FLines; }
    qint64 bytes() const { return FBytes; }
    void clear();

  private:
    TReplyEnd FRule;
    QByteArray FOpeningCode;  // the digits of the opening "ddd-" line while it runs
    int FLines = 0;
    qint64 FBytes = 0;
    bool FEnded = true;  // the last line ended a reply: the next one starts a new reply
};

// The reply classes both protocols share (RFC 959 section 4.2.1, RFC 5321 section
// 4.2.1): the first digit of a three-digit code.
enum TReplyClass {
    rcPositivePreliminary = 1,  // 1yz: another reply follows before the command is done
    rcPositiveCompletion,       // 2yz: done
    rcPositiveIntermediate,     // 3yz: accepted, the server waits for more from the client
    rcTransientNegative,        // 4yz: refused for now; the same command may succeed later
    rcPermanentNegative         // 5yz: refused
};

// The lowest code of a class: 100 for 1yz, ... 500 for 5yz.
constexpr int firstCodeOf(TReplyClass c) {
    return static_cast<int>(c) * 100;
}

// A list of reply codes that count as success, ended by a 0 entry.
using AcceptCodes = std::array<int, 16>;

// Whether code is on the list (walking at most 16 entries, stopping at the first 0).
bool acceptCodeListed(const AcceptCodes& codes, int code);

}  // namespace platform
