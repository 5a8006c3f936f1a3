#pragma once
// The types of the SMTP client: enumerations (their order is their ordinal, and the
// job's log prints TSmtpRequest ordinals, so none may be reordered), the usage-error
// exception and the event signatures.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace smtp {

enum TSmtpState {
    smtpReady,
    smtpDnsLookup,
    smtpConnecting,
    smtpConnected,
    smtpInternalReady,
    smtpWaitingBanner,
    smtpWaitingResponse,
    smtpAbort
};

// TLS for the session (RFC 8314): none; STARTTLS after the first EHLO (RFC 3207), with
// everything else refused until it is in place; or TLS from the first byte.
enum TSmtpTls { smtpTlsNone, smtpTlsStartTls, smtpTlsImplicit };

enum TSmtpRequest {
    smtpConnect,
    smtpHelo,
    smtpMailFrom,
    smtpVrfy,
    smtpRcptTo,
    smtpData,
    smtpQuit,
    smtpRset,
    smtpOpen,
    smtpMail,
    smtpEhlo,
    smtpAuth,
    smtpCustom  // never reported
};

enum TSmtpAuthType {
    smtpAuthNone,
    smtpAuthPlain,
    smtpAuthLogin,
    smtpAuthCramMD5,
    smtpAuthCramSha1,
    smtpAuthAutoSelect
};

enum TSmtpContentType { smtpHtml, smtpPlainText };

enum TSmtpShareMode {
    smtpShareCompat,
    smtpShareExclusive,
    smtpShareDenyWrite,
    smtpShareDenyRead,
    smtpShareDenyNone
};

enum TSmtpPriority {
    smtpPriorityNone,
    smtpPriorityHighest,
    smtpPriorityHigh,
    smtpPriorityNormal,
    smtpPriorityLow,
    smtpPriorityLowest
};

enum TSmtpDefaultEncoding { smtpEnc7bit, smtpEnc8bit, smtpEncQuotedPrintable, smtpEncBase64 };

// The stream modes are accepted and behave as smtpToSocket: nothing here attaches an
// output stream.
enum TSmtpSendMode { smtpToSocket, smtpToStream, smtpCopyToStream };

enum TSmtpRcptToErrorAction { srteAbort, srteRetry, srteIgnore };

// What becomes of an attachment before its file is opened, and after the open.
enum TSmtpBeforeOpenFileAction {
    smtpBeforeOpenFileNone,
    smtpBeforeOpenFileNext,
    smtpBeforeOpenFileAbort
};
enum TSmtpAfterOpenFileAction {
    smtpAfterOpenFileNone,
    smtpAfterOpenFileNext,
    smtpAfterOpenFileRetry,
    smtpAfterOpenFileAbort
};

// One value per protocol step of a sequence (Open, Mail).
enum TSmtpStep {
    smtpStepNone,
    smtpStepHelo,
    smtpStepConnect,
    smtpStepMailFrom,
    smtpStepRcptTo,
    smtpStepData,
    smtpStepVrfy,
    smtpStepQuit,
    smtpStepRset,
    smtpStepEhlo,
    smtpStepAuth
};
constexpr std::size_t kSmtpStepCount = 11;

const char* toString(TSmtpState v);
const char* toString(TSmtpRequest v);
const char* toString(TSmtpAuthType v);
const char* toString(TSmtpContentType v);
const char* toString(TSmtpShareMode v);
const char* toString(TSmtpPriority v);
const char* toString(TSmtpDefaultEncoding v);
const char* toString(TSmtpSendMode v);
const char* toString(TSmtpRcptToErrorAction v);
const char* toString(TSmtpBeforeOpenFileAction v);
const char* toString(TSmtpAfterOpenFileAction v);
const char* toString(TSmtpStep v);

// Usage errors of the client: raised at once by the operation that was called.
class SmtpException : public std::runtime_error {
  public:
    explicit SmtpException(const QString& msg) : std::runtime_error(msg.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class TCustomSmtpClient;

using TSmtpDisplay = std::function<void(TCustomSmtpClient* Sender, const QString& Msg)>;
using TSmtpRequestDone =
    std::function<void(TCustomSmtpClient* Sender, TSmtpRequest RqType, std::uint16_t ErrorCode)>;
using TSmtpRcptToErrorEvent =
    std::function<void(TCustomSmtpClient* Sender, std::uint16_t ErrorCode, std::int32_t RcptNameIdx,
                       TSmtpRcptToErrorAction& Action)>;
// The handler writes a zero-terminated line of at most MaxLen characters into MsgLine
// and leaves More true; it sets More false when it has no more lines (a line written
// together with More false is not sent). A handler that throws fails the Data request:
// the message is dropped with the connection, not completed.
using TSmtpGetDataEvent = std::function<void(TCustomSmtpClient* Sender, std::int32_t LineNum,
                                             char* MsgLine, std::int32_t MaxLen, bool& More)>;
// Msg holds the zero-terminated header line about to be sent; the handler may rewrite it
// in place within Size bytes (terminator included).
using TSmtpHeaderLineEvent =
    std::function<void(TCustomSmtpClient* Sender, char* Msg, std::int32_t Size)>;
using TSmtpProcessHeaderEvent =
    std::function<void(TCustomSmtpClient* Sender, QStringList& HdrLines)>;
using TSessionConnected = std::function<void(TCustomSmtpClient* Sender, std::uint16_t ErrCode)>;
using TSessionClosed = std::function<void(TCustomSmtpClient* Sender, std::uint16_t ErrCode)>;
using TSmtpNotifyEvent = std::function<void(TCustomSmtpClient* Sender)>;
// FileName is the attachment's name without its directory; both it and ContentType may
// be changed for the part header.
using TSmtpAttachmentContentType = std::function<void(
    TCustomSmtpClient* Sender, std::int32_t FileNumber, QString& FileName, QString& ContentType)>;
// HdrLines is the queue of lines about to be sent, ending with the part's own header
// lines; lines appended to it become further header lines of the part.
using TSmtpAttachHeader = std::function<void(TCustomSmtpClient* Sender, std::int32_t FileNumber,
                                             const QString& FileName, QStringList& HdrLines)>;
// FileName as listed in EmailFiles.
using TSmtpBeforeFileOpenEvent =
    std::function<void(TCustomSmtpClient* Sender, std::int32_t Idx, const QString& FileName,
                       TSmtpBeforeOpenFileAction& Action)>;
// E is the failure of the open, or null when the file is open.
using TSmtpAfterFileOpenEvent =
    std::function<void(TCustomSmtpClient* Sender, std::int32_t Idx, const QString& FileName,
                       const std::exception* E, TSmtpAfterOpenFileAction& Action)>;

}  // namespace smtp
