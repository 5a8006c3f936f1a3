// The FTP control connection (RFC 959 sections 4.2 and 5.4): name lookup, connect, the
// 220 greeting (after a 120 "ready in nnn minutes", the 220 still follows), cutting the
// server's bytes into reply lines, telling the last line of a multi-line reply (one that
// opens with "ddd-" ends only at a line beginning with the same "ddd "), bounding a reply
// that never ends, classifying the reply against the command's accepted codes, sending
// commands, and the end of the connection.
//
// Control text is UTF-8 both ways (RFC 2640), which is what Linux file names mostly are.
// A name that is not valid UTF-8 keeps its bytes: they are carried through the text as
// stand-ins (platform/name_bytes.h) and go out as they came, so the server stores the
// file under the very name it has here; a reply's stray bytes are kept the same way.

#include <QTimer>
#include <utility>

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"
#include "platform/name_bytes.h"
#include "platform/socket_errors.h"

namespace ftp {

namespace {

constexpr int kReplyCodeOk = 0;

const QString kQuit = QStringLiteral("QUIT");

QString winsockFailure(const QString& prefix, int err) {
    return prefix + platform::WSocketErrorDesc(err) + QStringLiteral(" (Winsock error #") +
           QString::number(err) + QLatin1Char(')');
}

// Why a command text cannot go out as one line, or an empty text when it can: a CR or LF
// would end it early and start another command, and a zero byte would cut it short at
// the server (or be taken as the end of a C string) with the rest read as something else.
QString commandLineFault(const QString& text) {
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return QStringLiteral("Command contains a line break");
    if (text.contains(QChar(u'\0'))) return QStringLiteral("Command contains a zero byte");
    return {};
}

// The line as shown: a password never appears, whatever the letter case of the verb.
QString displayedCommand(const QString& cmd) {
    if (cmd.startsWith(QStringLiteral("PASS "), Qt::CaseInsensitive))
        return cmd.left(5) + QStringLiteral("***");
    return cmd;
}

}  // namespace

// ---- connecting ----

void TCustomFtpCli::OpenAsync() {
    if (!BeginStep(stepOpen)) return;
    if (FControlConnected) {
        RefuseUsage(QStringLiteral("FTP component already connected"));
        return;
    }
    if (!FInSequence) FCurrentRequest = ftpOpenAsync;
    FDoneReported = false;
    FReplyReader.clear();
    FTransfer.restart = rsNone;  // a new session holds no REST
    FResultCode = 0;
    FResolvedAddr.clear();
    FFeatMlstFacts.clear();
    FServerFeatures.clear();
    // Every session starts in stream mode (RFC 959 3.4): a MODE Z agreed with the last
    // server must not compress the uploads to this one.
    FActiveMode = tmStream;
    ResetTlsState();
    ChangeState(fssResolving);
    // SOCKS connection types resolve the server itself; the socket talks SOCKS on its own.
    FCommandSocket->DnsLookup(FConnectionType == ftpProxy ? FProxyServer : FHostName);
}

void TCustomFtpCli::CommandSocketLookupDone(platform::TAsyncSocket*, std::uint16_t error) {
    if (error != 0) {
        FailRequest(reply::kSyntaxError, winsockFailure(QStringLiteral("500 "), error), error);
        return;
    }
    FResolvedAddr = FCommandSocket->DnsResult();
    FCommandSocket->Addr = FResolvedAddr;
    FCommandSocket->LocalAddr = FLocalAddr;
    FCommandSocket->Proto = QStringLiteral("tcp");
    FCommandSocket->Port =
        (FConnectionType == ftpProxy && !FProxyPort.isEmpty()) ? FProxyPort : FPort;

    ChangeState(fssAwaitingGreeting);
    try {
        FCommandSocket->Connect();
    } catch (const std::exception& e) {
        FailRequest(reply::kSyntaxError, QStringLiteral("500 ") +
                                             QString::fromLatin1(exceptionClassName(e)) +
                                             QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

void TCustomFtpCli::CommandSocketConnected(platform::TAsyncSocket*, std::uint16_t error) {
    if (error == 0) {
        FControlConnected = true;  // the greeting comes through CommandSocketDataAvailable
        ShowAddressConnected();
        // Implicit FTPS: TLS from the first byte; the greeting arrives under it.
        if (FTlsMode == ftpTlsImplicit) StartControlTls();
        return;
    }
    FSequenceContinuation = nullptr;
    FailRequest(reply::kSyntaxError, winsockFailure(QStringLiteral("500 "), error), error);
    FCommandSocket->Close();
    ChangeState(fssReady);
}

// ---- receiving ----

void TCustomFtpCli::CommandSocketDataAvailable(platform::TAsyncSocket*, std::uint16_t error) {
    const int room = FReplyReader.freeCount();
    if (room <= 0) return;
    const int n = FCommandSocket->Receive(FReplyReader.freeSpace(), room);
    if (n <= 0) return;
    FReplyReader.commit(n);

    platform::LineRules rules;
    rules.acceptLF = FOptions.contains(ftpAcceptLF);
    rules.trimTrailing = true;
    FReplyReader.setLineRules(rules);

    while (FReplyReader.count() > 0) {
        platform::TReplyReader::Line line;
        const auto took = FReplyReader.next(line);
        if (took == platform::TReplyReader::Result::NeedMore) return;
        if (took == platform::TReplyReader::Result::Failed) {
            if (!FReplyReader.failureNote().isEmpty()) FireDisplay(FReplyReader.failureNote());
            FailControlData(FReplyReader.failure());
            return;
        }
        const QByteArray& raw = line.text;
        // Inside a multi-line reply a line that begins with digits is text: only the
        // opening line and the closing one carry the reply's code.
        const bool insideReply = line.insideReply;
        const bool lastLine = line.last;

        FReplyLine = platform::decodeNameBytes(raw);
        if (FReplyText.size() < kReplyTextLimit) FReplyText += FReplyLine + QStringLiteral("\r\n");
        if (OnResponse) OnResponse(this);
        if (TraceEnabled(platform::loProtSpecDump))
            TraceLog(platform::loProtSpecDump,
                     QStringLiteral(">|") + FReplyLine + QStringLiteral("|\r\n"));

        const bool startsWithDigit = !raw.isEmpty() && raw[0] >= '0' && raw[0] <= '9';
        if (startsWithDigit && !insideReply) FReplyCode = platform::parseReplyCode(raw);
        if (!lastLine) {
            if (FSessionState == fssAwaitingReply) CollectFeatAndMlstLines();
            if (line.shown) ShowReplyLine();
            continue;
        }
        if (const QString note = FReplyReader.takeHiddenLinesNote(); !note.isEmpty())
            FireDisplay(note);

        // 421 closes the session whenever it comes: in the greeting, as the answer to any
        // command, or unasked between requests. Nothing more is sent on it.
        if (platform::isFinalReplyLine(raw) &&
            platform::parseReplyCode(raw) == reply::kServiceNotAvailable) {
            FailSessionClosedByServer();
            return;
        }

        if (FSessionState == fssAwaitingGreeting) {
            ShowReplyLine();
            if (FReplyCode == reply::kServiceReadyInMinutes) continue;
            if (FReplyCode != reply::kServiceReady) {
                KeepErrorMessage();
                FResultCode = FReplyCode;
                FCommandSocket->Close();  // the closing handler reports the request
                return;
            }
            ChangeState(fssGreeted);
            if (OnSessionConnected) OnSessionConnected(this, error);
            ReportRequestDone(kReplyCodeOk);
        } else if (FSessionState == fssAwaitingReply) {
            CollectFeatAndMlstLines();
            if (!FNext) {
                RefuseUsage(QStringLiteral("Program error: FNext is nil"));
                return;
            }
            (this->*FNext)();
        } else {
            ShowReplyLine();
        }
    }
}

void TCustomFtpCli::ShowReplyLine() {
    FireDisplay(QStringLiteral("< ") + FReplyLine);
}

void TCustomFtpCli::HandleReply() {
    ShowReplyLine();
    if (!platform::isFinalReplyLine(FReplyLine.toUtf8())) return;

    // A data command's first reply: a 1xx opens the transfer and the final reply is
    // still to come; anything else refuses it.
    if (const TFtpNextProc preliminary = std::exchange(FPreliminary, nullptr)) {
        if (platform::acceptCodeListed(FPreliminaryCodes, FReplyCode)) {
            (this->*preliminary)();
            return;
        }
        FailTransferReply(trFirstReply);
        return;
    }

    ClassifyReply();
    ExtractReplyData();
    ContinueOrReport();
}

void TCustomFtpCli::FailControlData(const QString& text) {
    FReplyReader.clear();
    NoteFailure(reply::kSyntaxError, text);
    // What follows cannot be matched to a reply any more: drop the connection, and let
    // the closing handler end the running request with the 500 set here.
    FCommandSocket->Close();
}

// ---- sending ----

void TCustomFtpCli::StartCommand(TFtpStep step, const QString& cmd, TFtpNextProc continuation,
                                 std::initializer_list<int> acceptCodes,
                                 std::initializer_list<int> preliminaryCodes,
                                 TFtpNextProc onPreliminary) {
    // ABOR, STAT and QUIT may go out while another command awaits its reply; every
    // other command is refused then, before it touches anything of the running one. A
    // data command belongs to a transfer step that began already (its REST 0 may just
    // have been answered).
    const bool dataCommand = onPreliminary != nullptr;
    const bool anyTime =
        cmd == QLatin1String("ABOR") || cmd == QLatin1String("STAT") || cmd == kQuit;
    if (anyTime || dataCommand) {
        FCurrentStep = step;
        if (!FInSequence) FRequestSteps = TFtpStepSet{step};
    } else if (!BeginStep(step)) {
        return;
    }
    if (const QString fault = commandLineFault(cmd); !fault.isEmpty() && !dataCommand) {
        RefuseUsage(fault);
        return;
    }
    if (!anyTime && !dataCommand && !FControlConnected) {
        RefuseUsage(QStringLiteral("FTP component not connected"));
        return;
    }
    if (!AllowedBeforeTls(cmd)) {
        RefuseUsage(QStringLiteral("FTP component has not started TLS"));
        return;
    }
    if (!FInSequence) FCurrentRequest = StepRow(step).request;

    AwaitReply(continuation, acceptCodes, preliminaryCodes, onPreliminary);
    SendCommand(cmd);
}

void TCustomFtpCli::AwaitReply(TFtpNextProc continuation, std::initializer_list<int> acceptCodes,
                               std::initializer_list<int> preliminaryCodes,
                               TFtpNextProc onPreliminary) {
    ArmCommand(acceptCodes, continuation);
    FPreliminaryCodes.fill(0);
    std::size_t i = 0;
    for (int code : preliminaryCodes)
        if (i + 1 < FPreliminaryCodes.size()) FPreliminaryCodes[i++] = code;
    FPreliminary = onPreliminary;
    FReplyText.clear();
    FErrorMessage.clear();
    ChangeState(fssAwaitingReply);
}

void TCustomFtpCli::SendCommand(const QString& cmdIn) {
    QString cmd = cmdIn;
    if (OnCommand) OnCommand(this, cmd);
    // A command to go out in the same write, right behind this one (STOR behind PASV).
    QString behind = std::exchange(FCommandBehind, QString());
    if (!behind.isEmpty() && OnCommand) OnCommand(this, behind);

    QString fault = commandLineFault(cmd);
    if (fault.isEmpty() && !behind.isEmpty()) fault = commandLineFault(behind);
    if (!fault.isEmpty()) {
        // Sent as it stands this would not be the one command meant; end the request
        // instead (an upload whose file name holds a line break comes this way).
        CloseLocalFile();
        FCommandContinuation = nullptr;
        FailRequest(reply::kSyntaxError, QStringLiteral("500 ") + fault);
        return;
    }

    FireDisplay(QStringLiteral("> ") + displayedCommand(cmd));
    if (!behind.isEmpty()) FireDisplay(QStringLiteral("> ") + displayedCommand(behind));

    if (FCommandSocket->State() == platform::wsConnected) {
        QByteArray line = platform::encodeNameBytes(cmd) + QByteArrayLiteral("\r\n");
        if (!behind.isEmpty())
            line += platform::encodeNameBytes(behind) + QByteArrayLiteral("\r\n");
        FCommandSocket->SendStr(line);
        return;
    }

    FSequenceContinuation = nullptr;
    FCommandContinuation = nullptr;
    FControlConnected = false;
    if (cmd != kQuit) {
        FailRequest(reply::kActionNotTaken, QStringLiteral("550 not connected"));
        return;
    }
    // QUIT without a connection: nothing to end, and no failure (its 200 stays the result
    // code of the step, which a sequence reads).
    FReplyCode = reply::kCommandOkay;
    FResultCode = reply::kCommandOkay;
    FReplyLine = QStringLiteral("200 not connected");
    ReportRequestDone(kReplyCodeOk);
}

// ---- the end of the connection ----

void TCustomFtpCli::FailSessionClosedByServer() {
    ShowReplyLine();
    // The running request, if any, ends with the 421 (the close below reports it); a 421
    // between requests reports nothing, since nothing was asked.
    if (!FDoneReported) NoteFailure(reply::kServiceNotAvailable, FReplyLine);
    // No step of the request may follow, and no reply of it is awaited any more.
    FPendingSteps.clear();
    FSequenceContinuation = nullptr;
    FCommandContinuation = nullptr;
    FNext = nullptr;
    FTransfer.storeAhead = saNone;
    FAbortRepliesDue = 0;
    // A transfer under way cannot end well: its data connection is reset, so the server
    // cannot take a part for the whole file, and its own close handler stays silent.
    CloseLocalFile();
    platform::TAsyncSocket& data = *FTransferSocket;
    data.OnSessionClosed = nullptr;
    data.OnDataAvailable = nullptr;
    data.OnDataSent = nullptr;
    if (data.State() != platform::wsClosed) data.Abort();
    if (FBandwidthTimer) FBandwidthTimer->stop();
    FTransfer.upload = upClosed;
    FReplyReader.clear();
    FCommandSocket->Close();  // its close handler ends the request with the 421
}

void TCustomFtpCli::CommandSocketClosed(platform::TAsyncSocket*, std::uint16_t error) {
    // Whether the server went away while the greeting or a reply was still due (the
    // QUIT continuation closes the connection itself once QUIT's reply has come). A
    // failure already recorded for this request (a refused greeting, unreadable data)
    // keeps its code; it always leaves its text in ErrorMessage, which every start
    // empties, whereas FResultCode may still hold the code of an earlier request.
    const bool noFailureYet = FErrorMessage.isEmpty();
    const bool requestRunning = !FDoneReported;
    const bool replyWasDue =
        !FDoneReported && noFailureYet &&
        FCommandContinuation != &TCustomFtpCli::QuitContinuation &&
        (FSessionState == fssAwaitingGreeting || FSessionState == fssAwaitingReply);
    if (FControlConnected) {
        FControlConnected = false;
        if (FSessionState != fssAborting) ChangeState(fssDisconnected);
        if (OnSessionClosed) OnSessionClosed(this, error);
    }
    if (FSessionState != fssAborting) ChangeState(fssStepReady);

    if (error != 0) {
        NoteFailure(reply::kSyntaxError,
                    winsockFailure(QStringLiteral("500 Control connection closed. "), error));
    } else if (replyWasDue) {
        // A clean close without the awaited answer is no success.
        NoteFailure(reply::kSyntaxError, QStringLiteral("500 Control connection closed."));
    } else if (FSessionState == fssAborting && !FDoneReported && !FSequenceContinuation &&
               noFailureYet) {
        // An aborted single command did not succeed: it must not be reported as if it
        // had. (A sequence gets its 426 from HighLevelAsync.)
        NoteFailure(reply::kTransferAborted, QStringLiteral("426 Operation aborted."));
    }
    ReportRequestDone(FResultCode);
    // Lost between requests: the component is idle, and a new connection may be made.
    if (!requestRunning && FSessionState == fssStepReady) ChangeState(fssReady);
}

}  // namespace ftp
