#pragma once
// TCustomFtpCli: the asynchronous, event-driven FTP client (RFC 959, with the USER/PASS/
// ACCT login of RFC 959 section 4.1.1, PASV/PORT data connections, SIZE/MDTM/REST of
// RFC 3659, FEAT/OPTS of RFC 2389 and MODE Z). One control connection and one data
// connection, both platform::TAsyncSocket. Every request returns at once and is
// reported once through OnRequestDone, which is posted to the component's hidden window
// so it never fires inside the call that started the request.
//
// The implementation is split by concern:
//   ftp_component.cpp           construction, settings, request life cycle, errors
//   ftp_control_connection.cpp  connect, greeting, line cutting, replies, sending
//   ftp_steps.cpp               the step table: one row per step, read by everything
//                               that asks which step runs
//   ftp_sequences.cpp           BeginSequence, HighLevelAsync, the sequence requests
//   ftp_commands.cpp            the single commands of the login and the batch
//   ftp_file_commands.cpp       MKD, RMD, DELE, RNFR/RNTO, PWD, CDUP, QUOTE
//   ftp_query_commands.cpp      SIZE, MDTM (read and set), MFMT, MLST, MD5, FEAT
//   ftp_transfer_commands.cpp   REST, MODE Z/S, OPTS
//   ftp_reply_data.cpp          the readers of replies (paths, sizes, FEAT) the rows name
//   ftp_mdtm_time.cpp           the YYYYMMDDHHMMSS time of MDTM and MFMT
//   ftp_transfer_abort.cpp      ABOR while a transfer runs
//   ftp_tls.cpp                 AUTH TLS, PBSZ, PROT, CCC and TLS on both connections
//   data connection, upload and download: the files of the data side (see the marked
//   block); ftp_download.cpp receives RETR, LIST, NLST and MLSD

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ftp/ftp_bandwidth.h"
#include "ftp/ftp_data_transfer.h"
#include "ftp/ftp_types.h"
#include "ftp/listing_lines.h"
#include "platform/async_socket.h"
#include "platform/buffered_file_stream.h"
#include "platform/message_window.h"
#include "platform/reply_lines.h"
#include "platform/reply_reader.h"
#include "platform/request_engine.h"
#include "platform/trace_logger.h"

class QBuffer;
class QTimer;

namespace platform {
class TTlsContext;
class TTlsSavedSession;
}  // namespace platform

