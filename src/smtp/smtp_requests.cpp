// RFC 5321 commands HELO, EHLO (with RFC 1869), MAIL, RCPT, VRFY, RSET and QUIT, and
// the sequences Open (connect and greet, with a login when one is asked for) and Mail
// (sender, recipients, message).
#include "platform/async_socket.h"
#include "smtp/address_split.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply_codes.h"

namespace smtp {

namespace {

const char* const kTextRcptNameEmpty = "RcptName list is empty";
const char* const kTextAlreadyConnected = "SMTP component already connected";
const char* const kTextAborted = "426 Operation aborted.";

// The steps of a sequence, in the order they are taken.
constexpr std::array<TSmtpStep, 9> kStepOrder = {smtpStepConnect, smtpStepHelo, smtpStepEhlo,
                                                 smtpStepAuth,    smtpStepVrfy, smtpStepMailFrom,
                                                 smtpStepRcptTo,  smtpStepData, smtpStepQuit};

QByteArray angleAddress(const QString& mailbox) {
    return "<" + SplitAddress(mailbox).address.toLatin1() + ">";
}

}  // namespace

// ---- Single commands ------------------------------------------------------------------

void TCustomSmtpClient::Helo() {
    EnsureCanStart();
    FCurrentStep = smtpStepHelo;
    F8BitMimeOffered = false;  // HELO greets a server without its extensions
    StartCommand(smtpHelo, "HELO " + AnnouncedName(), {reply::kActionOkay}, nullptr);
}

void TCustomSmtpClient::Ehlo() {
    EnsureCanStart();
    FServerAuthMechanisms.clear();
    F8BitMimeOffered = false;
    FStartTlsOffered = false;
    FCurrentStep = smtpStepEhlo;
    StartCommand(smtpEhlo, "EHLO " + AnnouncedName(), {reply::kActionOkay},
                 &TCustomSmtpClient::EhloDone);
}

void TCustomSmtpClient::EhloDone() {
    if (!FIsConnected) return;  // the close reports
    if (Tls == smtpTlsStartTls && !FTlsActive) return PlainEhloDone();
    if (FResultCode == 0)
        FEhloAccepted = true;
    else
        F8BitMimeOffered = false;  // lines of a refusal announce nothing
    ReportRequestDone(FResultCode);
}

void TCustomSmtpClient::MailFrom() {
    EnsureCanStart();
    FCurrentStep = smtpStepMailFrom;
    // A body of 8-bit data is declared to a server that takes it (RFC 6152); otherwise
    // the message goes in 7 bits, encoded where it must be.
    F8BitDeclared = F8BitMimeOffered && BodyNeeds8BitMime();
    QByteArray command = "MAIL FROM:" + angleAddress(FromName);
    if (F8BitDeclared) command += " BODY=8BITMIME";
    StartCommand(smtpMailFrom, command, {reply::kActionOkay}, nullptr);
}

void TCustomSmtpClient::Vrfy() {
    EnsureCanStart();
    FCurrentStep = smtpStepVrfy;
    StartCommand(smtpVrfy, "VRFY " + HdrTo.toLatin1(), {reply::kActionOkay}, nullptr);
}

void TCustomSmtpClient::Rset() {
    EnsureCanStart();
    FCurrentStep = smtpStepRset;
    StartCommand(smtpRset, "RSET", {reply::kActionOkay}, nullptr);
}

// ---- Recipients -----------------------------------------------------------------------

void TCustomSmtpClient::RcptTo() {
    if (RcptName.isEmpty()) throw SmtpException(kTextRcptNameEmpty);
    EnsureCanStart();
    FItemIndex = -1;
    NextRecipient();
}

void TCustomSmtpClient::NextRecipient() {
    if (FItemIndex < 0) {
        FItemIndex = 0;
    } else if (FResultCode == 0) {
        ++FItemIndex;
    } else {
        // Without a handler a refusal ends the request, so that it is never lost.
        TSmtpRcptToErrorAction action = srteAbort;
        if (OnRcptToError)
            OnRcptToError(this, static_cast<std::uint16_t>(FResultCode), FItemIndex, action);
        switch (action) {
            case srteAbort:
                ReportRequestDone(FResultCode);
                return;
            case srteIgnore:
                ++FItemIndex;
                break;
            case srteRetry:
                break;
        }
    }

    FCurrentStep = smtpStepRcptTo;
    const bool last = FItemIndex >= RcptName.size() - 1;
    // The last recipient's reply ends the request through the ordinary evaluation.
    StartCommand(smtpRcptTo, "RCPT TO:" + angleAddress(RcptName.value(FItemIndex)),
                 {reply::kActionOkay, reply::kUserNotLocalWillForward},
                 last ? nullptr : &TCustomSmtpClient::RecipientDone);
}

void TCustomSmtpClient::RecipientDone() {
    SetStateQuietly(smtpInternalReady);
    NextRecipient();
}

// ---- QUIT -----------------------------------------------------------------------------

void TCustomSmtpClient::Quit() {
    EnsureReady();
    FCurrentStep = smtpStepQuit;
    if (FIsConnected) {
        // Reported by the close, which the client makes after the reply, whatever it says.
        StartCommand(smtpQuit, "QUIT", {reply::kServiceClosing}, nullptr);
        return;
    }
    FCurrentRequest = smtpQuit;
    FDoneReported = false;
    ReportRequestDone(0);
}

// ---- Sequences ------------------------------------------------------------------------

void TCustomSmtpClient::Open() {
    // With TLS the server is greeted with EHLO, which carries STARTTLS.
    if (AuthType == smtpAuthNone && Tls == smtpTlsNone)
        BeginSequence(smtpOpen, {smtpStepConnect, smtpStepHelo});
    else if (AuthType == smtpAuthNone)
        BeginSequence(smtpOpen, {smtpStepConnect, smtpStepEhlo});
    else
        BeginSequence(smtpOpen, {smtpStepConnect, smtpStepEhlo, smtpStepAuth});
}

void TCustomSmtpClient::Mail() {
    // Without recipients the sequence would send MAIL FROM and then stop inside an event,
    // so it is refused at once; a client that is busy or unconnected says so first, as
    // its first step would.
    EnsureCanStart();
    if (RcptName.isEmpty()) throw SmtpException(kTextRcptNameEmpty);
    BeginSequence(smtpMail, {smtpStepMailFrom, smtpStepRcptTo, smtpStepData});
}

void TCustomSmtpClient::BeginSequence(TSmtpRequest RqType, TSteps Steps) {
    if (FIsConnected && Steps.contains(smtpStepConnect)) throw SmtpException(kTextAlreadyConnected);
    EnsureReady();
    FCurrentRequest = RqType;
    FLastResponse.clear();
    FErrorMessage.clear();
    StartSequence(Steps);

    FStartingSequence = true;
    try {
        RunNextStep();
    } catch (...) {
        FStartingSequence = false;
        throw;
    }
    FStartingSequence = false;
}

void TCustomSmtpClient::RunNextStep() {
    const bool aborted = FState == smtpAbort;
    if (aborted) {
        FPendingSteps.clear();
        FSequenceResult = FResultCode = reply::kOperationAborted;
        FErrorMessage = kTextAborted;
    }
    FSequenceContinuation = &TCustomSmtpClient::RunNextStep;

    if (FResultCode != 0 && !aborted) {
        if (FCurrentStep == smtpStepEhlo && FIsConnected) {
            // A server that refuses EHLO is greeted with HELO; the login is dropped.
            FPendingSteps = {smtpStepHelo};
        } else {
            KeepOnlyQuitAfterFailure(smtpStepQuit);
        }
    }

    if (const TSmtpStep step = FirstPendingStep(kStepOrder); step != smtpStepNone) {
        try {
            RunPendingStep(step);
        } catch (const std::exception& e) {
            // The first step runs inside Open or Mail: its usage error is the caller's.
            if (FStartingSequence) {
                FInSequence = false;
                FSequenceContinuation = nullptr;
                FPendingSteps.clear();
                throw;
            }
            // A later step runs from an event: it fails, and the sequence still ends
            // with its one report.
            SetLastResponse(QStringLiteral("500 ") + QString::fromLocal8Bit(e.what()));
            KeepErrorMessage();
            FResultCode = reply::kSyntaxError;
            RunNextStep();
        }
        return;
    }

    EndSequence();
}

namespace {

// The request each step of a sequence is, and the member that starts it; both the
// steps and a caller starting one request by its name go through this list. The
// members are virtual, so a derived client's own version runs.
struct TRequestMember {
    TSmtpRequest request;
    TSmtpStep step;
    void (TCustomSmtpClient::*start)();
};

constexpr TRequestMember kRequestMembers[] = {
    {smtpConnect, smtpStepConnect, &TCustomSmtpClient::Connect},
    {smtpHelo, smtpStepHelo, &TCustomSmtpClient::Helo},
    {smtpEhlo, smtpStepEhlo, &TCustomSmtpClient::Ehlo},
    {smtpAuth, smtpStepAuth, &TCustomSmtpClient::Auth},
    {smtpVrfy, smtpStepVrfy, &TCustomSmtpClient::Vrfy},
    {smtpMailFrom, smtpStepMailFrom, &TCustomSmtpClient::MailFrom},
    {smtpRcptTo, smtpStepRcptTo, &TCustomSmtpClient::RcptTo},
    {smtpData, smtpStepData, &TCustomSmtpClient::Data},
    {smtpQuit, smtpStepQuit, &TCustomSmtpClient::Quit},
};

}  // namespace

void TCustomSmtpClient::RunStep(TSmtpStep step) {
    // smtpStepNone and smtpStepRset are never a step of a sequence.
    for (const TRequestMember& row : kRequestMembers)
        if (row.step == step) return (this->*row.start)();
}

void TCustomSmtpClient::StartRequest(TSmtpRequest request) {
    for (const TRequestMember& row : kRequestMembers)
        if (row.request == request) return (this->*row.start)();
}

}  // namespace smtp
