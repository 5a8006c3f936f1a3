// Managing remote files and directories (RFC 959 section 4.1.3): MKD, RMD, DELE, the
// rename pair RNFR and RNTO, PWD and CDUP, and any command the caller writes itself
// (QUOTE). PWD, MKD and CDUP answer with the directory in quotes (RFC 959 appendix II),
// which ExtractReplyData puts into PathResult.

#include "ftp/ftp_client.h"

namespace ftp {

namespace {

constexpr int kCodeOk = 200;
constexpr int kCodeFileActionOk = 250;
constexpr int kCodePathCreated = 257;
constexpr int kCodePendingInfo = 350;  // RNFR accepted, awaiting RNTO
constexpr int kAnyBelow500 = 0;        // a list of the single code 0 is the empty list

}  // namespace

void TCustomFtpCli::MkdAsync() {
    FCurrentStep = stepMkd;
    StartCommand(ftpMkdAsync, QStringLiteral("MKD ") + FHostFileName, nullptr,
                 {kCodeOk, kCodeFileActionOk, kCodePathCreated});
}

void TCustomFtpCli::RmdAsync() {
    FCurrentStep = stepRmd;
    StartCommand(ftpRmdAsync, QStringLiteral("RMD ") + FHostFileName, nullptr,
                 {kCodeOk, kCodeFileActionOk, kCodePathCreated});
}

void TCustomFtpCli::DeleAsync() {
    FCurrentStep = stepDele;
    StartCommand(ftpDeleAsync, QStringLiteral("DELE ") + FHostFileName, nullptr,
                 {kCodeOk, kCodeFileActionOk, kCodePathCreated});
}

void TCustomFtpCli::RenFromAsync() {
    FCurrentStep = stepRenFrom;
    StartCommand(ftpRenFromAsync, QStringLiteral("RNFR ") + FHostFileName, nullptr,
                 {kCodePendingInfo});
}

void TCustomFtpCli::RenToAsync() {
    // The new name is LocalFileName: the rename has two names and the component one
    // remote name field.
    FCurrentStep = stepRenTo;
    StartCommand(ftpRenToAsync, QStringLiteral("RNTO ") + FLocalFileName, nullptr,
                 {kCodeOk, kCodeFileActionOk, kCodePathCreated});
}

void TCustomFtpCli::PwdAsync() {
    FCurrentStep = stepPwd;
    StartCommand(ftpPwdAsync, QStringLiteral("PWD"), nullptr,
                 {kCodeFileActionOk, kCodePathCreated});
}

void TCustomFtpCli::CDupAsync() {
    FCurrentStep = stepCDup;
    StartCommand(ftpCDupAsync, QStringLiteral("CDUP"), nullptr,
                 {kCodeFileActionOk, kCodePathCreated});
}

void TCustomFtpCli::QuoteAsync() {
    // The caller's own command, sent as written (StartCommand still refuses a line break
    // in it); every reply below 500 counts as success, the reply itself is the result.
    FCurrentStep = stepQuote;
    StartCommand(ftpQuoteAsync, FLocalFileName, nullptr, {kAnyBelow500});
}

}  // namespace ftp