namespace ftp {

// Messages posted to the component's hidden window.
constexpr unsigned RequestDoneMessage = platform::kRequestDoneMessage;  // 1025: report a request
constexpr unsigned StartSendMessage = platform::WM_USER + 2;            // 1026: first upload block
constexpr unsigned DrainCheckMessage = platform::WM_USER + 3;           // 1027: end-of-data wait

constexpr int kReplyTextLimit = 65536;   // FReplyText grows only while shorter than this
using platform::kReplyLinesShown;        // lines of one reply the display shows at most
using platform::kReplySizeLimit;         // bytes one reply may take; beyond, it is refused
constexpr int kSendBlockSize = 1460;     // one upload block, one TCP segment on Ethernet
constexpr int kDefaultDrainTimeout = 5;  // seconds the end-of-data wait may take

constexpr int kMaxSendBlockSize = 1 << 20;  // the largest block SendBlockSize takes
// One read of a download's data connection takes up to this much: as much as the
// kernel holds at once on a fast link, so each event moves many segments.
constexpr int kReceiveBufferSize = 256 * 1024;

class TCustomFtpCli
    : protected platform::TRequestEngine<TCustomFtpCli, TFtpStep, kFtpStepCount, stepNone> {
    using Engine = platform::TRequestEngine<TCustomFtpCli, TFtpStep, kFtpStepCount, stepNone>;
    friend Engine;

  public:
    // Reply handlers, continuations and sequence steps are members without arguments.
    using TFtpNextProc = void (TCustomFtpCli::*)();
    using TFtpCodesProc = std::initializer_list<int> (TCustomFtpCli::*)() const;

    TCustomFtpCli();
    virtual ~TCustomFtpCli();
    TCustomFtpCli(const TCustomFtpCli&) = delete;
    TCustomFtpCli& operator=(const TCustomFtpCli&) = delete;

    // ---- settings, taken by the next connect or request ----
    const QString& HostName() const { return FHostName; }
    void SetHostName(const QString& v) { FHostName = v; }
    const QString& Port() const { return FPort; }
    void SetPort(const QString& v) { FPort = v; }
    std::uint32_t DataPortRangeStart() const { return FDataPortRangeStart; }
    void SetDataPortRangeStart(std::uint32_t v);
    std::uint32_t DataPortRangeEnd() const { return FDataPortRangeEnd; }
    void SetDataPortRangeEnd(std::uint32_t v);
    const QString& LocalAddr() const { return FLocalAddr; }
    void SetLocalAddr(const QString& v) { FLocalAddr = v; }
    const QString& UserName() const { return FUserName; }
    void SetUserName(const QString& v) { FUserName = v; }
    const QString& PassWord() const { return FPassWord; }
    void SetPassWord(const QString& v) { FPassWord = v; }
    const QString& Account() const { return FAccount; }
    void SetAccount(const QString& v) { FAccount = v; }
    const QString& HostDirName() const { return FHostDirName; }
    void SetHostDirName(const QString& v) { FHostDirName = v; }
    const QString& HostFileName() const { return FHostFileName; }
    void SetHostFileName(const QString& v) { FHostFileName = v; }
    const QString& LocalFileName() const { return FLocalFileName; }
    void SetLocalFileName(const QString& v) { FLocalFileName = v; }
    bool DisplayFileFlag() const { return FDisplayFileFlag; }
    void SetDisplayFileFlag(bool v) { FDisplayFileFlag = v; }
    bool Binary() const { return FTransferType == 'I'; }
    void SetBinary(bool v) { FTransferType = v ? 'I' : 'A'; }
    const QString& ErrorMessage() const { return FErrorMessage; }
    TFtpShareMode ShareMode() const;
    void SetShareMode(TFtpShareMode v);
    TFtpOptions Options() const { return FOptions; }
    void SetOptions(TFtpOptions v) { FOptions = v; }
    TFtpConnectionType ConnectionType() const { return FConnectionType; }
    void SetConnectionType(TFtpConnectionType v);
    const QString& ProxyServer() const { return FProxyServer; }
    void SetProxyServer(const QString& v) { FProxyServer = v; }
    QString SocksPassword() const;
    void SetSocksPassword(const QString& v);
    QString SocksPort() const;
    void SetSocksPort(const QString& v);
    QString SocksServer() const;
    void SetSocksServer(const QString& v);
    QString SocksUserCode() const;
    void SetSocksUserCode(const QString& v);
    platform::TTraceLogger* TraceLogger() const;
    void SetTraceLogger(platform::TTraceLogger* v);
    std::int32_t BandwidthLimit() const { return FBandwidthLimit; }
    void SetBandwidthLimit(std::int32_t v) { FBandwidthLimit = v; }
    std::int32_t BandwidthSampling() const { return FBandwidthSampling; }
    void SetBandwidthSampling(std::int32_t v) { FBandwidthSampling = v; }
    // Bytes read and handed to the data connection per data-sent event of an upload
    // (1460 unless set). A larger block costs fewer sends where nobody watches each
    // one; the value is kept within 1 and kMaxSendBlockSize. With bandwidth control on,
    // a block larger than 1460 bytes is cut to one sampling period's allowance (never
    // below 1460), so a large block lets no more through than the default one.
    std::int32_t SendBlockSize() const { return FSendBlockSize; }
    void SetSendBlockSize(std::int32_t v);
    // Off unless set: a passive upload sends its STOR (or APPE) in the same write as its
    // PASV, so the server has the command when it answers the 227, which saves one wait
    // per file. The local file is opened before either goes out, and a failure between
    // the two replies still reads the STOR's own reply before the request ends.
    bool StorBehindPasv() const { return FStorBehindPasv; }
    void SetStorBehindPasv(bool v) { FStorBehindPasv = v; }

    // ---- TLS (RFC 4217) ----
    // Taken at the next connection. With a TLS mode the login puts TLS in place before
    // USER (AUTH TLS, or from the first byte), then sends PBSZ 0 and PROT P; a refusal
    // or a failed handshake ends the login, and nothing falls back to plain text: no
    // transfer runs without PROT P in force. The server's certificate is checked against
    // HostName (see platform/tls_session.h).
    TFtpTlsMode TlsMode() const { return FTlsMode; }
    void SetTlsMode(TFtpTlsMode v);  // refused while connected
    // Where certificates trusted on purpose are kept; empty: the user's own directory.
    const QString& TrustedDirectory() const { return FTrustedDirectory; }
    void SetTrustedDirectory(const QString& v) { FTrustedDirectory = v; }
    // The level PROT asks for: 'P' (private: data connections in TLS) or 'C' (clear).
    // Under a TLS mode only 'P' lets a transfer run.
    QChar DataProtectionLevel() const { return FDataProtectionLevel; }
    void SetDataProtectionLevel(QChar v);
    // "TLS 1.3 TLS_AES_256_GCM_SHA384" while TLS protects the control connection.
    const QString& TlsDescription() const { return FTlsDescription; }
    // PROT P is in force: every data connection of this session is in TLS.
    bool DataProtected() const {
        return FProtection == fpControlAndData || FProtection == fpDataOnly;
    }
    // The running upload has handed its last byte to the data connection, and nothing
    // of it was lost: what is left is the server's final reply, which a server that
    // checks or moves the file first may take long to send.
    bool UploadDataSent() const {
        return (FCurrentStep == stepPut || FCurrentStep == stepAppend) &&
               (FTransfer.upload == upDataEnded ||
                (FTransfer.upload == upClosed && FTransfer.uploadIncomplete.isEmpty()));
    }
    // The data side as it stands: the phases of both directions, the data connection's
    // TLS, a STOR sent ahead, the restart position, what was lost.
    const TDataTransfer& DataTransfer() const { return FTransfer; }

    // ---- public settings and results ----
    bool PassiveMode() const { return FPassiveMode; }
    void SetPassiveMode(bool v);
    const QString& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const QString& v) { FProxyPort = v; }
    std::int32_t ReplyCode() const { return FReplyCode; }
    std::int32_t ResultCode() const { return FResultCode; }
    const QString& ReplyLine() const { return FReplyLine; }
    const QString& ReplyText() const { return FReplyText; }
    TFtpRequest CurrentRequest() const { return FCurrentRequest; }
    TFtpSessionState State() const { return FSessionState; }
    bool Connected() const { return FControlConnected; }
    const QString& PathResult() const { return FPathResult; }
    std::int64_t RemoteSize() const { return FRemoteSize; }
    TDateTime RemoteFileTime() const { return FRemoteFileTime; }
    void SetRemoteFileTime(TDateTime v) { FRemoteFileTime = v; }
    const QString& MlstFacts() const { return FMlstFacts; }
    const QString& FeatMlstFacts() const { return FFeatMlstFacts; }
    const QString& RemoteMd5() const { return FRemoteMd5; }
    TFtpFeatures ServerFeatures() const { return FServerFeatures; }
    std::int64_t ResumeAt() const { return FResumeAt; }
    void SetResumeAt(std::int64_t v) { FResumeAt = v; }

