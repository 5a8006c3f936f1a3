// Files attached to a message (RFC 2046 5.1.3 multipart/mixed, RFC 2045 6.8 Base64,
// RFC 2183 Content-Disposition).
//
// The parts are produced line by line inside the DATA phase, like the text: after the
// text part, each call opens the next file or encodes 54 more of its bytes, so a large
// file is never held in memory. The part headers and the closing delimiter go through
// the queue of pending lines.
#include <QFileInfo>
#include <cstring>
#include <exception>

#include "platform/buffered_file_stream.h"
#include "smtp/body_encoding.h"
#include "smtp/mime_encoding.h"
#include "smtp/mime_parts.h"
#include "smtp/smtp_client.h"
#include "smtp/text_charset.h"
#include "smtp/text_trim.h"

namespace smtp {

namespace {

constexpr int kBytesPerLine = kAttachmentLineLength / 4 * 3;

void setEmpty(char* line) {
    line[0] = '\0';
}

}  // namespace

void TSmtpCli::SetEmailFiles(const QStringList& value) {
    FEmailFiles.clear();
    for (const QString& given : value) {
        const QString name = trimBlank(given);
        if (name.isEmpty()) continue;
        const QFileInfo file(name);
        if (!file.exists() || file.isDir())
            throw SmtpException(QStringLiteral("File not found '%1'").arg(name));
        FEmailFiles.append(name);
    }
}

void TSmtpCli::SetUpMultipart() {
    const std::uint64_t random = (std::uint64_t(FRandom()) << 32) | FRandom();
    FPartBoundary = MultipartBoundary(QDateTime::currentDateTime(), random);
    FPendingLines << QStringLiteral("This is a multipart MIME message.") << QString()
                  << "--" + FPartBoundary
                  << QStringLiteral("Content-Type: %1; charset=\"%2\"")
                         .arg(FContentTypeText, QString(FTextCharSet).remove('\r').remove('\n'))
                  << QStringLiteral("Content-Transfer-Encoding: ") +
                         TransferEncodingName(FBodyEncoding)
                  << QString();
}

void TSmtpCli::FetchAttachmentLine(char* MsgLine, bool& More, std::int32_t MaxLen) {
    if (FAttachmentOpen) {
        const QByteArray line = Base64EncodeStreamLine();
        const int n = std::min<int>(int(line.size()), MaxLen);
        std::memcpy(MsgLine, line.constData(), size_t(n));
        MsgLine[n] = '\0';
        return;
    }
    if (FAttachmentIndex < FEmailFiles.size()) {
        setEmpty(MsgLine);
        OpenAttachment(More);
        return;
    }
    More = false;
}

// One line of the open file: 18 groups of three bytes, the last group of the file
// padded. A line shorter than that (or empty) ends the file.
QByteArray TSmtpCli::Base64EncodeStreamLine() {
    char bytes[kBytesPerLine];
    const int got = FAttachmentStream->Read(bytes, kBytesPerLine);
    bool finished = got < kBytesPerLine;
    // A short read is the end of the file, or a failure that the next read reports.
    char probe;
    if (got < 0 || (finished && FAttachmentStream->Read(&probe, 1) < 0))
        throw SmtpException(
            QStringLiteral("Cannot read file \"%1\"").arg(FEmailFiles.value(FAttachmentIndex)));
    const QByteArray line = Base64EncodeText(QByteArray(bytes, std::max(got, 0)));
    if (finished) {
        FAttachmentStream.reset();
        FAttachmentOpen = false;
        NextAttachment(false);
    }
    return line;
}

void TSmtpCli::NextAttachment(bool lineIsEmpty) {
    ++FAttachmentIndex;
    if (FAttachmentIndex < FEmailFiles.size()) return;
    if (!lineIsEmpty) FPendingLines << QString();
    FPendingLines << "--" + FPartBoundary + "--";
}

void TSmtpCli::OpenAttachment(bool& More) {
    const QString listed = FEmailFiles[FAttachmentIndex];

    TSmtpBeforeOpenFileAction before = smtpBeforeOpenFileNone;
    if (OnBeforeFileOpen) OnBeforeFileOpen(this, FAttachmentIndex, listed, before);
    if (before == smtpBeforeOpenFileNext) {
        NextAttachment(true);
        return;
    }
    if (before == smtpBeforeOpenFileAbort) {
        More = false;
        Abort();
        return;
    }

    std::exception_ptr failure;
    try {
        FAttachmentStream = std::make_unique<platform::TBufferedFileStream>(
            listed, platform::fmOpenRead | FShareFlags);
    } catch (...) {
        failure = std::current_exception();
    }
    if (OnAfterFileOpen) {
        TSmtpAfterOpenFileAction after = smtpAfterOpenFileNone;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                OnAfterFileOpen(this, FAttachmentIndex, listed, &e, after);
            }
        } else {
            OnAfterFileOpen(this, FAttachmentIndex, listed, nullptr, after);
        }
        switch (after) {
            case smtpAfterOpenFileNone:
                break;
            case smtpAfterOpenFileNext:
                FAttachmentStream.reset();
                NextAttachment(true);
                return;
            case smtpAfterOpenFileRetry:
                FAttachmentStream.reset();  // the next line opens it again
                return;
            case smtpAfterOpenFileAbort:
                FAttachmentStream.reset();
                More = false;
                Abort();
                return;
        }
    }
    if (failure) std::rethrow_exception(failure);

    QString name = QFileInfo(listed).fileName();
    QString contentType = ContentTypeForFile(name);
    NotifyAttachContentType(FAttachmentIndex, name, contentType);
    // The name follows the body's and the headers' choice: the configured character set
    // when it holds the name, UTF-8 otherwise. Both forms of it go out, the encoded word
    // in name= and filename= and the RFC 2231 filename*, since mail readers differ in
    // which one they read.
    const CharSetText encoded = EncodeInCharSet(name, QString(CharSet).remove('\r').remove('\n'));
    const AttachmentNameSettings naming{FBodyEncoding == smtpEncBase64 ? 'B' : 'Q', FoldHeaders,
                                        encoded.charSet.toLatin1()};
    FPendingLines << AttachmentPartHeader(FPartBoundary, contentType,
                                          AttachmentNameLines(encoded.bytes, naming),
                                          ExtendedFilenameLines(encoded.bytes, naming.charSet));
    NotifyAttachHeader(FAttachmentIndex, name, FPendingLines);
    FPendingLines << QString();
    FAttachmentOpen = true;
}

void TSmtpCli::NotifyAttachContentType(std::int32_t FileNumber, QString& FileName,
                                       QString& ContentType) {
    if (OnAttachContentType) OnAttachContentType(this, FileNumber, FileName, ContentType);
}

void TSmtpCli::NotifyAttachHeader(std::int32_t FileNumber, const QString& FileName,
                                  QStringList& HdrLines) {
    if (OnAttachHeader) OnAttachHeader(this, FileNumber, FileName, HdrLines);
}

}  // namespace smtp
