// RFC 5321 DATA (4.1.1.4) with dot-stuffing (4.5.2); the header of RFC 5322 with the
// MIME lines of RFC 2045, encoded words of RFC 2047 where a name or subject needs them.
//
// The header lines are built once per message, then a pump sends one line at a time:
// the next line is produced only when the socket reports the previous one gone, so a
// long message never piles up in the send buffer.
#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "platform/async_socket.h"
#include "platform/buffered_file_stream.h"
#include "platform/host_time.h"
#include "smtp/address_split.h"
#include "smtp/mail_date.h"
#include "smtp/mime_encoding.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply_codes.h"
#include "smtp/text_charset.h"
#include "smtp/text_trim.h"

namespace smtp {

namespace {

const char* const kMailerLine = "X-Mailer: Quillon SMTP Component V2.50";
constexpr int kHeaderFoldColumn = 76;
constexpr int kSubjectEncodeColumn = 66;
const QString kSubjectPrefix = QStringLiteral("Subject: ");
const char* const kTextMessageNotSent = "500 The message was not sent: ";
const char* const kTextBodyLineFailed = "a body line could not be had";
// Room a header hook may add to a line: a Content-Transfer-Encoding line.
constexpr int kHeaderHookRoom = 64;

// A header value from a property never carries a line break: it would end the header
// line and let the value add lines of its own.
QString withoutLineBreaks(QString s) {
    s.replace('\r', ' ');
    s.replace('\n', ' ');
    return s;
}

QByteArray withoutLineBreaks(QByteArray s) {
    s.replace('\r', ' ');
    s.replace('\n', ' ');
    return s;
}

// The physical lines of a header line (a hook or folded words may have put CR LF in
// it), each folded to the length the transport takes.
QByteArray withinLineLimit(const QByteArray& headerLine) {
    QByteArray out;
    bool first = true;
    for (const QByteArray& physical : headerLine.split('\n')) {
        QByteArray line = physical;
        if (line.endsWith('\r')) line.chop(1);
        for (const QByteArray& folded : FoldToLineLimit(line, kMaxTextLineLength)) {
            if (!first) out += "\r\n";
            out += folded;
            first = false;
        }
    }
    return out;
}

QByteArray quotedName(const QByteArray& name) {
    QByteArray out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

// ---- The request ----------------------------------------------------------------------

void TCustomSmtpClient::Data() {
    EnsureCanStart();
    FBodyLineNumber = 0;
    FMoreBodyLines = true;
    FBodyLineRest.clear();
    FItemIndex = -1;
    FHeaderLines.clear();
    if (!OwnHeaders) {
        BuildHeaderLines();
        NotifyProcessHeader(FHeaderLines);
        FHeaderLines.append(QString());
    }
    FCurrentStep = smtpStepData;
    StartCommand(smtpData, "DATA", {reply::kStartMailInput}, &TCustomSmtpClient::DataReplied);
}

void TCustomSmtpClient::DataReplied() {
    if (FResultCode != 0) {
        ReportRequestDone(FResultCode);  // nothing of the message is sent
        return;
    }
    SendNextLine();
}

// ---- Header lines ---------------------------------------------------------------------

void TCustomSmtpClient::BuildHeaderLines() {
    AddAddressHeader(QStringLiteral("Reply-To:"), HdrReplyTo);
    AddAddressHeader(QStringLiteral("Return-Path:"), HdrReturnPath);
    AddAddressHeader(QStringLiteral("From:"), HdrFrom);
    AddAddressHeader(QStringLiteral("To:"), HdrTo);
    AddAddressHeader(QStringLiteral("Cc:"), HdrCc);
    AddSubjectHeader();
    AddAddressHeader(QStringLiteral("Sender:"),
                     trimBlank(HdrSender).isEmpty() ? HdrFrom : HdrSender);
    FHeaderLines.append(QStringLiteral("Mime-Version: 1.0"));
    FHeaderLines.append(QStringLiteral("Content-Type: %1; charset=\"%2\"")
                            .arg(FContentTypeText, withoutLineBreaks(BodyCharSet())));

    const QDateTime now = QDateTime::currentDateTime();
    const int bias = platform::timeZoneBiasMinutes(now);
    FHeaderLines.append("Date: " + FormatMailDate(now, bias));

    switch (HdrPriority) {
        case smtpPriorityNone:
            break;
        case smtpPriorityHighest:
        case smtpPriorityHigh:
            FHeaderLines << QStringLiteral("X-Priority: %1").arg(int(HdrPriority))
                         << QStringLiteral("Priority: urgent")
                         << QStringLiteral("X-MSMail-Priority: High");
            break;
        case smtpPriorityNormal:
            FHeaderLines << QStringLiteral("X-Priority: %1").arg(int(HdrPriority))
                         << QStringLiteral("Priority: Normal")
                         << QStringLiteral("X-MSMail-Priority: Normal");
            break;
        case smtpPriorityLow:
        case smtpPriorityLowest:
            FHeaderLines << QStringLiteral("X-Priority: %1").arg(int(HdrPriority))
                         << QStringLiteral("Priority: non-urgent")
                         << QStringLiteral("X-MSMail-Priority: Low");
            break;
    }

    MessageIdRandoms randoms{};
    std::uniform_int_distribution<int> digits(0, kMessageIdRandomMax);
    for (int& r : randoms) r = digits(FRandom);
    FGeneratedMessageId = MakeMessageId(now, bias, randoms, platform::localHostName());
    FHeaderLines.append("Message-ID: <" + FGeneratedMessageId + ">");

    if (ConfirmReceipt) AddAddressHeader(QStringLiteral("Disposition-Notification-To:"), HdrFrom);
    FHeaderLines.append(QString::fromLatin1(kMailerLine));
}

void TCustomSmtpClient::AddAddressHeader(const QString& name, const QString& value) {
    if (trimBlank(value).isEmpty()) return;
    // A header carries only ASCII: a name outside it goes as encoded words.
    if (Allow8bitChars && !FoldHeaders && FitsLatin1(value) && !RequiresEncoding(value.toLatin1()))
        FHeaderLines.append(name + ' ' + trimBlank(withoutLineBreaks(value)));
    else
        BuildAddressHeader(name, value);
}

void TCustomSmtpClient::BuildAddressHeader(const QString& name, const QString& value) {
    const char encType = DefaultEncoding == smtpEncBase64 ? 'B' : 'Q';
    const CharSetText encoded = EncodeInCharSet(value, withoutLineBreaks(CharSet));
    const QByteArray& text = encoded.bytes;
    QByteArray items;
    int pos = 0;
    while (pos < text.size()) {
        // One mailbox per piece: a piece ends at a "," or ";" outside quotes, or at CR LF.
        QByteArray item = TakeNextLine(text, pos, "\r\n", ",;", "\"'", 1);
        qsizetype b = 0;
        while (b < item.size() && (item[b] == ' ' || item[b] == '\t')) ++b;
        item.remove(0, b);
        while (!item.isEmpty() && (item.endsWith(',') || item.endsWith(';'))) item.chop(1);
        item = withoutLineBreaks(item);
        if (item.isEmpty()) continue;

        const SplitAddressResult mailbox = SplitAddress(QString::fromLatin1(item));
        const QByteArray address = mailbox.address.toLatin1();
        if (mailbox.friendlyName.isEmpty()) {
            items += address + ',';
            continue;
        }
        const QByteArray friendly = mailbox.friendlyName.toLatin1();
        // Encoded words are kept short (RFC 2047 2) whether headers are folded or not.
        const QByteArray shownName =
            !RequiresEncoding(friendly)
                ? quotedName(friendly)
                : HdrEncodeInLine(friendly, kRfc822Specials, encType, true,
                                  kHeaderFoldColumn - int(name.size()), encoded.charSet.toLatin1());
        items += shownName + " <" + address + ">,";
    }
    while (items.endsWith(',')) items.chop(1);

    const QByteArray line = trimBlank(name).toLatin1() + ' ' + trimBlank(items);
    if (line.size() > kHeaderFoldColumn && FoldHeaders) {
        for (const QByteArray& l : FoldHeaderIntoLines(line))
            FHeaderLines.append(QString::fromLatin1(l));
    } else {
        FHeaderLines.append(QString::fromLatin1(line));
    }
}

// A subject outside ASCII, or one too long for a line, goes as encoded words: short
// ones on lines of their own, which a reader joins back into the subject as it was.
void TCustomSmtpClient::AddSubjectHeader() {
    const QString subject = withoutLineBreaks(HdrSubject);
    const CharSetText encoded = EncodeInCharSet(subject, withoutLineBreaks(CharSet));
    const QByteArray& subjectBytes = encoded.bytes;
    const QByteArray trimmed = trimBlank(subjectBytes);
    const bool tooLong = kSubjectPrefix.size() + trimmed.size() > kMaxTextLineLength;
    if (RequiresEncoding(subjectBytes) || tooLong) {
        const char encType = DefaultEncoding == smtpEncBase64 ? 'B' : 'Q';
        FHeaderLines.append(
            kSubjectPrefix +
            QString::fromLatin1(HdrEncodeInLine(trimmed, kRfc822Specials, encType, true,
                                                kSubjectEncodeColumn, encoded.charSet.toLatin1())));
    } else if (Allow8bitChars && !FoldHeaders) {
        FHeaderLines.append(kSubjectPrefix + trimBlank(subject));
    } else {
        for (const QByteArray& l : FoldHeaderIntoLines("Subject: " + subjectBytes))
            FHeaderLines.append(QString::fromLatin1(l));
    }
}

// ---- The line pump --------------------------------------------------------------------

bool TCustomSmtpClient::ConnectionDown() const {
    return !FIsConnected;
}

void TCustomSmtpClient::SendMessageLine(const QByteArray& line) {
    FSocket->OnDataSent = [this](platform::TAsyncSocket*, std::uint16_t error) {
        SocketDataSent(error);
    };
    FSocket->SendStr(line + "\r\n");
}

// A body line longer than the transport takes (one from OnGetData, say) goes out in
// pieces of kMaxTextLineLength, each its own line: the text is kept, only broken.
void TCustomSmtpClient::SendBodyLine(QByteArray line) {
    if (line.size() > kMaxTextLineLength) {
        FBodyLineRest = line.mid(kMaxTextLineLength);
        line.truncate(kMaxTextLineLength);
    }
    line = DotStuffLine(line);
    NotifyDisplay("> " + QString::fromLatin1(line));
    SendMessageLine(line);
}

void TCustomSmtpClient::SocketDataSent(std::uint16_t) {
    SetStateQuietly(smtpInternalReady);
    SendNextLine();
}

void TCustomSmtpClient::SendNextLine() {
    if (ConnectionDown()) {
        FSocket->OnDataSent = nullptr;  // the close reports the request
        return;
    }

    ++FItemIndex;
    if (FItemIndex < FHeaderLines.size()) {
        // Header lines are not dot-stuffed: none can begin with ".".
        const QByteArray line = FHeaderLines[FItemIndex].toLatin1();
        std::vector<char> buffer(
            std::max<size_t>(kLineBufferSize, size_t(line.size()) + 1 + kHeaderHookRoom), '\0');
        std::memcpy(buffer.data(), line.constData(), size_t(line.size()));
        NotifyHeaderLine(buffer.data(), std::int32_t(buffer.size()));
        buffer.back() = '\0';
        const QByteArray sent = withinLineLimit(QByteArray(buffer.data()));
        NotifyDisplay("> " + QString::fromLatin1(sent));
        SendMessageLine(sent);
        return;
    }
    if (!FBodyLineRest.isEmpty()) {
        SendBodyLine(std::exchange(FBodyLineRest, QByteArray()));
        return;
    }

    char body[kLineBufferSize] = {};
    if (FMoreBodyLines) {
        ++FBodyLineNumber;
        try {
            FetchBodyLine(FBodyLineNumber, body, FMoreBodyLines, kMaxLineLength);
        } catch (const std::exception& e) {
            AbandonMessage(QString::fromLatin1(kTextMessageNotSent) +
                           QString::fromLocal8Bit(e.what()));
            return;
        } catch (...) {
            AbandonMessage(QString::fromLatin1(kTextMessageNotSent) +
                           QString::fromLatin1(kTextBodyLineFailed));
            return;
        }
        body[kMaxLineLength] = '\0';
    }
    if (ConnectionDown()) {
        FSocket->OnDataSent = nullptr;
        return;
    }
    if (FMoreBodyLines) {
        SendBodyLine(QByteArray(body));
        return;
    }

    FSocket->OnDataSent = nullptr;
    // A message without any line reaches here straight from the DATA reply, before the
    // pump has made the state ready for the next command.
    SetStateQuietly(smtpInternalReady);
    StartCommand(smtpData, ".", {reply::kActionOkay}, nullptr);
}

// A message whose body cannot be had whole (a line source that failed, a file that
// cannot be read) must not be ended with ".": the server would deliver the part sent so
// far as if it were the message. Dropping the connection in the middle of the data
// makes the server discard it; the request fails with the reason instead.
void TCustomSmtpClient::AbandonMessage(const QString& text) {
    FMoreBodyLines = false;
    FBodyLineRest.clear();
    FAttachmentStream.reset();
    FSocket->OnDataSent = nullptr;
    NoteFailure(reply::kSyntaxError, text);
    FStopReading = true;
    // The close is ours and must not report the request as merely closed: this does.
    FDoneReported = true;
    FSocket->Abort();
    FIsConnected = false;
    FDoneReported = false;
    ReportRequestDone(reply::kSyntaxError);
}

// ---- Hooks of the base class ------------------------------------------------------------

void TCustomSmtpClient::FetchBodyLine(std::int32_t LineNum, char* MsgLine, bool& More,
                                      std::int32_t MaxLen) {
    if (OnGetData)
        OnGetData(this, LineNum, MsgLine, MaxLen, More);
    else
        More = false;
}

void TCustomSmtpClient::NotifyHeaderLine(char* Msg, std::int32_t Size) {
    if (OnHeaderLine) OnHeaderLine(this, Msg, Size);
}

void TCustomSmtpClient::NotifyProcessHeader(QStringList& HdrLines) {
    if (OnProcessHeader) OnProcessHeader(this, HdrLines);
}

}  // namespace smtp
