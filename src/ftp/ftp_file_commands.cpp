// Managing remote files and directories (RFC 959 section 4.1.3): MKD, RMD, DELE, the
// rename pair RNFR and RNTO, PWD and CDUP, and any command the caller writes itself
// (QUOTE). PWD, MKD and CDUP answer with the directory in quotes (RFC 959 appendix II),
// which ExtractReplyData puts into PathResult.

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

void TCustomFtpCli::MkdAsync() {
    StartCommand(stepMkd, QStringLiteral("MKD ") + FHostFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::RmdAsync() {
    StartCommand(stepRmd, QStringLiteral("RMD ") + FHostFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::DeleAsync() {
    StartCommand(stepDele, QStringLiteral("DELE ") + FHostFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::RenFromAsync() {
    StartCommand(stepRenFrom, QStringLiteral("RNFR ") + FHostFileName, nullptr,
                 {reply::kFileActionPending});
}

void TCustomFtpCli::RenToAsync() {
    // The new name is LocalFileName: the rename has two names and the component one
    // remote name field.
    StartCommand(stepRenTo, QStringLiteral("RNTO ") + FLocalFileName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::PwdAsync() {
    StartCommand(stepPwd, QStringLiteral("PWD"), nullptr,
                 {reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::CDupAsync() {
    StartCommand(stepCDup, QStringLiteral("CDUP"), nullptr,
                 {reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::QuoteAsync() {
    // The caller's own command, sent as written (StartCommand still refuses a line break
    // in it); every reply below 500 counts as success, the reply itself is the result.
    StartCommand(stepQuote, FLocalFileName, nullptr, {platform::kAnyBelowPermanentNegative});
}

}  // namespace ftp
