#pragma once
// Names as the system keeps them: bytes. Nothing makes a Linux file name UTF-8; one
// written by a Latin-1 program holds "caf\xE9.bin". Decoded the usual way such a byte
// becomes U+FFFD, and the name can then be neither opened, nor deleted, nor stored on a
// server under its own bytes. These two functions keep every byte:
//
//   decodeNameBytes: valid UTF-8 becomes its characters; every byte that is not part
//     of a valid sequence (0x80 to 0xFF) becomes the lone low surrogate U+DC00 + byte,
//     a code unit that no decoded text contains;
//   encodeNameBytes: the reverse, so encodeNameBytes(decodeNameBytes(b)) == b for any b.
//
// Everything that turns a name back into bytes (opening, stat, unlink, the FTP command
// line) goes through encodeNameBytes; escapedNameByte tells how to show such a byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace platform {

QString decodeNameBytes(QByteArrayView bytes);

// UTF-8, with each stand-in code unit written back as its byte. A lone surrogate that
// is no stand-in (it cannot come from decodeNameBytes) is written as U+FFFD.
QByteArray encodeNameBytes(const QString& name);

// The byte a stand-in code unit stands for, or nothing for any other code unit.
std::optional<unsigned char> escapedNameByte(char16_t unit);

}  // namespace platform