    // ---- events ----
    TFtpDisplay OnDisplay;
    TFtpDisplay OnDisplayFile;
    TFtpCommand OnCommand;
    TFtpDisplay OnError;
    TNotifyEvent OnResponse;
    TFtpProgress OnProgress;
    TFtpLargeProgress OnLargeProgress;
    TSessionConnected OnSessionConnected;
    TSessionClosed OnSessionClosed;
    TFtpRequestDone OnRequestDone;
    TNotifyEvent OnStateChange;
    TFtpReadyToTransmit OnReadyToTransmit;
    TBgExceptionEvent OnBgException;

    // ---- virtual operations: the points where a derived client changes behaviour ----
    // Members of the data side are marked "data side"; their definitions belong to the
    // data connection, upload and download files.
    virtual void SetSecureMode(bool secure);
    virtual void TraceLog(platform::TLogOption option, const QString& text);
    virtual bool TraceEnabled(platform::TLogOption option) const;
    virtual void SendCommand(const QString& cmd);
    virtual void FireDisplay(QString msg);
    virtual void FireReadyToTransmit(bool& cancel);
    virtual void FireDisplayFile(QString msg);
    virtual void FireError(QString msg);
    virtual bool FireProgress();  // data side
    virtual void CommandSocketConnected(platform::TAsyncSocket* sender, std::uint16_t error);
    virtual void SetupPassiveUpload(const QString& port, const QString& addr);    // data side
    virtual void SetupPassiveDownload(const QString& port, const QString& addr);  // data side
    virtual void PortAsync();                                                     // data side
    virtual void ShowTransferStatistics();                                        // data side
    virtual void WindowProc(unsigned msg, std::intptr_t param);
    virtual void AllocateWindow();
    virtual void ReleaseWindow();
    virtual void HandleBackgroundException(const std::exception& e);
    virtual void OpenAsync();
    virtual void UserAsync();
    virtual void PassAsync();
    virtual void AccountAsync();
    virtual void ConnectAsync();
    virtual void QuitAsync();
    virtual void Abort();
    virtual void GetAsync();
    virtual void ReceiveAsync();
    virtual void PutAsync();
    virtual void StorStep();  // data side
    virtual void TransmitAsync();
    virtual void AppendAsync();
    virtual void AppeStep();  // data side
    virtual void AppendFileAsync();
    virtual void DirAsync();
    virtual void LsAsync();
    virtual void TypeSetAsync();
    virtual void SetBinaryTypeAsync();
    virtual void SetAsciiTypeAsync();
    virtual void CwdAsync();
    virtual void DirectoryAsync();
    virtual void ListAsync();
    virtual void SystAsync();
    virtual void SystemAsync();
    virtual void FileSizeAsync();
    virtual void MkdirAsync();
    virtual void RmdirAsync();
    virtual void DeleteAsync();
    virtual void RenAsync();
    virtual void RenameAsync();
    virtual void DoQuoteAsync();
    virtual void AbortXferAsync();
    virtual void RestGetAsync();
    virtual void RestartGetAsync();
    virtual void RestPutAsync();
    virtual void RestartPutAsync();
    virtual void MlsdAsync();
    virtual void AuthAsync();
    // The other single commands: files and directories (ftp_file_commands.cpp), questions
    // about files and the server (ftp_query_commands.cpp), transfer settings
    // (ftp_transfer_commands.cpp).
    virtual void MkdAsync();
    virtual void RmdAsync();
    virtual void DeleAsync();
    virtual void RenFromAsync();
    virtual void RenToAsync();
    virtual void PwdAsync();
    virtual void CDupAsync();
    virtual void QuoteAsync();
    virtual void SizeAsync();
    virtual void MdtmAsync();
    virtual void MdtmYYAsync();
    virtual void MfmtAsync();
    virtual void MlstAsync();
    virtual void FeatAsync();
    virtual void Md5Async();
    virtual void RestAsync();
    void NoteRestReply();        // continuation of REST: was the position taken?
    void TakeRestartPosition();  // a transfer step: the accepted position, or 0
    void DropRestartPosition();  // no transfer is to use the accepted position
    bool ClearHeldRestart();     // a transfer step: REST 0 first when the server holds one
    void HeldRestartCleared();   // continuation of that REST 0: the step runs again
    virtual void ModeZAsync();
    virtual void OptsAsync();
    // The security commands (ftp_tls.cpp). AuthStep sends AUTH TLS and puts TLS on the
    // control connection; PBSZ and PROT need it in place. Each raises FtpException
    // ("... requires SSL support") when TLS is not available to it.
    virtual void AuthStep();
    virtual void ProtAsync();
    virtual void PbszAsync();
    virtual void CccAsync();

