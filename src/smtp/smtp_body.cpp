// The body of TSmtpCli's messages: the text of MailMessage in 7bit or 8bit (RFC 5321
// lines, trimmed), quoted-printable or Base64 (RFC 2045), with the header line that
// names the transfer encoding. Text that plain lines cannot carry (bytes outside ASCII
// without an 8-bit transport, lines too long for any) goes quoted-printable, holding the
// same lines.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/buffered_file_stream.h"
#include "smtp/body_encoding.h"
#include "smtp/mime_encoding.h"
#include "smtp/smtp_client.h"
#include "smtp/text_charset.h"

namespace smtp {

namespace {

constexpr int kQuotedPrintableLine = 76;
constexpr int kBase64Line = 76;
constexpr int kTextContentTypeLength = 18;  // "CONTENT-TYPE: TEXT"
constexpr int kContentTypeLength = 13;      // "CONTENT-TYPE:"

// The lines of MailMessage, each ended by CR LF. A bare CR or LF inside an item is a
// line break too: sent as it is, a server that takes a lone LF for a line end would
// read a following "." as the end of the message and the rest as commands.
// The lines are Latin-1 under charSet when all of them fit it, otherwise all are UTF-8.
CharSetText messageText(const QStringList& lines, const QString& charSet) {
    const bool latin1 = std::all_of(lines.begin(), lines.end(), FitsLatin1);
    QByteArray text;
    for (const QString& item : lines) {
        const QByteArray bytes = latin1 ? item.toLatin1() : item.toUtf8();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
                text += "\r\n";
            } else {
                text += c;
            }
        }
        text += "\r\n";
    }
    return {text, latin1 ? charSet : kUtf8CharSet};
}

void copyLine(char* target, const QByteArray& line, int maxLen) {
    const int n = std::min<int>(int(line.size()), maxLen);
    std::memcpy(target, line.constData(), size_t(n));
    target[n] = '\0';
}

}  // namespace

TSmtpCli::TSmtpCli() = default;
TSmtpCli::~TSmtpCli() = default;

void TSmtpCli::Data() {
    EnsureCanStart();  // a running message keeps its body state
    PrepareMessage();
    TCustomSmtpClient::Data();
}

BodySettings TSmtpCli::BodyEncodingSettings(bool eightBitTransport) const {
    return BodySettings{DefaultEncoding, Allow8bitChars, WrapMessageText, eightBitTransport};
}

bool TSmtpCli::BodyNeeds8BitMime() const {
    const QByteArray text = messageText(MailMessage, CharSet).bytes;
    return HasEightBitBytes(text) &&
           ChooseBodyEncoding(text, BodyEncodingSettings(true)) == smtpEnc8bit;
}

void TSmtpCli::PrepareMessage() {
    FInTextPart = true;
    FExtraLineNumber = 0;
    FAttachmentIndex = 0;
    FAttachmentOpen = false;
    FAttachmentStream.reset();
    CharSetText text = messageText(MailMessage, CharSet);
    FMessageText = std::move(text.bytes);
    FTextCharSet = std::move(text.charSet);
    FBodyEncoding = FMessageText.isEmpty()
                        ? DefaultEncoding
                        : ChooseBodyEncoding(FMessageText, BodyEncodingSettings(F8BitDeclared));
    const bool plainAsked = DefaultEncoding == smtpEnc7bit || DefaultEncoding == smtpEnc8bit;
    if (plainAsked && FBodyEncoding == smtpEncQuotedPrintable)
        // The reader gets the lines that plain text would have shown.
        FMessageText = PlainTextLayout(FMessageText, WrapMessageText);
    FTextPosition = FMessageText.isEmpty() ? 0 : 1;
    FPendingLines.clear();
    FPartBoundary.clear();
    if (!FEmailFiles.isEmpty()) SetUpMultipart();
}

QString TSmtpCli::BodyCharSet() const {
    return FTextCharSet;
}

void TSmtpCli::NotifyHeaderLine(char* Msg, std::int32_t Size) {
    if (!FPartBoundary.isEmpty()) {
        // The text's type and transfer encoding are in its part; the message is the frame.
        if (qstrnicmp(Msg, "CONTENT-TYPE:", kContentTypeLength) == 0) {
            const QByteArray line =
                "Content-Type: multipart/mixed;\r\n\tboundary=\"" + FPartBoundary.toLatin1() + '"';
            if (line.size() < Size) std::memcpy(Msg, line.constData(), size_t(line.size()) + 1);
        }
    } else if (qstrnicmp(Msg, "CONTENT-TYPE: TEXT", kTextContentTypeLength) == 0 &&
               FBodyEncoding != smtpEnc7bit) {
        const QByteArray extra =
            QByteArray("\r\nContent-Transfer-Encoding: ") + TransferEncodingName(FBodyEncoding);
        const size_t used = std::strlen(Msg);
        if (used + size_t(extra.size()) < size_t(Size))
            std::memcpy(Msg + used, extra.constData(), size_t(extra.size()) + 1);
    }
    TCustomSmtpClient::NotifyHeaderLine(Msg, Size);
}

void TSmtpCli::FetchBodyLine(std::int32_t LineNum, char* MsgLine, bool& More, std::int32_t MaxLen) {
    if (!FPendingLines.isEmpty()) {
        copyLine(MsgLine, FPendingLines.takeFirst().toLatin1(), MaxLen);
        return;
    }
    if (FInTextPart) {
        if (FTextPosition > 0) {
            copyLine(MsgLine, NextTextChunk(), MaxLen);
            return;
        }
        ++FExtraLineNumber;
        TCustomSmtpClient::FetchBodyLine(FExtraLineNumber, MsgLine, More, MaxLen);
        if (More) return;
        FInTextPart = false;
        // The line the handler wrote with its "no more" is not sent; the files' are.
        More = true;
        MsgLine[0] = '\0';
    }
    (void)LineNum;
    FetchAttachmentLine(MsgLine, More, MaxLen);
}

QByteArray TSmtpCli::NextTextChunk() {
    int pos = FTextPosition - 1;
    QByteArray line;
    switch (FBodyEncoding) {
        case smtpEnc7bit:
        case smtpEnc8bit:
            line = PlainTextLine(FMessageText, pos, WrapMessageText);
            break;
        case smtpEncQuotedPrintable:
            line = QuotedPrintableLine(FMessageText, pos, kQuotedPrintableLine);
            break;
        case smtpEncBase64:
            line = Base64EncodeChunk(FMessageText, kBase64Line, pos);
            break;
    }
    FTextPosition = pos >= FMessageText.size() ? 0 : pos + 1;
    return line;
}

}  // namespace smtp
