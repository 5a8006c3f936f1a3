// RFC 2046 5.1 (multipart/mixed and its boundary), RFC 2045 (part headers), RFC 2183
// (Content-Disposition), RFC 2047 (encoded words in the names).
#include "smtp/mime_parts.h"

#include <QFileInfo>

#include "smtp/mime_encoding.h"

namespace smtp {

namespace {

// Encoded words end before this column, so the first line still fits kFoldColumn once the frame is
// added: 63 + 12 = 75.
constexpr int kNameWordColumn = 63;
// Counted for the longer key: 1 + 9 + 2 = 12, while name= would need 8.
constexpr int kNameParameterFrame = 12;  // the tab, filename=, the quotes
constexpr int kFoldColumn = 76;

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

QStringList AttachmentPartHeader(const QString& boundary, const QString& contentType,
                                 const QList<QByteArray>& nameLines) {
    const auto parameter = [&](const char* key) {
        QStringList lines;
        for (qsizetype i = 0; i < nameLines.size(); ++i) {
            QString line = QString::fromLatin1(nameLines[i]);
            // The name is added after arg() has run, so a "%1" inside it is not replaced.
            if (i == 0) line = QStringLiteral("\t%1=\"").arg(QLatin1String(key)) + line;
            // A single line gets both the opening and the closing quote.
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
    // The blank line that ends the header is left to the caller, which first lets OnAttachHeader
    // change the lines.
    return header;
}

}  // namespace smtp