  protected:
    // ---- request life cycle (ftp_component.cpp) ----
    void ChangeState(TFtpSessionState newState);
    // Every request asks this (through BeginStep or BeginSequence) before it touches
    // anything: a request refused because another one runs must leave that one as it was.
    bool CheckReady();
    bool CanTakeCommand() const;
    // The three kinds of failure have their own verbs. A usage error (Refuse...) sends
    // nothing and reports nothing: it tells OnError, or raises FtpException when no
    // handler is set. A protocol failure (Fail...) ends a request that started, through
    // the engine's NoteFailure and FailRequest. ReportRequestDone is how every started
    // request ends, once.
    //
    // A usage error of the running request or of a setting: the request's pending steps,
    // its step, reply line, error text and restart position go.
    void RefuseUsage(const QString& msg);
    // A request refused before it began (CheckReady, or a setting it needs is empty):
    // RefuseUsage when no other request runs; with one running, that one keeps its
    // state, except that a sequence loses the steps it has not begun.
    void RefuseUsageAtStart(const QString& msg);
    void KeepErrorMessage();
    void ReportRequestDone(std::int32_t code);
    // What the request engine asks of this client (platform/request_engine.h).
    static constexpr bool kContinueAfterFailedStep = false;
    void SetReplyLine(const QString& text) { FReplyLine = text; }
    void EnterStepReady();
    void EndRequest(std::int32_t code);
    platform::TMessageWindow* RequestDoneWindow() { return FWindow.get(); }

    // ---- control connection (ftp_control_connection.cpp) ----
    // Sends the command of step: the step begins (BeginStep; ABOR, STAT and QUIT without
    // the readiness check), a single command takes the request of the step's row, and
    // the reply is awaited with the accepted codes. Refuses (usage error) a text holding
    // CR, LF or a zero byte, so no argument can smuggle in a second command or cut the
    // first one short.
    // A data command (STOR, APPE, RETR, LIST, NLST, MLSD) also arms the preliminary
    // replies that must come first (150, 125) and the member that takes them; any other
    // first reply refuses the transfer (FailTransferReply), and its final reply is read
    // against acceptCodes like any other command's. A data command's text holds a remote
    // name: one that cannot go out as one line, or a control connection that is gone,
    // ends the transfer in SendCommand (the local file closed), not as a usage error.
    void StartCommand(TFtpStep step, const QString& cmd, TFtpNextProc continuation,
                      std::initializer_list<int> acceptCodes,
                      std::initializer_list<int> preliminaryCodes = {},
                      TFtpNextProc onPreliminary = nullptr);
    // StartCommand with the final codes the step's row names (none named: any reply
    // below the 5yz class) and no continuation.
    void StartRowCommand(TFtpStep step, const QString& cmd);
    // The reply of a command already sent is awaited as StartCommand awaits it (a STOR
    // that went out behind its PASV).
    void AwaitReply(TFtpNextProc continuation, std::initializer_list<int> acceptCodes,
                    std::initializer_list<int> preliminaryCodes, TFtpNextProc onPreliminary);
    void HandleReply();
    void ShowReplyLine();
    void CommandSocketLookupDone(platform::TAsyncSocket* sender, std::uint16_t error);
    void CommandSocketDataAvailable(platform::TAsyncSocket* sender, std::uint16_t error);
    void CommandSocketClosed(platform::TAsyncSocket* sender, std::uint16_t error);
    // Ends the running request with 500 and `text` and drops the control connection:
    // used when the reply reader refuses what came (an over-long line or reply, a zero
    // byte).
    void FailControlData(const QString& text);
    // A 421 came (RFC 959 4.2: the server is closing the control connection): the running
    // request ends with it, any transfer is cut off, and the connection is closed, so
    // that nothing more is sent on it and Connected() turns false.
    void FailSessionClosedByServer();

    // ---- the steps (ftp_steps.cpp) ----
    // One row per step, in the order of TFtpStep: adding a command is a row in
    // kStepTable and the member it names.
    struct TStepRow {
        TFtpStep step = stepNone;
        TFtpRequest request = ftpNone;     // what the step reports when run as a single command
        const char* name = "?";            // its name in traces
        TFtpNextProc run = nullptr;        // what RunStep calls
        int order = 0;                     // its place in HighLevelAsync's general order; 0: none
        TFtpNextProc readLine = nullptr;   // each line of its reply, while it is read
        TFtpNextProc readReply = nullptr;  // its final reply, when the step succeeded
        // The final codes of its command, where the row decides them (StartRowCommand);
        // every other step passes its codes to StartCommand.
        TFtpCodesProc accepts = nullptr;
        bool transfer = false;  // a request with this step moves data
    };
    static const std::array<TStepRow, kFtpStepCount> kStepTable;
    static const TStepRow& StepRow(TFtpStep step);

