#pragma once
// The reply reader both protocol clients (FTP and SMTP) read their control connection
// with: the received bytes cut into lines by the protocol's rules, each line placed in
// its reply, and the limits that hold for every server: a line must end within the
// buffer, no zero byte may stand in a line (what follows it could be read as something
// else by a log or a parser), a reply may take at most kReplySizeLimit bytes (a reply
// that never ends would otherwise fill the log until the time-out, and no command could
// be matched to a reply after it), and the display shows at most kReplyLinesShown lines
// of one reply and counts the rest. No socket code: the caller reads into freeSpace()
// and takes lines with next().

#include <QByteArray>
#include <QString>

#include "platform/reply_lines.h"

namespace platform {

constexpr qint64 kReplySizeLimit = 65536;  // bytes one reply may take; beyond, it is refused
constexpr int kReplyLinesShown = 100;      // lines of one reply the display shows at most

// What differs between the protocols.
struct ReplyReaderRules {
    LineRules lines;                      // how lines are cut (a zero byte is always refused)
    TReplyEnd end = TReplyEnd::SameCode;  // how the last line of a reply is told
    QString lineTooLong;                  // the failure text of a line without end
};

class TReplyReader {
  public:
    explicit TReplyReader(ReplyReaderRules rules);

    // A protocol option may change how lines are cut between two reads.
    void setLineRules(const LineRules& lines);

    // Where the next read goes, how many bytes fit there, and the count read into it.
    char* freeSpace() { return FBuffer.freeSpace(); }
    int freeCount() const { return FBuffer.freeCount(); }
    void commit(int n) { FBuffer.commit(n); }
    // Bytes received and not yet taken as lines.
    int count() const { return FBuffer.count(); }

    struct Line {
        QByteArray text;           // without its terminator
        int wireBytes = 0;         // what it took on the wire, terminator included
        bool insideReply = false;  // a multi-line reply was open before this line
        bool last = false;         // it ends its reply
        bool shown = true;         // within the display limit (the last line always is)
    };
    enum class Result {
        NeedMore,  // no complete line yet
        Line,      // a line was taken
        Failed     // the data breaks a limit: failure() says which; nothing more is read
    };
    // Takes the next line. On Failed the received data is dropped: the caller ends the
    // request with failure() and closes the connection, since what follows can no longer
    // be matched to a command.
    Result next(Line& line);
    // The "500 ..." text of the last failure, and a display line saying what of the
    // reply was not shown (empty when nothing was hidden).
    const QString& failure() const { return FFailure; }
    const QString& failureNote() const { return FFailureNote; }
    // After the last line of a reply some of whose lines were not shown: the display
    // line that counts them; empty when all were shown. Counting starts again.
    QString takeHiddenLinesNote();

    // A multi-line reply has opened and not ended yet; the last line ended its reply.
    bool inMultiLine() const { return FTracker.inMultiLine(); }
    bool replyEnded() const { return FTracker.replyEnded(); }
    // Drops what was received and the reply under way (a new connection, or TLS
    // starting after a reply: what came with that reply in plain text is not read).
    void clear();

  private:
    Result fail(const QString& text, const QString& note);

    ReplyReaderRules FRules;
    TReplyLineBuffer FBuffer;
    TReplyTracker FTracker;
    int FHiddenLines = 0;
    qint64 FHiddenBytes = 0;
    QString FFailure;
    QString FFailureNote;
};

}  // namespace platform
