// The steps of the FTP client as one table: for each step the request it reports as a
// single command, its trace name, the member that runs it, its place in the general
// order of a sequence, what reads its reply (and, where the step's mode decides them, the
// codes that reply may carry), and whether it belongs to a transfer.
// Everything that asks "which step is this" (RunStep, HighLevelAsync's order, the result
// fields, the trace, the end of a transfer request) reads this table, so a new command
// is one row here and the one function that sends it.

#include <array>

#include "ftp/ftp_client.h"

namespace ftp {

using Cli = TCustomFtpCli;

// Rows in enumeration order (checked below). order 0: the step is not taken by the
// general rule, HighLevelAsync places it itself (the login, TLS) or no sequence has it.
constexpr std::array<Cli::TStepRow, kFtpStepCount> Cli::kStepTable = {{
    {.step = stepNone, .request = ftpNone, .name = "stepNone"},
    {.step = stepOpen, .request = ftpOpenAsync, .name = "stepOpen", .run = &Cli::OpenAsync},
    {.step = stepUser, .request = ftpUserAsync, .name = "stepUser", .run = &Cli::UserAsync},
    {.step = stepPass, .request = ftpPassAsync, .name = "stepPass", .run = &Cli::PassAsync},
    {.step = stepCwd,
     .request = ftpCwdAsync,
     .name = "stepCwd",
     .run = &Cli::CwdAsync,
     .readReply = &Cli::ReadPathReply},
    {.step = stepSize,
     .request = ftpSizeAsync,
     .name = "stepSize",
     .run = &Cli::SizeAsync,
     .order = 15,
     .readReply = &Cli::ReadSizeReply},
    {.step = stepMkd,
     .request = ftpMkdAsync,
     .name = "stepMkd",
     .run = &Cli::MkdAsync,
     .order = 11,
     .readReply = &Cli::ReadPathReply},
    {.step = stepRmd,
     .request = ftpRmdAsync,
     .name = "stepRmd",
     .run = &Cli::RmdAsync,
     .order = 12},
    {.step = stepRenFrom,
     .request = ftpRenFromAsync,
     .name = "stepRenFrom",
     .run = &Cli::RenFromAsync,
     .order = 13},
    {.step = stepRenTo,
     .request = ftpRenToAsync,
     .name = "stepRenTo",
     .run = &Cli::RenToAsync,
     .order = 14},
    {.step = stepGet,
     .request = ftpGetAsync,
     .name = "stepGet",
     .run = &Cli::RetrStep,
     .order = 5,
     .transfer = true},
    {.step = stepDir,
     .request = ftpDirAsync,
     .name = "stepDir",
     .run = &Cli::ListStep,
     .order = 8,
     .transfer = true},
    {.step = stepQuit,
     .request = ftpQuitAsync,
     .name = "stepQuit",
     .run = &Cli::QuitAsync,
     .order = 20},
    {.step = stepSyst,
     .request = ftpSystAsync,
     .name = "stepSyst",
     .run = &Cli::SystAsync,
     .order = 10},
    {.step = stepDele,
     .request = ftpDeleAsync,
     .name = "stepDele",
     .run = &Cli::DeleAsync,
     .order = 16},
    {.step = stepPwd,
     .request = ftpPwdAsync,
     .name = "stepPwd",
     .run = &Cli::PwdAsync,
     .order = 17,
     .readReply = &Cli::ReadPathReply},
    {.step = stepQuote,
     .request = ftpQuoteAsync,
     .name = "stepQuote",
     .run = &Cli::QuoteAsync,
     .order = 19},
    {.step = stepPut,
     .request = ftpPutAsync,
     .name = "stepPut",
     .run = &Cli::StorStep,
     .order = 6,
     .transfer = true},
    {.step = stepTypeSet,
     .request = ftpTypeSetAsync,
     .name = "stepTypeSet",
     .run = &Cli::TypeSetAsync,
     .order = 2},
    {.step = stepRest,
     .request = ftpRestAsync,
     .name = "stepRest",
     .run = &Cli::RestAsync,
     .order = 4},
    {.step = stepCDup,
     .request = ftpCDupAsync,
     .name = "stepCDup",
     .run = &Cli::CDupAsync,
     .order = 1,
     .readReply = &Cli::ReadPathReply},
    {.step = stepLs,
     .request = ftpLsAsync,
     .name = "stepLs",
     .run = &Cli::NlstStep,
     .order = 9,
     .transfer = true},
    {.step = stepAppend,
     .request = ftpAppendAsync,
     .name = "stepAppend",
     .run = &Cli::AppeStep,
     .order = 7,
     .transfer = true},
    {.step = stepPort,
     .request = ftpPortAsync,
     .name = "stepPort",
     .run = &Cli::PortAsync,
     .order = 3,
     .readReply = &Cli::ReadPassiveReply,
     .accepts = &Cli::PortReplyCodes,
     .transfer = true},
    {.step = stepAbortXfer,
     .request = ftpAbortXferAsync,
     .name = "stepAbortXfer",
     .run = &Cli::AbortXferAsync,
     .order = 18},
    {.step = stepMlsd,
     .request = ftpMlsdAsync,
     .name = "stepMlsd",
     .run = &Cli::MlsdStep,
     .order = 21,
     .transfer = true},
    {.step = stepFeat,
     .request = ftpFeatAsync,
     .name = "stepFeat",
     .run = &Cli::FeatAsync,
     .readLine = &Cli::ReadFeatLine},
    {.step = stepMlst,
     .request = ftpMlstAsync,
     .name = "stepMlst",
     .run = &Cli::MlstAsync,
     .readLine = &Cli::ReadMlstLine},
    {.step = stepMdtm,
     .request = ftpMdtmAsync,
     .name = "stepMdtm",
     .run = &Cli::MdtmAsync,
     .readReply = &Cli::ReadMdtmReply},
    {.step = stepMdtmyy, .request = ftpMdtmyyAsync, .name = "stepMdtmyy", .run = &Cli::MdtmYYAsync},
    {.step = stepAuth, .request = ftpAuthAsync, .name = "stepAuth", .run = &Cli::AuthStep},
    {.step = stepMfmt, .request = ftpMfmtAsync, .name = "stepMfmt", .run = &Cli::MfmtAsync},
    {.step = stepMd5,
     .request = ftpMd5Async,
     .name = "stepMd5",
     .run = &Cli::Md5Async,
     .readReply = &Cli::ReadMd5Reply},
    {.step = stepAcct, .request = ftpAccountAsync, .name = "stepAcct", .run = &Cli::AccountAsync},
    {.step = stepProt, .request = ftpProtAsync, .name = "stepProt", .run = &Cli::ProtAsync},
    {.step = stepPbsz, .request = ftpPbszAsync, .name = "stepPbsz", .run = &Cli::PbszAsync},
    {.step = stepModeZ,
     .request = ftpModeZAsync,
     .name = "stepModeZ",
     .run = &Cli::ModeZAsync,
     .order = 22,
     .readReply = &Cli::ReadModeReply},
    {.step = stepOpts,
     .request = ftpOptsAsync,
     .name = "stepOpts",
     .run = &Cli::OptsAsync,
     .order = 23},
    {.step = stepCcc, .request = ftpCccAsync, .name = "stepCcc", .run = &Cli::CccAsync},
}};

const Cli::TStepRow& TCustomFtpCli::StepRow(TFtpStep step) {
    const auto i = static_cast<std::size_t>(step);
    return i < kStepTable.size() ? kStepTable[i] : kStepTable[stepNone];
}

const char* TCustomFtpCli::StepName(TFtpStep step) {
    const auto i = static_cast<std::size_t>(step);
    return i < kStepTable.size() ? kStepTable[i].name : "?";
}

TFtpStep TCustomFtpCli::NextOrderedStep() const {
    static_assert(
        [] {
            for (std::size_t i = 0; i < kFtpStepCount; ++i)
                if (static_cast<std::size_t>(kStepTable[i].step) != i) return false;
            return true;
        }(),
        "one row per step, in the order of TFtpStep");
    static constexpr std::size_t kOrderedCount = [] {
        std::size_t n = 0;
        for (const TStepRow& row : kStepTable)
            if (row.order > 0) ++n;
        return n;
    }();
    static_assert(
        [] {
            for (std::size_t place = 1; place <= kOrderedCount; ++place) {
                int holders = 0;
                for (const TStepRow& row : kStepTable)
                    if (row.order == static_cast<int>(place)) ++holders;
                if (holders != 1) return false;
            }
            return true;
        }(),
        "the general order has no gap and no place twice");
    // The steps of the general rule, in the order they are taken.
    static constexpr std::array<TFtpStep, kOrderedCount> kOrderedSteps = [] {
        std::array<TFtpStep, kOrderedCount> out{};
        for (const TStepRow& row : kStepTable)
            if (row.order > 0) out[static_cast<std::size_t>(row.order - 1)] = row.step;
        return out;
    }();
    return FirstPendingStep(kOrderedSteps);
}

bool TCustomFtpCli::RequestMovesData() const {
    for (const auto& row : kStepTable)
        if (row.transfer && FRequestSteps.contains(row.step)) return true;
    return false;
}

bool TCustomFtpCli::BeginStep(TFtpStep step) {
    if (!CheckReady()) return false;
    FCurrentStep = step;
    if (!FInSequence) FRequestSteps = TFtpStepSet{step};
    return true;
}

void TCustomFtpCli::RunStep(TFtpStep step) {
    if (const TFtpNextProc run = StepRow(step).run) {
        (this->*run)();
        return;
    }
    // stepNone, or a value outside the enumeration: there is nothing to run, and a
    // sequence left waiting for it would never end.
    RefuseUsage(QStringLiteral("Program error: no operation for step ") +
                QString::number(static_cast<int>(step)));
}

void TCustomFtpCli::StartRowCommand(TFtpStep step, const QString& cmd) {
    const TFtpCodesProc accepts = StepRow(step).accepts;
    StartCommand(step, cmd, nullptr, accepts ? (this->*accepts)() : std::initializer_list<int>{});
}

void TCustomFtpCli::ExtractReplyData() {
    if (FResultCode != 0) return;
    if (const TFtpNextProc read = StepRow(FCurrentStep).readReply) (this->*read)();
}

void TCustomFtpCli::CollectFeatAndMlstLines() {
    if (FSessionState != fssAwaitingReply) return;
    if (const TFtpNextProc read = StepRow(FCurrentStep).readLine) (this->*read)();
}

const char* toString(TFtpStep v) {
    return TCustomFtpCli::StepName(v);
}

}  // namespace ftp
