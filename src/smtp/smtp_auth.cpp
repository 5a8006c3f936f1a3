// RFC 4954 (SMTP AUTH) with the mechanisms PLAIN (RFC 4616), LOGIN, CRAM-MD5
// (RFC 2195) and CRAM-SHA1 (the same exchange over HMAC-SHA1, RFC 2104).
//
// One Auth request runs from its first command to its last reply and is reported once,
// also when auto-select falls back to a weaker mechanism after a 504 ("mechanism not
// offered"). No trace line shows the password or a text it can be read from.
#include "smtp/auth_mechanisms.h"
#include "smtp/hmac_digest.h"
#include "smtp/mime_encoding.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_reply_codes.h"

namespace smtp {

namespace {

const char* const kTextNoEsmtp = "500 ESMTP not supported.";
const char* const kTextNoAuthType = "500 No Authentication Type Selected.";
const char* const kTextUndetermined = "500 Authentication Type could not be determined.";
// The spelling is the one callers and logs have always seen.
const char* const kTextMalformedMd5 = "500 Malformed MD5 Challege: ";
const char* const kTextMalformedSha1 = "500 Malformed SHA1 Challege: ";
const char* const kMask = "***";

constexpr int kChallengeStart = 4;  // after "334" and its separator

}  // namespace

void TCustomSmtpClient::Auth() {
    EnsureReady();
    if (!FEhloAccepted) {
        // Nothing is sent: without a successful EHLO the server knows no AUTH.
        if (!FInSequence) FCurrentRequest = smtpAuth;
        FDoneReported = false;
        FailRequest(kTextNoEsmtp);
        return;
    }
    FCurrentStep = smtpStepAuth;

    const TSmtpAuthType mechanism =
        AuthType == smtpAuthAutoSelect ? AutoSelectMechanism(FServerAuthMechanisms) : AuthType;
    switch (mechanism) {
        case smtpAuthNone:
        case smtpAuthAutoSelect:
            if (!FInSequence) {
                FSequenceContinuation = nullptr;
                FCurrentRequest = smtpAuth;
            }
            FDoneReported = false;
            FailRequest(kTextNoAuthType);
            break;
        case smtpAuthPlain:
            StartAuthPlain();
            break;
        case smtpAuthLogin:
            StartAuthLogin();
            break;
        case smtpAuthCramMD5:
        case smtpAuthCramSha1:
            StartAuthCram(mechanism);
            break;
    }
}

// ---- PLAIN ----------------------------------------------------------------------------

void TCustomSmtpClient::StartAuthPlain() {
    // RFC 4616: authorization identity (empty: the same as the login), NUL, login, NUL,
    // password.
    const QByteArray message = '\0' + Username.toLatin1() + '\0' + Password.toLatin1();
    const QString shown = QStringLiteral("AUTH PLAIN ") + kMask;
    StartCommand(smtpAuth, "AUTH PLAIN " + Base64EncodeText(message),
                 {reply::kAuthenticationSucceeded}, &TCustomSmtpClient::FinishAuthPlain, &shown);
}

void TCustomSmtpClient::FinishAuthPlain() {
    if (AutoSelecting() && FResultCode != 0 && FResultCode != reply::kParameterNotImplemented)
        FErrorMessage = kTextUndetermined;
    ReportRequestDone(FResultCode);
}

// ---- LOGIN ----------------------------------------------------------------------------

void TCustomSmtpClient::StartAuthLogin() {
    StartCommand(smtpAuth, "AUTH LOGIN", {reply::kServerChallenge},
                 &TCustomSmtpClient::AnswerLoginUser);
}

// The server's 334 prompts are not read: the login always goes first, the password second.
void TCustomSmtpClient::AnswerLoginUser() {
    if (FResultCode != 0) {
        if (AutoSelecting() && FResultCode == reply::kParameterNotImplemented) {
            SetStateQuietly(smtpInternalReady);
            StartAuthPlain();
            return;
        }
        if (AutoSelecting()) FErrorMessage = kTextUndetermined;
        ReportRequestDone(FResultCode);
        return;
    }
    SetStateQuietly(smtpInternalReady);
    StartCommand(smtpAuth, Base64EncodeText(Username.toLatin1()), {reply::kServerChallenge},
                 &TCustomSmtpClient::AnswerLoginPassword);
}

void TCustomSmtpClient::AnswerLoginPassword() {
    if (FResultCode != 0) {
        ReportRequestDone(FResultCode);
        return;
    }
    SetStateQuietly(smtpInternalReady);
    const QString shown = kMask;
    StartCommand(smtpAuth, Base64EncodeText(Password.toLatin1()), {reply::kAuthenticationSucceeded},
                 nullptr, &shown);
}

// ---- CRAM-MD5 and CRAM-SHA1 -----------------------------------------------------------

void TCustomSmtpClient::StartAuthCram(TSmtpAuthType mechanism) {
    if (mechanism == smtpAuthCramMD5)
        StartCommand(smtpAuth, "AUTH CRAM-MD5", {reply::kServerChallenge},
                     &TCustomSmtpClient::AnswerCramMd5);
    else
        StartCommand(smtpAuth, "AUTH CRAM-SHA1", {reply::kServerChallenge},
                     &TCustomSmtpClient::AnswerCramSha1);
}

void TCustomSmtpClient::AnswerCramMd5() {
    if (FResultCode != 0) {
        if (AutoSelecting() && FResultCode == reply::kParameterNotImplemented) {
            SetStateQuietly(smtpInternalReady);
            StartAuthLogin();
            return;
        }
        if (AutoSelecting()) FErrorMessage = kTextUndetermined;
        ReportRequestDone(FResultCode);
        return;
    }
    AnswerCram(smtpAuthCramMD5);
}

// A refusal of CRAM-SHA1 ends the request as it is: there is no weaker fallback here.
void TCustomSmtpClient::AnswerCramSha1() {
    if (FResultCode != 0) {
        ReportRequestDone(FResultCode);
        return;
    }
    AnswerCram(smtpAuthCramSha1);
}

void TCustomSmtpClient::AnswerCram(TSmtpAuthType mechanism) {
    const bool md5 = mechanism == smtpAuthCramMD5;
    if (FReplyLine.size() <= kChallengeStart) {
        FailRequest((md5 ? kTextMalformedMd5 : kTextMalformedSha1) + FLastResponse);
        return;
    }
    // The decoder only ever looks at the bytes of the reply line, valid Base64 or not.
    const QByteArray challenge = Base64DecodeText(FReplyLine.mid(kChallengeStart));
    const QByteArray key = Password.toLatin1();
    const QByteArray digest = md5 ? HmacMd5(key, challenge) : HmacSha1(key, challenge);
    const QByteArray response = Username.toLatin1() + ' ' + DigestToHex(digest);
    SetStateQuietly(smtpInternalReady);
    StartCommand(smtpAuth, Base64EncodeText(response), {reply::kAuthenticationSucceeded}, nullptr);
}

}  // namespace smtp
