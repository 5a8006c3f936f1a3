#pragma once
// The asynchronous SMTP client (RFC 5321 with the ESMTP extensions of RFC 1869, AUTH
// of RFC 4954 with PLAIN (RFC 4616), LOGIN, CRAM-MD5 (RFC 2195) and CRAM-SHA1; the
// message format of RFC 5322 with MIME, RFC 2045 and RFC 2047).
//
// Every request (Connect, Helo, Ehlo, Auth, Vrfy, MailFrom, RcptTo, Data, Quit, Rset and
// the sequences Open and Mail) returns at once and is reported exactly once through
// OnRequestDone, which is posted to the component's hidden window and so never runs
// inside the call that started the request: a handler may start the next request.
// Usage errors (not ready, not connected, ...) raise SmtpException at once instead.
//
// Text properties are sent as Latin-1 (the single-byte character set of CharSet's
// default); a header or body whose text holds a character outside it goes in UTF-8
// under "utf-8" instead.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>

#include "platform/reply_lines.h"
#include "platform/reply_reader.h"
#include "platform/request_engine.h"
#include "platform/socket_errors.h"
#include "platform/trace_logger.h"
#include "smtp/body_encoding.h"
#include "smtp/smtp_reply_codes.h"
#include "smtp/smtp_types.h"

namespace platform {
class TAsyncSocket;
class TTlsContext;
class TMessageWindow;
class TBufferedFileStream;
}  // namespace platform

