/*
 * Cuts the received bytes into lines, has the tracker place each one in its reply, and either
 * hands the line out or drops everything once a limit is broken. Lines past the display limit are
 * still returned but added to two counters, which takeHiddenLinesNote() turns into text and
 * resets. The zero-byte check stays on whatever rules a caller passes.
 */
#include "platform/reply_reader.h"

#include <utility>

namespace platform {

TReplyReader::TReplyReader(ReplyReaderRules rules)
    : FRules(std::move(rules)), FTracker(FRules.end) {
    FRules.lines.stopAtZero = true;
}

void TReplyReader::setLineRules(const LineRules& lines) {
    FRules.lines = lines;
    FRules.lines.stopAtZero = true;
}

TReplyReader::Result TReplyReader::next(Line& line) {
    if (FBuffer.count() <= 0) return Result::NeedMore;
    QByteArray text;
    const int held = FBuffer.count();
    switch (FBuffer.takeLine(FRules.lines, text)) {
        case TReplyLineBuffer::Take::NeedMore:
            return Result::NeedMore;
        case TReplyLineBuffer::Take::TooLong:
            return fail(FRules.lineTooLong, QString());
        case TReplyLineBuffer::Take::ZeroByte:
            return fail(QStringLiteral("500 Reply contains a zero byte"), QString());
        case TReplyLineBuffer::Take::Line:
            break;
    }
    // The drop in the buffer's count is the line's size with its terminator: 120 held before and
    // 98 after gives 22.
    const int wireBytes = held - FBuffer.count();
    // Read before take(), which can open or end the multi-line reply.
    line.insideReply = FTracker.inMultiLine();
    line.last = FTracker.take(text, wireBytes);
    // Exactly 65536 bytes still pass. The refused line is not in the counters yet, hence the + 1
    // and + wireBytes.
    if (FTracker.bytes() > kReplySizeLimit)
        return fail(QStringLiteral("500 Reply too long"),
                    QStringLiteral(
                        "! Reply too long: %1 more lines not shown (%2 bytes), connection closed")
                        .arg(FHiddenLines + 1)
                        .arg(FHiddenBytes + wireBytes));
    line.text = std::move(text);
    line.wireBytes = wireBytes;
    line.shown = line.last || FTracker.lines() <= kReplyLinesShown;
    if (!line.shown) {
        ++FHiddenLines;
        FHiddenBytes += wireBytes;
    }
    return Result::Line;
}

QString TReplyReader::takeHiddenLinesNote() {
    if (FHiddenLines == 0) return QString();
    const QString note = QStringLiteral("! %1 more lines of the reply not shown (%2 bytes)")
                             .arg(FHiddenLines)
                             .arg(FHiddenBytes);
    FHiddenLines = 0;
    FHiddenBytes = 0;
    return note;
}

void TReplyReader::clear() {
    FBuffer.clear();
    FTracker.clear();
    FHiddenLines = 0;
    FHiddenBytes = 0;
}

TReplyReader::Result TReplyReader::fail(const QString& text, const QString& note) {
    // The note was built before this call, so zeroing the counters here cannot change it.
    clear();
    FFailure = text;
    FFailureNote = note;
    return Result::Failed;
}

}  // namespace platform
