// The single commands of the login and the batch (RFC 959): USER, PASS, ACCT, CWD, TYPE,
// SYST, QUIT and ABOR. Each records its step, checks what it needs, and goes out through
// StartCommand with the reply codes that count as success for it.

#include "ftp/ftp_client.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

// The proxy's default port needs no mention in USER user@host.
bool isDefaultFtpPort(const QString& port) {
    return port.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0 ||
           port == QLatin1String("21");
}

}  // namespace

void TCustomFtpCli::UserAsync() {
    if (FUserName.isEmpty()) {
        RefuseUsageAtStart(QStringLiteral("UserName empty"));
        return;
    }
    QString cmd = QStringLiteral("USER ") + FUserName;
    if (FConnectionType == ftpProxy) {
        // An FTP proxy learns the real server from the user name.
        cmd += QLatin1Char('@') + FHostName;
        if (!isDefaultFtpPort(FPort)) cmd += QLatin1Char(':') + FPort;
    }
    // 332: the server wants an account, not a password (the sequence sends ACCT next).
    StartCommand(stepUser, cmd, nullptr,
                 {reply::kNeedPassword, reply::kUserLoggedIn, reply::kNeedAccount});
}

void TCustomFtpCli::PassAsync() {
    if (FPassWord.isEmpty()) {
        RefuseUsageAtStart(QStringLiteral("Password empty"));
        return;
    }
    // 202: the password was superfluous at this site, and the login is complete.
    StartCommand(stepPass, QStringLiteral("PASS ") + FPassWord, nullptr,
                 {reply::kUserLoggedIn, reply::kCommandSuperfluous, reply::kNeedAccount});
}

void TCustomFtpCli::AccountAsync() {
    if (FAccount.isEmpty()) {
        RefuseUsageAtStart(QStringLiteral("Account empty!"));
        return;
    }
    StartCommand(stepAcct, QStringLiteral("ACCT ") + FAccount, nullptr,
                 {reply::kUserLoggedIn, reply::kCommandSuperfluous});
}

void TCustomFtpCli::CwdAsync() {
    if (FHostDirName.isEmpty()) {
        RefuseUsageAtStart(QStringLiteral("HostDirName empty"));
        return;
    }
    StartCommand(stepCwd, QStringLiteral("CWD ") + FHostDirName, nullptr,
                 {reply::kCommandOkay, reply::kFileActionOkay, reply::kPathnameCreated});
}

void TCustomFtpCli::TypeSetAsync() {
    StartCommand(stepTypeSet, QStringLiteral("TYPE ") + QLatin1Char(FTransferType), nullptr,
                 {reply::kCommandOkay});
}

void TCustomFtpCli::SetBinaryTypeAsync() {
    SetBinary(true);
    TypeSetAsync();
}

void TCustomFtpCli::SetAsciiTypeAsync() {
    SetBinary(false);
    TypeSetAsync();
}

void TCustomFtpCli::SystAsync() {
    StartCommand(stepSyst, QStringLiteral("SYST"), nullptr, {reply::kSystemType});
}

void TCustomFtpCli::QuitAsync() {
    // A transfer cut off here ends with QUIT's close (or its own), and not as a success.
    if (CutOffTransfer(QStringLiteral("the session was ended before the data connection closed")))
        FRequestCutShort = true;
    CloseLocalFile();
    // The request ends when the connection has closed, not with the reply.
    StartCommand(stepQuit, QStringLiteral("QUIT"), &TCustomFtpCli::QuitContinuation,
                 {reply::kServiceClosing});
}

void TCustomFtpCli::QuitContinuation() {
    FCommandSocket->Close();
}

void TCustomFtpCli::AbortXferAsync() {
    // During a transfer, or while a command awaits its reply, the ABOR ends that request,
    // and the replies it is still owed come first.
    if (TransferRunning() || CommandAwaitingReply()) {
        AbortRunningTransfer();
        return;
    }
    StartCommand(stepAbortXfer, QStringLiteral("ABOR"), nullptr,
                 {platform::kAnyBelowPermanentNegative});
}

}  // namespace ftp