namespace smtp {

class TCustomSmtpClient : protected platform::TRequestEngine<TCustomSmtpClient, TSmtpStep,
                                                             kSmtpStepCount, smtpStepNone> {
    using Engine =
        platform::TRequestEngine<TCustomSmtpClient, TSmtpStep, kSmtpStepCount, smtpStepNone>;
    friend Engine;

  public:
    TCustomSmtpClient();
    virtual ~TCustomSmtpClient();
    TCustomSmtpClient(const TCustomSmtpClient&) = delete;
    TCustomSmtpClient& operator=(const TCustomSmtpClient&) = delete;

    // ---- Settings, with their defaults, taken by the next request -----------------------
    TSmtpShareMode ShareMode() const;  // stored as file-open share flags
    void SetShareMode(TSmtpShareMode mode);
    QString Host;                   // server name or dotted address
    QString LocalAddr = "0.0.0.0";  // local address to bind
    QString Port = "smtp";          // service name or number
    QString SignOn;                 // name announced by HELO/EHLO; empty: the host name
    QString Username;               // login for AUTH
    QString Password;               // password for AUTH; never shown in any trace
    TSmtpAuthType AuthType = smtpAuthNone;
    bool ConfirmReceipt = false;  // ask for a read receipt
    QString FromName;             // sender: bare address or friendly name with address
    QStringList RcptName;         // one recipient per item
    QStringList MailMessage;      // message text, one line per item
    QString HdrFrom;
    QString HdrTo;  // also the argument of VRFY
    QString HdrCc;
    QString HdrReplyTo;
    QString HdrReturnPath;
    QString HdrSubject;
    QString HdrSender;
    TSmtpPriority HdrPriority = smtpPriorityNone;
    TSmtpState State() const { return FState; }
    QString CharSet = "iso-8859-1";
    TSmtpSendMode SendMode = smtpToSocket;
    // A 7bit or 8bit body that plain lines cannot carry goes quoted-printable.
    TSmtpDefaultEncoding DefaultEncoding = smtpEnc7bit;
    // 8-bit body text may go unencoded, as 8bit, to a server that announced 8BITMIME.
    // Headers are always ASCII: text outside it goes as encoded words.
    bool Allow8bitChars = true;
    bool FoldHeaders = false;
    bool WrapMessageText = false;
    TSmtpContentType ContentType() const { return FContentType; }
    virtual void SetContentType(TSmtpContentType value);
    // First failure text since Connect or the start of a sequence.
    const QString& ErrorMessage() const { return FErrorMessage; }
    // Last reply line received, or the component's own failure text.
    const QString& LastResponse() const { return FLastResponse; }
    // The failure of the request whose OnRequestDone is running, its own and not the
    // first since Connect: the last reply line that refused it, the component's own
    // failure text ("500 ..."), or a socket failure's number and text ("10061
    // Connection refused", "10004 Connection closed"). For a sequence, its first
    // failure. Empty when the request succeeded.
    const QString& RequestErrorMessage() const { return FReportedErrorMessage; }
    std::int32_t Tag = 0;
    bool OwnHeaders = false;  // the caller's body lines carry the whole header
    // TLS, taken at the next Connect. With STARTTLS, Ehlo also sends STARTTLS and, once
    // TLS is in place, EHLO again, and reports once; a server that does not offer it, or
    // a certificate that is refused, fails the request and closes the connection: the
    // session never goes on in plain text.
    TSmtpTls Tls = smtpTlsNone;
    // Where certificates trusted on purpose are kept; empty: the user's store.
    QString TrustedDirectory;
    // "TLS 1.3 TLS_AES_256_GCM_SHA384" once TLS is in place on this connection, else empty.
    const QString& TlsDescription() const { return FTlsDescription; }

    // ---- Events -------------------------------------------------------------------------
    TSmtpDisplay OnDisplay;   // "> " + command or message line, "< " + reply line
    TSmtpDisplay OnCommand;   // each command line just before it is sent
    TSmtpDisplay OnResponse;  // each complete line received
    TSmtpGetDataEvent OnGetData;
    TSmtpHeaderLineEvent OnHeaderLine;
    TSmtpProcessHeaderEvent OnProcessHeader;
    TSmtpRcptToErrorEvent OnRcptToError;
    TSmtpRequestDone OnRequestDone;
    TSessionConnected OnSessionConnected;
    TSessionClosed OnSessionClosed;
    TSmtpNotifyEvent OnStateChanged;

    // Optional trace logger (not owned), shared with the socket; each state change is
    // traced to it as "state old -> new" (option loProtSpecDump).
    platform::TTraceLogger* TraceLogger() const;
    void SetTraceLogger(platform::TTraceLogger* v);

    // AUTH mechanisms announced in the last EHLO reply (upper case, each once).
    const QStringList& ServerAuthMechanisms() const { return FServerAuthMechanisms; }
    // The last EHLO reply announced 8BITMIME (RFC 6152); cleared by Connect, HELO and a
    // refused EHLO.
    bool EightBitMimeOffered() const { return F8BitMimeOffered; }
    // The Message-ID of the message being sent or sent last, without angle brackets.
    const QString& GeneratedMessageId() const { return FGeneratedMessageId; }

    // ---- Requests -----------------------------------------------------------------------
    virtual void Connect();
    virtual void Helo();
    virtual void Ehlo();
    virtual void Auth();
    virtual void Vrfy();
    virtual void MailFrom();
    virtual void RcptTo();
    virtual void Data();
    virtual void Quit();
    virtual void Rset();
    // Drops the connection at once (no QUIT); reports nothing itself.
    virtual void Abort();
    virtual void Open();
    virtual void Mail();
    // Starts the one request that a step of a sequence is (Connect, Helo, Ehlo, Auth,
    // Vrfy, MailFrom, RcptTo, Data, Quit) by its member, for a caller that chains them
    // itself; any other request starts nothing. Throws as that member does.
    void StartRequest(TSmtpRequest request);

    // Result codes of this component that are no reply codes (smtp_reply_codes.h names
    // those).
    static constexpr int kCodeNoNumber = 20600;  // a final reply line without a number
    static constexpr int kCodeConnectionClosed = platform::WSAEINTR;  // 10004

    // The line buffer of the DATA phase: at most 1023 characters and the terminator.
    static constexpr int kLineBufferSize = 1024;
    static constexpr int kMaxLineLength = kLineBufferSize - 1;

  protected:
    using TContinuation = Engine::TProc;
    using TSteps = Engine::TSteps;

    // ---- Virtual operations: where a derived client changes behaviour ------------------
    virtual void MakeSocket();
    virtual void NotifyDisplay(const QString& Msg);
    virtual void NotifyCommand(const QString& Msg);
    virtual void NotifyResponse(const QString& Msg);
    virtual void ReportRequestDone(int Code);
    virtual void NotifyStateChange();
    virtual void FetchBodyLine(std::int32_t LineNum, char* MsgLine, bool& More,
                               std::int32_t MaxLen);
    virtual void NotifyHeaderLine(char* Msg, std::int32_t Size);
    virtual void NotifyProcessHeader(QStringList& HdrLines);
    virtual void NotifySessionConnected(std::uint16_t ErrCode);
    virtual void NotifySessionClosed(std::uint16_t ErrCode);
    // displayText, when given, replaces Cmd in OnCommand and OnDisplay (credentials).
    virtual void EmitCommand(const QByteArray& Cmd, const QString* displayText = nullptr);
    virtual void RunNextStep();
    virtual void HandleWindowMessage(unsigned msg, std::intptr_t param);
    // True when the message about to be sent must go as 8-bit data, so that MAIL FROM
    // declares BODY=8BITMIME; the base class sends what OnGetData gives and declares
    // nothing.
    virtual bool BodyNeeds8BitMime() const { return false; }
    // The character set that the Content-Type line names for the body.
    virtual QString BodyCharSet() const { return CharSet; }

    // ---- Reply engine (smtp_connection.cpp) --------------------------------------------
    void SocketLookupDone(std::uint16_t Error);
    void SocketConnected(std::uint16_t Error);
    void SocketClosed(std::uint16_t Error);
    void SocketDataAvailable(std::uint16_t Error);
    void HandleGreetingLine();
    void HandleReply();
    // The reply reader refused what came, a protocol failure of the control connection
    // (named as the FTP client's): the request fails and the connection closes.
    void FailControlData();
    void ShowReplyLine();
    void StartCommand(TSmtpRequest RqType, const QByteArray& Cmd,
                      std::initializer_list<int> AcceptCodes, TContinuation Continuation,
                      const QString* displayText = nullptr);
    void EnsureReady() const;
    void EnsureConnected() const;
    void EnsureCanStart() const {
        EnsureReady();
        EnsureConnected();
    }
    // Ends the request with one of the component's own failure texts ("500 ...").
    using Engine::FailRequest;
    void FailRequest(const QString& text) { FailRequest(reply::kSyntaxError, text); }
    // What the request engine asks of this client (platform/request_engine.h): a step
    // that fails still runs the sequence, which decides (a refused EHLO falls back to HELO).
    static constexpr bool kContinueAfterFailedStep = true;
    void SetReplyLine(const QString& text) { SetLastResponse(text); }
    void EnterStepReady();
    void EndRequest(int code);
    platform::TMessageWindow* RequestDoneWindow();
    void RunStep(TSmtpStep step);
    void ChangeState(TSmtpState S);
    void SetStateQuietly(TSmtpState S) { FState = S; }
    void KeepErrorMessage();
    // The running request failed on the socket: its text is the number and the text.
    void KeepSocketFailure(int error, const QString& text);
    void SetLastResponse(const QString& text);
    QByteArray AnnouncedName() const;

    // ---- TLS (smtp_tls.cpp) ------------------------------------------------------------
    // Throws when Cmd would go out in plain text on a session meant for TLS.
    void EnsureTlsFor(const QByteArray& Cmd) const;
    void PlainEhloDone();
    void StartTlsDone();
    void BeginTls();
    void TlsDone(std::uint16_t Error);
    // Hangs up because TLS cannot be put in place; the close reports the request with
    // code and the failure already noted.
    void RefuseWithoutTls(int code);

    // ---- Requests (smtp_requests.cpp) --------------------------------------------------
    void EhloDone();
    void NextRecipient();
    void RecipientDone();
    void BeginSequence(TSmtpRequest RqType, TSteps Steps);

    // ---- Authentication (smtp_auth.cpp) ------------------------------------------------
    void StartAuthPlain();
    void FinishAuthPlain();
    void StartAuthLogin();
    void AnswerLoginUser();
    void AnswerLoginPassword();
    void StartAuthCram(TSmtpAuthType mechanism);
    void AnswerCramMd5();
    void AnswerCramSha1();
    void AnswerCram(TSmtpAuthType mechanism);
    bool AutoSelecting() const { return AuthType == smtpAuthAutoSelect; }

    // ---- DATA phase (smtp_message.cpp) -------------------------------------------------
    void BuildHeaderLines();
    void AddAddressHeader(const QString& name, const QString& value);
    void BuildAddressHeader(const QString& name, const QString& value);
    void AddSubjectHeader();
    void DataReplied();
    void SendNextLine();
    void SocketDataSent(std::uint16_t Error);
    void SendMessageLine(const QByteArray& line);
    void SendBodyLine(QByteArray line);
    bool ConnectionDown() const;
    // Drops the connection in the middle of the message so that the server discards it,
    // and fails the request with text.
    void AbandonMessage(const QString& text);

    // ---- Internal state -----------------------------------------------------------------
    std::unique_ptr<platform::TAsyncSocket> FSocket;
    QStringList FServerAuthMechanisms;
    bool F8BitMimeOffered = false;  // the last EHLO reply announced 8BITMIME
    bool F8BitDeclared = false;     // MAIL FROM of this message said BODY=8BITMIME
    QString FContentTypeText = "text/plain";
    bool FIsConnected = false;
    bool FEhloAccepted = false;
    TSmtpRequest FCurrentRequest = smtpConnect;
    // Received bytes not yet read as lines, and where the current reply ends: each line
    // is judged alone, and kept as it came, terminator aside.
    platform::TReplyReader FReplyReader;
    QByteArray FReplyLine;        // the line being handled, as received
    bool FReplyLineShown = true;  // that line is within the display's share of its reply
    std::unique_ptr<platform::TMessageWindow> FMessageWindow;
    std::int32_t FItemIndex = -1;
    QStringList FHeaderLines;
    std::int32_t FBodyLineNumber = 0;
    bool FMoreBodyLines = false;
    QByteArray FBodyLineRest;  // what a body line too long for the transport left to send
    QString FGeneratedMessageId;
    std::unique_ptr<platform::TBufferedFileStream> FAttachmentStream;
    std::uint16_t FShareFlags = 0x20;

    TSmtpState FState = smtpReady;
    TSmtpContentType FContentType = smtpPlainText;
    QString FErrorMessage;
    QString FLastResponse;
    QString FRequestError;           // the running request's last failure text
    QStringList FReportedErrors;     // the failure text of each report still posted
    QString FReportedErrorMessage;   // that of the report being delivered
    std::mt19937 FRandom;            // Message-ID digits; seeded once, at construction
    bool FStopReading = false;       // the received lines left are not to be handled
    bool FStartingSequence = false;  // the first step runs inside Open or Mail itself
    bool FStartTlsOffered = false;   // the last EHLO reply announced STARTTLS
    bool FTlsActive = false;         // TLS is in place on this connection
    int FTlsRefusalCode = 0;         // the client hung up for want of TLS: the close's code
    QString FTlsDescription;
    std::shared_ptr<platform::TTlsContext> FTlsContext;  // made at the first TLS connection
};

// The client that is placed on windows: message bodies from MailMessage, with the
// transfer encoding chosen by DefaultEncoding and Allow8bitChars, and files attached
// from EmailFiles (a multipart/mixed message, RFC 2046, each file in Base64).
//
// The attachment events fire while the message is sent, in this order for each file:
// OnBeforeFileOpen, then (when attached) OnAfterFileOpen, then OnAttachContentType and
// OnAttachHeader. An attachment that cannot be opened or read (and that OnAfterFileOpen
// does not skip) fails the Data request with a text naming the file; the message is
// then not completed but dropped with the connection, so nothing incomplete is
// delivered.
class TSmtpCli : public TCustomSmtpClient {
  public:
    TSmtpCli();
    ~TSmtpCli() override;

