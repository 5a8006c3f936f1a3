// Managing remote files and directories (RFC 959 section 4.1.3): MKD, RMD, DELE, the
// rename pair RNFR and RNTO, PWD and CDUP, and any command the caller writes itself
// (QUOTE). PWD, MKD and CDUP answer with the directory in quotes (RFC 959 appendix II),
// which ExtractReplyData puts into PathResult.

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

void TCustomFtpCli::MkdAsync() {
    if (!CheckReady()) return;
    FCurrentStep = stepMkd;
    StartCommand(ftpMkdAsync, QStringLiteral("MKD ") + FHostFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::RmdAsync() {
    if (!CheckReady()) return;
    FCurrentStep = stepRmd;
    StartCommand(ftpRmdAsync, QStringLiteral("RMD ") + FHostFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::DeleAsync() {
    if (!CheckReady()) return;
    FCurrentStep = stepDele;
    StartCommand(ftpDeleAsync, QStringLiteral("DELE ") + FHostFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::RenFromAsync() {
    if (!CheckReady()) return;
    FCurrentStep = stepRenFrom;
    StartCommand(ftpRenFromAsync, QStringLiteral("RNFR ") + FHostFileName, nullptr,
                 {reply::kFileActionPending});
}

void TCustomFtpCli::RenToAsync() {
    if (!CheckReady()) return;
    // The new name is LocalFileName: the rename has two names and the component one
    // remote name field.
    FCurrentStep = stepRenTo;
    StartCommand(ftpRenToAsync, QStringLiteral("RNTO ") + FLocalFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::PwdAsync() {
    if (!CheckReady()) return;
    FCurrentStep = stepPwd;
    StartCommand(ftpPwdAsync, QStringLiteral("PWD"), nullptr,
                 {reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::CDupAsync() {
    if (!CheckReady()) return;
    FCurrentStep = stepCDup;
    StartCommand(ftpCDupAsync, QStringLiteral("CDUP"), nullptr,
                 {reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::QuoteAsync() {
    if (!CheckReady()) return;
    // The caller's own command, sent as written (StartCommand still refuses a line break
    // in it); every reply below 500 counts as success, the reply itself is the result.
    FCurrentStep = stepQuote;
    StartCommand(ftpQuoteAsync, FLocalFileName, nullptr, {platform::kAnyBelowPermanentNegative});
}

}  // namespace ftp
