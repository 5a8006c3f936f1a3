// Questions about a remote file and about the server, and the setting of a file's time:
// SIZE, MDTM and MLST (RFC 3659), MDTM with a time and MFMT (the draft that RFC 3659's
// MDTM grew into), MD5 (a common extension), and FEAT (RFC 2389). Their answers fill the
// result fields through ExtractReplyData and, for FEAT and MLST, the line collection.

#include "ftp/ftp_client.h"
#include "ftp/ftp_mdtm_time.h"
#include "ftp/ftp_reply_codes.h"

namespace ftp {

namespace {

// A date-time below this (1900-01-09) is taken for no time at all.
constexpr TDateTime kEarliestFileTime = 10;

}  // namespace

void TCustomFtpCli::SizeAsync() {
    if (!BeginStep(stepSize)) return;
    FRemoteSize = 0;
    StartCommand(stepSize, QStringLiteral("SIZE ") + FHostFileName, nullptr, {reply::kFileStatus});
}

void TCustomFtpCli::MdtmAsync() {
    StartCommand(stepMdtm, QStringLiteral("MDTM ") + FHostFileName, nullptr, {reply::kFileStatus});
}

void TCustomFtpCli::MdtmYYAsync() {
    if (FRemoteFileTime < kEarliestFileTime) {
        RefuseUsageAtStart(QStringLiteral("Modification date empty"));
        return;
    }
    // The time is UTC: "+0" says so to servers that read a zone offset after it.
    StartCommand(stepMdtmyy,
                 QStringLiteral("MDTM ") + dateTimeToMdtm(FRemoteFileTime) + QStringLiteral("+0 ") +
                     FHostFileName,
                 nullptr, {reply::kFileStatus, reply::kFileTimeSet});
}

void TCustomFtpCli::MfmtAsync() {
    if (FRemoteFileTime < kEarliestFileTime) {
        RefuseUsageAtStart(QStringLiteral("Modification date empty"));
        return;
    }
    StartCommand(stepMfmt,
                 QStringLiteral("MFMT ") + dateTimeToMdtm(FRemoteFileTime) + QLatin1Char(' ') +
                     FHostFileName,
                 nullptr, {reply::kFileStatus});
}

void TCustomFtpCli::MlstAsync() {
    if (!BeginStep(stepMlst)) return;
    FMlstFacts.clear();
    StartCommand(stepMlst, QStringLiteral("MLST ") + FHostFileName, nullptr,
                 {reply::kFileActionOkay});
}

void TCustomFtpCli::FeatAsync() {
    // ServerFeatures is not emptied: what every FEAT of this connection announced counts.
    StartCommand(stepFeat, QStringLiteral("FEAT"), nullptr, {reply::kSystemStatus});
}

void TCustomFtpCli::Md5Async() {
    StartCommand(stepMd5, QStringLiteral("MD5 ") + FHostFileName, nullptr, {reply::kMd5Checksum});
}

}  // namespace ftp
