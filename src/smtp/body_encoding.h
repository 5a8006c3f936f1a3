#pragma once
// How the text of a message travels (RFC 2045 2.7, 2.8 and 6.7; RFC 5321 4.5.3.1.6; RFC
// 6152): as plain lines, trimmed, when they are ASCII and short enough; otherwise in a
// transfer encoding that brings back those same lines. Pure functions on the text of
// MailMessage, each line ended by CR LF.

#include <QByteArray>

#include "smtp/smtp_types.h"

namespace smtp {

// The longest text line the transport takes, without its CR LF (RFC 5321 4.5.3.1.6).
constexpr int kMaxTextLineLength = 998;

// One plain (7bit or 8bit) body line from pos, advancing pos: the text up to its next
// CR LF or, with wrap, cut after a tab, space, ",", "-" or "." once past 76 characters;
// trimmed of blanks at both ends.
QByteArray PlainTextLine(const QByteArray& text, int& pos, bool wrap);

// The plain body lines of text, each ended by CR LF again: what a reader of the message
// gets, whichever transfer encoding carries it.
QByteArray PlainTextLayout(const QByteArray& text, bool wrap);

// The name of an encoding in Content-Transfer-Encoding: "7bit", "8bit",
// "quoted-printable", "base64".
const char* TransferEncodingName(TSmtpDefaultEncoding e);

// True when text holds a byte above 127.
bool HasEightBitBytes(const QByteArray& text);

// The settings of a body that bear on its transfer encoding.
struct BodySettings {
    TSmtpDefaultEncoding asked = smtpEnc7bit;  // DefaultEncoding
    bool allow8bit = true;                     // Allow8bitChars
    bool wrap = false;                         // WrapMessageText
    bool eightBitTransport = false;            // the server took 8BITMIME for this message
};

// The transfer encoding of text. Quoted-printable and Base64 stay as asked. Plain text
// goes quoted-printable when one of its lines would be longer than kMaxTextLineLength,
// or when it holds a byte outside printable ASCII, tab and CR LF, unless 8bit is
// allowed, the transport is 8-bit and the bytes outside ASCII are all above 127 (no
// control characters); then 8bit. Otherwise it stays as asked.
TSmtpDefaultEncoding ChooseBodyEncoding(const QByteArray& text, const BodySettings& settings);

}  // namespace smtp