  public:
    static const char* StepName(TFtpStep step);  // toString(TFtpStep)

  protected:
    // Every step that sends a command, or touches anything before it does, begins here:
    // the readiness check, then the step is the current one (and a single command's
    // only one). False when refused: the running request keeps its own state.
    bool BeginStep(TFtpStep step);
    // Runs the operation of a step: the member of its row.
    void RunStep(TFtpStep step);
    // The first pending step of the general order, or stepNone.
    TFtpStep NextOrderedStep() const;
    // The running request has a step that moves data (its row says transfer).
    bool RequestMovesData() const;
    // The readers of the row of the current step.
    void ExtractReplyData();
    void CollectFeatAndMlstLines();

    // ---- sequences (ftp_sequences.cpp) ----
    void BeginSequence(TFtpRequest rqType, TFtpStepSet steps);
    void HighLevelAsync();
    void QuitContinuation();  // QUIT's continuation: close the control connection

    // ---- reply data (ftp_reply_data.cpp): the readers the step table names ----
    void ReadSizeReply();
    void ReadMdtmReply();
    void ReadPathReply();  // CWD, MKD, PWD, CDUP: the quoted directory
    void ReadMd5Reply();
    void ReadModeReply();  // MODE Z or S accepted: the mode is in force
    void ReadFeatLine();
    void ReadMlstLine();

    // ---- TLS (ftp_tls.cpp) ----
    // The client context, made on first use; null (with the reason) when the library
    // cannot make one.
    std::shared_ptr<platform::TTlsContext> ClientTlsContext(QString& problem);
    // What the control and the data connection's TLS check the server's certificate by.
    platform::TTlsClientOptions ServerTlsOptions() const;
    // A connection is opened: no TLS state of an earlier one counts.
    void ResetTlsState();
    // Starts TLS on the control connection (after 234, or at the connect of implicit
    // FTPS); when it cannot start, the connection is closed and its close reports.
    void StartControlTls();
    void ControlTlsDone(std::uint16_t error);
    void AuthContinuation();
    void ProtContinuation();
    void CccContinuation();
    void ControlTlsStopped();
    // The control connection is in TLS now (its handshake succeeded, and no CCC since).
    bool ControlInTls() const {
        return FProtection == fpControl || FProtection == fpControlAndData;
    }
    // With a TLS mode and TLS not yet in place, only the commands that bring it (and QUIT)
    // may go out: a USER or PASS must never travel in plain text by mistake.
    bool AllowedBeforeTls(const QString& cmd) const;
    // With PROT P, a data connection carries nothing before its TLS handshake: a data
    // connection just made or accepted is held (what arrives in plain text is dropped)
    // until the server has answered the transfer command with its 1xx, and then TLS
    // starts, resuming the control connection's session (servers insist on it, so no
    // one else can take over the data connection). Servers answer the handshake only
    // after that reply, and some drop a connection whose ClientHello came earlier.
    void ResetDataTls();                 // a new transfer begins
    void HoldDataForTls();               // the data connection is up
    void NoteTransferCommandAnswered();  // the 1xx to STOR, APPE, RETR, LIST, NLST, MLSD
    void StartDataTlsWhenReady();
    void DataTlsDone(std::uint16_t error);
    // Before the data socket takes its next connection: the session the server offered
    // on the last one is the one to resume next (a server may take each only once).
    void KeepDataTlsSession();
    // The data connection may carry data: TLS is in place on it, or not asked for.
    bool DataChannelReady() const { return FTransfer.DataChannelReady(); }
    // Under a TLS mode every data connection is in TLS, so a transfer needs PROT P in
    // force: a server that refused PROT P or PBSZ (or a login that never reached them)
    // must not get the file in plain text. The port step, where every transfer's data
    // connection begins, asks this first, and FailClearDataConnection ends the
    // request with 550 and the reason before anything of the transfer is sent.
    bool DataWouldGoInClear() const;
    void FailClearDataConnection();

    TFtpTlsMode FTlsMode = ftpTlsNone;
    QString FTrustedDirectory;
    QChar FDataProtectionLevel = QLatin1Char('P');
    std::shared_ptr<platform::TTlsContext> FTlsContext;
    QString FTlsDescription;
    TFtpProtection FProtection = fpNone;  // what TLS protects on this connection
    QChar FRequestedProtection;           // the level of the PROT awaiting its reply
    // Data connections offer the control connection's session for resumption; a test
    // turns it off to meet a server's refusal.
    bool FResumeDataSessions = true;
    std::shared_ptr<const platform::TTlsSavedSession> FDataTlsSession;  // to resume next
    platform::TSocketEvent FHeldDataHandler;  // the data handler, back after the handshake

