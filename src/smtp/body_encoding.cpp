// RFC 2045 (7bit, 8bit and quoted-printable bodies), RFC 5321 (line length), RFC 6152
// (8BITMIME).
#include "smtp/body_encoding.h"

#include "smtp/mime_encoding.h"
#include "smtp/text_trim.h"

namespace smtp {

const char* TransferEncodingName(TSmtpDefaultEncoding e) {
    switch (e) {
        case smtpEnc7bit:
            return "7bit";
        case smtpEnc8bit:
            return "8bit";
        case smtpEncQuotedPrintable:
            return "quoted-printable";
        case smtpEncBase64:
            return "base64";
    }
    return "7bit";
}

namespace {

constexpr int kWrapColumn = 76;

// A byte that an 8-bit transport carries as it is, besides printable ASCII, tab and
// line breaks: one above 127. Control characters (NUL above all) never go unencoded.
bool carriedByEightBit(unsigned char c) {
    return c == '\t' || c == '\r' || c == '\n' || (c >= 32 && c <= 126) || c > 127;
}

bool hasLineLongerThan(const QByteArray& text, bool wrap, int maxLength) {
    int pos = 0;
    while (pos < text.size())
        if (PlainTextLine(text, pos, wrap).size() > maxLength) return true;
    return false;
}

}  // namespace

QByteArray PlainTextLine(const QByteArray& text, int& pos, bool wrap) {
    return trimBlank(TakeNextLine(text, pos, "\r\n", "\t ,-.", {}, wrap ? kWrapColumn : kNoLimit));
}

QByteArray PlainTextLayout(const QByteArray& text, bool wrap) {
    QByteArray layout;
    int pos = 0;
    while (pos < text.size()) layout += PlainTextLine(text, pos, wrap) + "\r\n";
    return layout;
}

bool HasEightBitBytes(const QByteArray& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127) return true;
    return false;
}

TSmtpDefaultEncoding ChooseBodyEncoding(const QByteArray& text, const BodySettings& settings) {
    if (settings.asked != smtpEnc7bit && settings.asked != smtpEnc8bit) return settings.asked;
    if (hasLineLongerThan(text, settings.wrap, kMaxTextLineLength)) return smtpEncQuotedPrintable;
    if (!RequiresEncoding(text)) return settings.asked;
    bool eightBitCarries = settings.allow8bit && settings.eightBitTransport;
    for (char c : text)
        if (!carriedByEightBit(static_cast<unsigned char>(c))) eightBitCarries = false;
    return eightBitCarries ? smtpEnc8bit : smtpEncQuotedPrintable;
}

}  // namespace smtp
