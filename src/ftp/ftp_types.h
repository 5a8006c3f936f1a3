#pragma once
// Types of the asynchronous FTP client (RFC 959): its option, share-mode and connection
// enumerations, the request, session-state and step types, the exception it raises and
// the signatures of its events. Ordinals are part of the contract: OnRequestDone hands
// a TFtpRequest to callers, and traces print these names.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <stdexcept>

#include "platform/enum_set.h"

namespace ftp {

class TCustomFtpCli;

using platform::TEnumSet;

enum TFtpOption {
    ftpAcceptLF,         // a lone LF ends a control line
    ftpNoAutoResumeAt,   // REST for downloads does not take the local file size
    ftpWaitUsingSleep,   // the synchronous wait yields instead of waiting for input
    ftpBandwidthControl  // throttle data transfers
};
constexpr std::size_t kFtpOptionCount = 4;
using TFtpOptions = TEnumSet<TFtpOption, kFtpOptionCount>;

enum TFtpShareMode {
    ftpShareCompat,
    ftpShareExclusive,
    ftpShareDenyWrite,
    ftpShareDenyRead,
    ftpShareDenyNone
};

enum TFtpConnectionType { ftpDirect, ftpProxy, ftpSocks4, ftpSocks4A, ftpSocks5 };

// TLS for the session (RFC 4217): none; AUTH TLS after the greeting, with nothing but
// AUTH, FEAT and QUIT allowed before it is in place; or TLS from the first byte (the
// "implicit" FTPS of port 990). Either way PBSZ 0 and PROT P follow, so every data
// connection is in TLS too.
enum TFtpTlsMode { ftpTlsNone, ftpTlsExplicit, ftpTlsImplicit };

// What TLS protects in the session. PROT is sent only while the control connection is in
// TLS; CCC takes the control connection out of it, and the data connections keep the
// protection PROT set.
enum TFtpProtection {
    fpNone,            // the control connection has not been in TLS
    fpControl,         // the control connection is in TLS; data connections are not
    fpControlAndData,  // the control connection is in TLS, and PROT P is in force
    fpDataOnly,        // after CCC: the control connection in plain text, PROT P in force
    fpCleared          // after CCC without PROT P: nothing is in TLS any more
};

// The request type OnRequestDone reports (57 values).
enum TFtpRequest {
    ftpNone,
    ftpOpenAsync,
    ftpUserAsync,
    ftpPassAsync,
    ftpCwdAsync,
    ftpConnectAsync,
    ftpReceiveAsync,
    ftpDirAsync,
    ftpLsAsync,
    ftpPortAsync,
    ftpGetAsync,
    ftpDirectoryAsync,
    ftpListAsync,
    ftpSystemAsync,
    ftpSystAsync,
    ftpQuitAsync,
    ftpAbortXferAsync,
    ftpSizeAsync,
    ftpPutAsync,
    ftpAppendAsync,
    ftpFileSizeAsync,  // never started: the file-size sequence reports ftpSizeAsync
    ftpRqAbort,        // never started
    ftpMkdAsync,
    ftpRmdAsync,
    ftpRenameAsync,
    ftpDeleAsync,
    ftpRenAsync,
    ftpRenToAsync,
    ftpRenFromAsync,
    ftpDeleteAsync,
    ftpMkdirAsync,
    ftpRmdirAsync,
    ftpPwdAsync,
    ftpQuoteAsync,
    ftpCDupAsync,
    ftpDoQuoteAsync,
    ftpTransmitAsync,
    ftpTypeSetAsync,
    ftpRestAsync,
    ftpRestGetAsync,
    ftpRestartGetAsync,
    ftpRestPutAsync,
    ftpRestartPutAsync,
    ftpMlsdAsync,
    ftpFeatAsync,
    ftpMlstAsync,
    ftpMdtmAsync,
    ftpMdtmyyAsync,
    ftpAuthAsync,
    ftpMfmtAsync,
    ftpMd5Async,
    ftpAccountAsync,
    ftpProtAsync,
    ftpPbszAsync,
    ftpModeZAsync,
    ftpOptsAsync,
    ftpCccAsync
};
constexpr std::size_t kFtpRequestCount = 57;

enum TFtpSessionState {
    fssDisconnected,      // no control connection
    fssReady,             // idle, the last request has been reported
    fssStepReady,         // between two steps of a sequence
    fssResolving,         // host name lookup running
    fssGreeted,           // the 220 greeting has just arrived
    fssAborting,          // an abort is in progress
    fssAwaitingGreeting,  // TCP connect started, waiting for the greeting
    fssAwaitingReply,     // a command was sent, its final reply line is awaited
    fssPassiveReady       // the 227 reply to PASV arrived
};
constexpr std::size_t kFtpSessionStateCount = 9;

// One value for each protocol step a sequence can contain (39 values).
enum TFtpStep {
    stepNone,
    stepOpen,
    stepUser,
    stepPass,
    stepCwd,
    stepSize,
    stepMkd,
    stepRmd,
    stepRenFrom,
    stepRenTo,
    stepGet,
    stepDir,
    stepQuit,
    stepSyst,
    stepDele,
    stepPwd,
    stepQuote,
    stepPut,
    stepTypeSet,
    stepRest,
    stepCDup,
    stepLs,
    stepAppend,
    stepPort,
    stepAbortXfer,
    stepMlsd,
    stepFeat,
    stepMlst,
    stepMdtm,
    stepMdtmyy,
    stepAuth,
    stepMfmt,
    stepMd5,
    stepAcct,
    stepProt,
    stepPbsz,
    stepModeZ,
    stepOpts,
    stepCcc
};
constexpr std::size_t kFtpStepCount = 39;
using TFtpStepSet = TEnumSet<TFtpStep, kFtpStepCount>;

enum TFtpTransferMode { tmStream, tmDeflate };  // MODE S, MODE Z

// What a FEAT reply can announce.
enum TFtpFeature {
    featSize,
    featRestStream,
    featMdtmYY,
    featMdtm,
    featMlst,
    featMfmt,
    featMd5,
    featAuthSsl,
    featAuthTls,
    featProtP,
    featProtC,
    featModeZ,
    featCcc,
    featPbsz
};
constexpr std::size_t kFtpFeatureCount = 14;
using TFtpFeatures = TEnumSet<TFtpFeature, kFtpFeatureCount>;

// Who fills the MODE Z buffer of a transfer.
enum TZBufferRole { zbrNone, zbrDownload, zbrUpload };

// How far the data side of an upload has come. The data connection and the server's
// 150 (or 125) come in either order; blocks go out once both are in. The connection
// may close in any phase: before upDataEnded that close means the file is cut off.
// The final reply of STOR or APPE is apart from this, since it may come before or
// after the close.
enum TUploadPhase {
    upWaiting,    // neither the data connection nor the server's go-ahead yet
    upConnected,  // the data connection is open; the go-ahead is awaited
    upCleared,    // the server is ready; the data connection is awaited
    upSending,    // a block goes out each time the socket has sent the last
    upDraining,   // the file is read to its end; the socket's queue is emptying
    upDataEnded,  // everything went out and the sending side was shut down
    upClosed      // the data connection has closed
};

const char* toString(TFtpOption v);
const char* toString(TFtpShareMode v);
const char* toString(TFtpConnectionType v);
const char* toString(TFtpTlsMode v);
const char* toString(TFtpRequest v);
const char* toString(TFtpSessionState v);
const char* toString(TFtpStep v);
const char* toString(TFtpTransferMode v);
const char* toString(TFtpFeature v);
const char* toString(TZBufferRole v);

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// The exception the component raises for usage errors when no OnError handler is set.
class FtpException : public std::runtime_error {
  public:
    explicit FtpException(const QString& msg) : std::runtime_error(msg.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// The class name that failure texts of the form "<class>: <message>" show.
const char* exceptionClassName(const std::exception& e);

// Events. The sender is the component; arguments by reference are the ones a handler
// may change (except OnDisplay's Msg, which is a copy).
using TNotifyEvent = std::function<void(TCustomFtpCli* sender)>;
using TFtpDisplay = std::function<void(TCustomFtpCli* sender, QString& msg)>;
using TFtpCommand = std::function<void(TCustomFtpCli* sender, QString& cmd)>;
using TFtpProgress = std::function<void(TCustomFtpCli* sender, std::int32_t count, bool& abort)>;
using TFtpLargeProgress =
    std::function<void(TCustomFtpCli* sender, std::int64_t count, bool& abort)>;
using TSessionConnected = std::function<void(TCustomFtpCli* sender, std::uint16_t errCode)>;
using TSessionClosed = std::function<void(TCustomFtpCli* sender, std::uint16_t errCode)>;
using TFtpRequestDone =
    std::function<void(TCustomFtpCli* sender, TFtpRequest rqType, std::uint16_t errCode)>;
using TFtpReadyToTransmit = std::function<void(TCustomFtpCli* sender, bool& cancel)>;
using TBgExceptionEvent =
    std::function<void(TCustomFtpCli* sender, const std::exception& e, bool& canClose)>;

}  // namespace ftp