    // ---- internal fields shared by the client's parts ----
    // The codes, accepted list, reply handler, continuations, done flag and sequence
    // fields (FReplyCode ... FSequenceResult) are the request engine's.
    std::unique_ptr<platform::TAsyncSocket> FCommandSocket;
    std::unique_ptr<platform::TAsyncSocket> FTransferSocket;
    std::unique_ptr<platform::TMessageWindow> FWindow;
    TFtpSessionState FSessionState = fssReady;
    bool FControlConnected = false;
    TFtpRequest FCurrentRequest = ftpNone;
    TFtpStepSet FRequestSteps;  // the steps the running request was started with
    QString FReplyLine;
    QString FReplyText;
    QString FErrorMessage;
    // Received bytes not yet read as lines (FReplyBufferCount is FReplyReader.count()),
    // where the current reply ends, and what of it was not shown.
    platform::TReplyReader FReplyReader{{platform::LineRules{}, platform::TReplyEnd::SameCode,
                                         QStringLiteral("500 Reply line too long")}};
    // The preliminary replies the running data command awaits first, and their handler.
    platform::AcceptCodes FPreliminaryCodes{};
    TFtpNextProc FPreliminary = nullptr;
    QString FSavedReplyLine;
    std::int32_t FSavedReplyCode = -1;
    // Another request took what the running one still had to do (a refusal its steps
    // that had not begun, a QUIT the rest of its transfer): it ends after its current
    // step, and not as a success.
    bool FRequestCutShort = false;
    QString FPassiveReply;
    QString FResolvedAddr;
    char FTransferType = 'I';
    TFtpTransferMode FRequestedMode = tmDeflate;
    TFtpTransferMode FActiveMode = tmStream;
    QString FOptsArgument = QStringLiteral("MODE Z LEVEL 8");

    // Settings behind the accessors above.
    QString FHostName;
    QString FPort = QStringLiteral("ftp");
    std::uint32_t FDataPortRangeStart = 0;
    std::uint32_t FDataPortRangeEnd = 0;
    QString FLocalAddr = QStringLiteral("0.0.0.0");
    QString FUserName;
    QString FPassWord;
    QString FAccount;
    QString FHostDirName;
    QString FHostFileName;
    QString FLocalFileName;
    bool FDisplayFileFlag = false;
    unsigned FShareFlags = platform::fmShareExclusive;
    TFtpOptions FOptions{ftpAcceptLF};
    TFtpConnectionType FConnectionType = ftpDirect;
    QString FProxyServer;
    QString FProxyPort = QStringLiteral("ftp");
    bool FPassiveMode = false;
    std::int32_t FBandwidthLimit = 10000;
    std::int32_t FBandwidthSampling = 1000;
    std::int32_t FSendBlockSize = kSendBlockSize;
    bool FStorBehindPasv = false;

    // Results of single commands.
    QString FPathResult;
    std::int64_t FRemoteSize = 0;
    TDateTime FRemoteFileTime = 0;
    QString FMlstFacts;
    QString FFeatMlstFacts;
    QString FRemoteMd5;
    TFtpFeatures FServerFeatures;