    void Data() override;

    // Names of the files to attach, one per item, trimmed. Assigning replaces the list;
    // a name for which no file exists raises SmtpException ("File not found '<name>'"),
    // keeping the names accepted before it.
    const QStringList& EmailFiles() const { return FEmailFiles; }
    void SetEmailFiles(const QStringList& value);

    TSmtpAttachmentContentType OnAttachContentType;
    TSmtpAttachHeader OnAttachHeader;
    TSmtpBeforeFileOpenEvent OnBeforeFileOpen;
    TSmtpAfterFileOpenEvent OnAfterFileOpen;

  protected:
    void FetchBodyLine(std::int32_t LineNum, char* MsgLine, bool& More,
                       std::int32_t MaxLen) override;
    void NotifyHeaderLine(char* Msg, std::int32_t Size) override;
    virtual void PrepareMessage();
    // The next body line of the text in FBodyEncoding, from FTextPosition.
    virtual QByteArray NextTextChunk();
    bool BodyNeeds8BitMime() const override;
    QString BodyCharSet() const override;
    BodySettings BodyEncodingSettings(bool eightBitTransport) const;
    virtual void NotifyAttachContentType(std::int32_t FileNumber, QString& FileName,
                                         QString& ContentType);
    virtual void NotifyAttachHeader(std::int32_t FileNumber, const QString& FileName,
                                    QStringList& HdrLines);

    // ---- Attachments (smtp_attachments.cpp) -------------------------------------------
    void SetUpMultipart();
    void FetchAttachmentLine(char* MsgLine, bool& More, std::int32_t MaxLen);
    void OpenAttachment(bool& More);
    // The file at FAttachmentIndex is done with; after the last one the closing
    // delimiter is queued, after an empty line unless this call's line is one.
    void NextAttachment(bool lineIsEmpty);
    QByteArray Base64EncodeStreamLine();

    TSmtpDefaultEncoding FBodyEncoding = smtpEnc7bit;
    int FTextPosition = 0;  // 1-based position of the next character; 0: text finished
    bool FInTextPart = false;
    std::int32_t FExtraLineNumber = 0;
    QStringList FPendingLines;
    QString FPartBoundary;  // empty: a single-part message
    QStringList FEmailFiles;
    std::int32_t FAttachmentIndex = 0;  // the file of EmailFiles being attached
    bool FAttachmentOpen = false;       // FAttachmentStream is being encoded
    QByteArray FMessageText;            // the text of MailMessage, each line ended by CR LF
    QString FTextCharSet;               // the character set of FMessageText
};

}  // namespace smtp
