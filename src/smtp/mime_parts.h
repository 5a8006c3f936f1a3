#pragma once
// The frame of a multipart/mixed message (RFC 2046 5.1): its boundary, the header of
// the text part and of each attached file's part (RFC 2045, RFC 2183), and the content
// type a file is given by its extension. Pure functions.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace smtp {

// The Base64 lines of an attached file: 54 bytes each.
constexpr int kAttachmentLineLength = 72;

// "text/html" for htm and html, "image/gif", "image/bmp", "image/jpeg" for jpg and
// jpeg, "text/plain" for txt (the extension compared without case), and
// "application/octet-stream" for every other extension and for none.
QString ContentTypeForFile(const QString& FileName);

// "= Multipart Boundary " (which neither Base64 nor quoted-printable lines can hold),
// the local time as month, day, two-digit year, hours and minutes, then "." and the 16
// hexadecimal digits of `random`, so that no two messages share a boundary and no text
// can end a part by quoting another message's.
QString MultipartBoundary(const QDateTime& now, std::uint64_t random);

// How an attachment's name is written inside name="..." and filename="...".
struct AttachmentNameSettings {
    char encType = 'Q';  // RFC 2047 encoding: 'B' when the body goes Base64, else 'Q'
    bool foldHeaders = false;
    QByteArray charSet = "iso-8859-1";
};

// The name as the physical lines of the parameter's value, the first to follow
// name=" and each further one a continuation beginning with a tab. A name outside
// printable ASCII, or holding a control character, goes as RFC 2047 encoded words; so
// does a name too long for one line when headers are folded, since a line break inside
// the quoted name would put a blank into the name that readers save. A double quote or
// backslash of a plain name is escaped.
QList<QByteArray> AttachmentNameLines(const QByteArray& name,
                                      const AttachmentNameSettings& settings);

// The name once more as the RFC 2231 parameter filename*=<charSet>''<percent-encoded>
// (split into filename*0*=, filename*1*=, ... when long, never inside a UTF-8
// character), for the readers that take encoded words in no parameter; empty when the
// name is printable ASCII and needs neither form. `name` is in charSet's bytes.
QList<QByteArray> ExtendedFilenameLines(const QByteArray& name, const QByteArray& charSet);

// The header of a file's part: the delimiter, Content-Type with name=, the transfer
// encoding base64 and Content-Disposition attachment with filename= and then the lines
// of filename*, if any.
QStringList AttachmentPartHeader(const QString& boundary, const QString& contentType,
                                 const QList<QByteArray>& nameLines,
                                 const QList<QByteArray>& extendedFilenameLines = {});

}  // namespace smtp
