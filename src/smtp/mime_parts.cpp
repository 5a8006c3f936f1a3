// RFC 2046 5.1 (multipart/mixed and its boundary), RFC 2045 (part headers), RFC 2183
// (Content-Disposition), RFC 2047 (encoded words in the names), RFC 2231 (the
// extended filename* parameter).
#include "smtp/mime_parts.h"

#include <QFileInfo>

#include "smtp/mime_encoding.h"

namespace smtp {

namespace {

constexpr int kNameWordColumn = 63;
constexpr int kNameParameterFrame = 12;  // the tab, filename=, the quotes
constexpr int kFoldColumn = 76;
// Characters of a filename*N* value after which the next character begins a new line:
// with a whole UTF-8 character after it (12 characters encoded), the frame and the ";",
// a line stays within 76.
constexpr int kExtendedSegment = 48;

// RFC 2231 attribute-char: what goes in an extended value as it is (RFC 5987 3.2.1).
bool isAttributeChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$&+-.^_`|~").contains(char(c));
}

// A byte that continues a UTF-8 character: no segment begins with one.
bool continuesCharacter(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Catches tab, CR and LF, which RequiresEncoding lets pass; a line break left in a plain name
// would split the header line. Without the cast, bytes above 127 would count as control characters
// where char is signed.
bool holdsControlCharacter(const QByteArray& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < ' ') return true;
    return false;
}

QByteArray escapedForQuotes(const QByteArray& name) {
    QByteArray out;
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Only the part after the last dot counts: "a.txt.gz" is application/octet-stream.
QString ContentTypeForFile(const QString& FileName) {
    const QString ext = QFileInfo(FileName).suffix().toLower();
    if (ext == "htm" || ext == "html") return QStringLiteral("text/html");
    if (ext == "gif") return QStringLiteral("image/gif");
    if (ext == "bmp") return QStringLiteral("image/bmp");
    if (ext == "jpg" || ext == "jpeg") return QStringLiteral("image/jpeg");
    if (ext == "txt") return QStringLiteral("text/plain");
    return QStringLiteral("application/octet-stream");
}

QString MultipartBoundary(const QDateTime& now, std::uint64_t random) {
    // The spaces and "=" oblige the Content-Type header to quote the boundary. The number is
    // padded with zeros: 255 gives 00000000000000FF.
    return QStringLiteral("= Multipart Boundary ") + now.toString(QStringLiteral("MMddyyhhmm")) +
           '.' + QStringLiteral("%1").arg(random, 16, 16, QChar('0')).toUpper();
}

QList<QByteArray> AttachmentNameLines(const QByteArray& name,
                                      const AttachmentNameSettings& settings) {
    const bool needsWords = RequiresEncoding(name) || holdsControlCharacter(name);
    // A name of 64 characters just fits (64 + 12 = 76); one of 65 goes as encoded words, but only
    // when headers are folded.
    const bool tooLong = name.size() + kNameParameterFrame > kFoldColumn;
    if (!needsWords && !(tooLong && settings.foldHeaders)) return {escapedForQuotes(name)};
    // Short words on lines of their own, folded or not: one long word would make a line
    // no reader is bound to take.
    const QByteArray words = HdrEncodeInLine(name, kRfc822Specials, settings.encType, true,
                                             kNameWordColumn, settings.charSet);
    QList<QByteArray> lines;
    // The words are joined by CR LF and a tab: the split takes the LF, the chop below the CR, and
    // the tab stays to mark the continuation.
    for (const QByteArray& line : words.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r')) l.chop(1);
        lines.append(l);
    }
    return lines;
}

QList<QByteArray> ExtendedFilenameLines(const QByteArray& name, const QByteArray& charSet) {
    if (!RequiresEncoding(name) && !holdsControlCharacter(name)) return {};
    QList<QByteArray> segments{charSet + "''"};
    int width = int(segments.first().size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (width >= kExtendedSegment && !continuesCharacter(c)) {
            segments.append(QByteArray());
            width = 0;
        }
        if (isAttributeChar(c)) {
            segments.last() += char(c);
            ++width;
        } else {
            segments.last() += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
            width += 3;
        }
    }
    if (segments.size() == 1) return {"filename*=" + segments.first()};
    QList<QByteArray> lines;
    for (qsizetype i = 0; i < segments.size(); ++i)
        lines.append("filename*" + QByteArray::number(i) + "*=" + segments[i]);
    return lines;
}

QStringList AttachmentPartHeader(const QString& boundary, const QString& contentType,
                                 const QList<QByteArray>& nameLines,
                                 const QList<QByteArray>& extendedFilenameLines) {
    const auto parameter = [&](const char* key) {
        QStringList lines;
        for (qsizetype i = 0; i < nameLines.size(); ++i) {
            QString line = QString::fromLatin1(nameLines[i]);
            if (i == 0) line = QStringLiteral("\t%1=\"").arg(QLatin1String(key)) + line;
            if (i + 1 == nameLines.size()) line += '"';
            lines.append(line);
        }
        return lines;
    };
    QStringList header;
    header << "--" + boundary << "Content-Type: " + contentType + ";";
    header << parameter("name");
    header << QStringLiteral("Content-Transfer-Encoding: base64")
           << QStringLiteral("Content-Disposition: attachment;");
    header << parameter("filename");
    // Each further parameter follows a ";" at the end of the one before.
    for (const QByteArray& line : extendedFilenameLines) {
        header.last() += ';';
        header << '\t' + QString::fromLatin1(line);
    }
    return header;
}

}  // namespace smtp