    // ---- data connection and upload ----
    // Fields and operations of the data side (the port step, the passive and active data
    // connection, the upload with its pacing, bandwidth control and MODE Z). The data
    // side's virtual slots are marked "data side" in the list above.
    void ParsePassiveReply(const QString& reply, QString& addr, std::uint16_t& port);
    // The address a passive data connection goes to: with a direct connection the server
    // the control connection is connected to, whatever the 227 reply named (a reply naming
    // another host is shown as a notice and ignored); through a proxy or SOCKS, the reply's.
    QString PassiveDataAddress(const QString& replyAddr);
    // The data address of the 227 in FPassiveReply, as PassiveDataAddress makes it.
    // A reply that cannot be read fails this transfer only (425), and gives false.
    bool PassiveDataPeer(QString& addr, QString& port);
    // IPv6 (ftp_extended_data.cpp, RFC 2428): a control connection over IPv6 names its
    // data connections with EPSV and EPRT, one over IPv4 with PASV and PORT. Through
    // SOCKS 5 the server's address decides (SOCKS 4 carries IPv4 only).
    bool UsesExtendedDataCommands() const;
    // "! Connected to [2001:db8::1]:21" once a host name's connection is made.
    void ShowAddressConnected();
    QString PassiveCommand() const;  // "EPSV" or "PASV"
    // The port step's final codes, as its row names them: PASV's 227, EPSV's 229, or
    // the 200 (or 227) of PORT and EPRT.
    std::initializer_list<int> PortReplyCodes() const;
    // The port step's reply reader: in passive mode the reply is kept for the data
    // connection and the session is ready for the transfer's command.
    void ReadPassiveReply();
    // The PORT or EPRT command for a listener on dataPort.
    QString ActivePortCommand(std::uint16_t dataPort) const;
    // The data peer of the 229 in FPassiveReply: its port, at the control connection's
    // peer (through SOCKS 5, the server's address); a reply that cannot be read fails
    // this transfer only (425), and gives false.
    bool ExtendedPassiveDataPeer(QString& addr, QString& port);
    // Listens for the server's data connection (active mode): port 0 or the next free
    // port of the data port range. False after a usage error.
    bool ListenForData(std::uint16_t& dataPort);
    void TransferSocketUploadConnected(platform::TAsyncSocket* sender, std::uint16_t error);
    void TransferSocketDownloadConnected(platform::TAsyncSocket* sender, std::uint16_t error);
    void TransferSocketUploadIncoming(platform::TAsyncSocket* sender, std::uint16_t error);
    void TransferSocketDownloadIncoming(platform::TAsyncSocket* sender, std::uint16_t error);
    // Takes the server's connection off the listener and closes the listener; the
    // accepted handle. When there was none to take it gives -1, and ends the request with
    // 550 when no reply of the transfer's command is owed; when one is, the transfer is
    // noted incomplete and its final reply ends the request (with 426, or the refusal).
    // A connection from any other address than the control connection's peer is closed
    // at once and shown; the listener keeps waiting, and -1 is given.
    int AcceptDataSession();
    // The data socket's handlers of one direction: its close, its incoming data, the room
    // to send more (each may be none).
    using TDataHandler = void (TCustomFtpCli::*)(platform::TAsyncSocket*, std::uint16_t);
    void SetDataHandlers(TDataHandler closed, TDataHandler received, TDataHandler sent);
    // Active mode: the server's connection accepted (AcceptDataSession), given the
    // handlers and made the data socket's own; false when there was none to take.
    bool TakeDataSession(TDataHandler closed, TDataHandler received, TDataHandler sent);
    bool IsServerDataPeer(int handle);
    // An upload's data socket resets the connection when it is closed (also by the
    // kernel, should this process die) until the end of the data; then the normal
    // linger is back for the orderly half-close.
    void SetUploadLinger(bool untilEndOfData);
    void PointDataSocketAt(const QString& port, const QString& addr,
                           platform::TSocketEvent onConnected);
    // Starts the passive connect; a connect that cannot start fails the transfer with
    // failureCode ("<code> <exception>: <reason>") and gives false.
    bool ConnectDataSocket(int failureCode);
    // Some servers connect as soon as PORT is accepted, before the transfer command: the
    // port step only records such a connection, and the transfer step's handler takes it
    // when it is attached.
    void TransferSocketEarlyIncoming(platform::TAsyncSocket* sender, std::uint16_t error);
    void AttachIncomingHandler(platform::TSocketEvent handler);
    // ---- download and listing (ftp_download.cpp) ----
    void RetrStep();  // stepGet
    void ListStep();  // stepDir
    void NlstStep();  // stepLs
    void MlsdStep();  // stepMlsd
    void StartReceiveStep(TFtpRequest rqType);
    // What the close of either direction's data connection does first: the trace, and
    // bandwidth control stops.
    void DataConnectionClosed();
    // Both ends of a transfer are in, the final reply and the data connection's close:
    // the request ends, with 426 when data was lost (FailIncompleteTransfer).
    void FinishTransfer();
    // Opens where the data goes: the local file from ResumeAt, or a new part file beside
    // it (see download_part_file.h). False when the request has ended.
    bool OpenDownloadFile();
    void HandleReceiveReply();   // the 1xx to RETR/LIST/NLST/MLSD
    void HandleReceiveResult();  // continuation: the final reply
    void TransferSocketDownloadData(platform::TAsyncSocket* sender, std::uint16_t error);
    void TransferSocketDownloadClosed(platform::TAsyncSocket* sender, std::uint16_t error);
    // Inflates a MODE Z download and writes out the local file at the data connection's
    // close; anything that fails there is recorded as lost data.
    void FinishLocalDownloadFile();
    void Next3GetAsync();
    // The bytes one read of the data connection may take: the whole receive buffer, or
    // with bandwidth control one sampling period's allowance (never below 4096).
    int ReceiveBlockSize() const;
    // Like its upload twin: a reason recorded makes the download end with 426 and
    // "426 Download incomplete: <reason>" whatever the server's final reply.
    void NoteDownloadIncomplete(const QString& reason);
    // A part file of a download that did not succeed is removed (no-op without one).
    void DiscardPartFile();
    // The running download's part file is open: its data connection has not closed yet.
    bool DownloadFileOpen() const;
    // The application ends the session (QUIT, Abort) while a transfer step runs whose
    // data is still to go or to come: the rest cannot, so the transfer is noted
    // incomplete (why), a download's part file never takes the local file's place, and
    // no end of it reads as a success. True when there was one.
    bool CutOffTransfer(const QString& why);
    bool ReceiveStepRunning() const;
    // STOR (ftpPutAsync) or APPE (ftpAppendAsync): the restart position, the request it
    // reports, then the upload prepared (or taken from the port step) and its connection.
    void StartSendStep(TFtpRequest rqType);
    // The local half of the upload step: the checks, OnReadyToTransmit, opening and
    // positioning the file, MODE Z and the size line. False when it ended the request or
    // stopped in a usage error.
    bool PrepareUpload();
    // The data connection of the upload step: the passive connect, or STOR/APPE at once
    // in active mode.
    void StartUploadConnection();
    void SendStoreCommand();  // STOR or APPE, awaiting its first reply
    QString StoreCommandText() const;
    // STOR behind PASV (ftp_store_ahead.cpp). Whether this port step may send its
    // upload's command with it: passive, set so, and the upload is the next step.
    bool StoreGoesWithPasv() const;
    // Prepares the upload and sends PASV with the STOR behind it, in one write.
    void SendPasvWithStore();
    // Called by ReportRequestDone: a failing request whose STOR went out ahead waits for
    // that command's reply first (true: the end is held); an ending one forgets it.
    bool HoldEndForStoreReply(std::int32_t code);
    void HandleOwedStoreReply();     // FNext while the held end waits for STOR's reply
    void StartFirstBlock();          // passive: the data-sent handler, then the first block
    void HandleStoreReply();         // the 1xx to STOR/APPE
    void HandleStoreResult();        // continuation: the final reply
    void HandleStartSendMessage();   // StartSendMessage (1026)
    void HandleDrainCheckMessage();  // DrainCheckMessage (1027)
    void DataSocketPutDataSent(platform::TAsyncSocket* sender, std::uint16_t error);
    bool ReadReachedEndOfFile() const;
    void TransferSocketDiscardData(platform::TAsyncSocket* sender, std::uint16_t error);
    void TransferSocketUploadClosed(platform::TAsyncSocket* sender, std::uint16_t error);
    void Next3PutAsync();
    // The two things the sending waits for, in whichever order they come: the data
    // connection is open, and the server answered 150 or 125 to STOR or APPE.
    void UploadConnectionOpened();
    void UploadClearedByServer();
    // Records why the running upload cannot have arrived whole (the first reason counts);
    // such an upload ends with 426 whatever the server's final reply.
    void NoteUploadIncomplete(const QString& reason);
    // The running transfer (FTransfer.direction) holds a reason why it cannot have
    // arrived whole.
    bool TransferIncomplete() const;
    // Ends the request with 426 and "426 Upload incomplete: <reason>" (or "Download")
    // for the reason TransferIncomplete found, and clears it; the server's reply stays
    // in ReplyLine and ReplyCode.
    void FailIncompleteTransfer();
    // Ends a transfer that cannot start: the failure noted (text as the reply line, code
    // as reply and result), shown as a notice when asked, the local file closed, the
    // data connection closed, reported. What fails while a transfer is prepared (the
    // application's cancel, the local file, its compression) ends here.
    enum TFailureNotice { fnQuiet, fnShown };
    void FailTransfer(int code, const QString& text, TFailureNotice notice = fnQuiet);
    // The server's reply refused the transfer's command, one branch for both directions:
    // its first reply was no 1xx (the transfer never began), or its final reply no
    // success. The local file and the data connection close and the reply is the result;
    // after a final reply the failure is shown ("! STOR Failed"), and a transfer that
    // lost data ends as FailIncompleteTransfer instead.
    enum TTransferReply { trFirstReply, trFinalReply };
    void FailTransferReply(TTransferReply which);
    void CloseLocalFile();
    // The block of the upload about to start: SendBlockSize, within the allowance of
    // bandwidth control.
    int UploadBlockSize() const;
    // ABOR while a request runs (ftp_transfer_abort.cpp): a transfer request is running
    // (its port step, its upload or download step, or its abort), or a command awaits its
    // reply; ends the request with 426 "426 Upload incomplete: aborted" (or "Download",
    // or "426 Request aborted") once the replies still owed and ABOR's own have been read.
    enum class TAbortedWork { Upload, Download, Command };
    bool TransferRunning() const;
    bool CommandAwaitingReply() const;
    void AbortRunningTransfer();
    void HandleAbortReply();  // FNext while the abort's replies are read
    void FailAbortedTransfer();
    void StartBandwidthControl();
    void BandwidthTimerTick();

    std::unique_ptr<platform::TBufferedFileStream> FLocalStream;
    std::vector<char> FSendBuffer;  // one block; its size is the running upload's block
    std::int64_t FByteCount = 0;
    std::int64_t FResumeAt = 0;  // public as ResumeAt
    // The data side's state: the phases, the data TLS, a STOR sent ahead, the REST
    // position (one the server accepted holds for the next RETR, STOR or APPE whatever
    // step comes before it; one it may hold that the client will not start at is
    // cleared with REST 0 before the next of those), and what a transfer lost.
    TDataTransfer FTransfer;
    std::uint32_t FTransferStartTick = 0;  // 0 = not started
    std::uint32_t FTransferEndTick = 0;
    std::uint16_t FDataSessionError = 0;
    std::uint32_t FDrainDeadline = 0;
    int FDrainTimeout = kDefaultDrainTimeout;
    int FAbortRepliesDue = 0;        // final replies still to read before an aborted transfer ends
    TAbortedWork FAbortedWork = {};  // what the running ABOR ends
    std::unique_ptr<QBuffer> FZBuffer;
    TZBufferRole FZBufferRole = zbrNone;
    TBandwidthMeter FBandwidth;  // the count, the allowance and the paused flag
    std::unique_ptr<QTimer> FBandwidthTimer;
    std::uint32_t FNextDataPort = 0;
    QString FReceiveCommand;  // "RETR", "LIST", "NLST" or "MLSD"
    QString FPartFileName;    // the part file being written; empty when none
    std::vector<char> FReceiveBuffer;
    TListingLines FListingLines{[this](const QString& line) { FireDisplayFile(line); }};
    QString FCommandBehind;         // sent by the next SendCommand in the same write
    std::int32_t FHeldEndCode = 0;  // the result of the request whose end is held
    QString FHeldReplyLine;
    std::int32_t FHeldReplyCode = 0;
    QString FHeldErrorMessage;
    // ---- end of data connection and upload ----
};

}  // namespace ftp
