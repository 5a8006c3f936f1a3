#include "ftp/ftp_types.h"

#include <array>

#include "platform/async_socket.h"
#include "platform/buffered_file_stream.h"

namespace ftp {

namespace {

// N is deduced from the table, so the bound follows its declared size. E is deduced separately: a
// table paired with the wrong enumeration would still compile, and the pairing is kept right only
// by the toString overloads below.
template <std::size_t N, typename E>
const char* nameOf(const std::array<const char*, N>& names, E v) {
    // A negative value becomes a huge unsigned number here, so the single upper bound test also
    // catches it and "?" is returned.
    const auto i = static_cast<std::size_t>(v);
    return i < N ? names[i] : "?";
}

// The array length comes from the enumeration's count, not from the number of names written. Too
// many names fail to compile, but too few leave null pointers at the end, which the lookup would
// return instead of "?". Raise the count and add the name together.
constexpr std::array<const char*, kFtpOptionCount> kOptionNames = {
    "ftpAcceptLF", "ftpNoAutoResumeAt", "ftpWaitUsingSleep", "ftpBandwidthControl"};

// The length is written out here, as for the connection types, TLS modes, transfer modes and
// buffer roles. An enumerator added without a longer table has an index past the end and prints as
// "?".
constexpr std::array<const char*, 5> kShareModeNames = {"ftpShareCompat", "ftpShareExclusive",
                                                        "ftpShareDenyWrite", "ftpShareDenyRead",
                                                        "ftpShareDenyNone"};

constexpr std::array<const char*, 5> kConnectionTypeNames = {"ftpDirect", "ftpProxy", "ftpSocks4",
                                                             "ftpSocks4A", "ftpSocks5"};
constexpr std::array<const char*, 3> kTlsModeNames = {"ftpTlsNone", "ftpTlsExplicit",
                                                      "ftpTlsImplicit"};

constexpr std::array<const char*, kFtpRequestCount> kRequestNames = {"ftpNone",
                                                                     "ftpOpenAsync",
                                                                     "ftpUserAsync",
                                                                     "ftpPassAsync",
                                                                     "ftpCwdAsync",
                                                                     "ftpConnectAsync",
                                                                     "ftpReceiveAsync",
                                                                     "ftpDirAsync",
                                                                     "ftpLsAsync",
                                                                     "ftpPortAsync",
                                                                     "ftpGetAsync",
                                                                     "ftpDirectoryAsync",
                                                                     "ftpListAsync",
                                                                     "ftpSystemAsync",
                                                                     "ftpSystAsync",
                                                                     "ftpQuitAsync",
                                                                     "ftpAbortXferAsync",
                                                                     "ftpSizeAsync",
                                                                     "ftpPutAsync",
                                                                     "ftpAppendAsync",
                                                                     "ftpFileSizeAsync",
                                                                     "ftpRqAbort",
                                                                     "ftpMkdAsync",
                                                                     "ftpRmdAsync",
                                                                     "ftpRenameAsync",
                                                                     "ftpDeleAsync",
                                                                     "ftpRenAsync",
                                                                     "ftpRenToAsync",
                                                                     "ftpRenFromAsync",
                                                                     "ftpDeleteAsync",
                                                                     "ftpMkdirAsync",
                                                                     "ftpRmdirAsync",
                                                                     "ftpPwdAsync",
                                                                     "ftpQuoteAsync",
                                                                     "ftpCDupAsync",
                                                                     "ftpDoQuoteAsync",
                                                                     "ftpTransmitAsync",
                                                                     "ftpTypeSetAsync",
                                                                     "ftpRestAsync",
                                                                     "ftpRestGetAsync",
                                                                     "ftpRestartGetAsync",
                                                                     "ftpRestPutAsync",
                                                                     "ftpRestartPutAsync",
                                                                     "ftpMlsdAsync",
                                                                     "ftpFeatAsync",
                                                                     "ftpMlstAsync",
                                                                     "ftpMdtmAsync",
                                                                     "ftpMdtmyyAsync",
                                                                     "ftpAuthAsync",
                                                                     "ftpMfmtAsync",
                                                                     "ftpMd5Async",
                                                                     "ftpAccountAsync",
                                                                     "ftpProtAsync",
                                                                     "ftpPbszAsync",
                                                                     "ftpModeZAsync",
                                                                     "ftpOptsAsync",
                                                                     "ftpCccAsync"};
static_assert(ftpCccAsync == kFtpRequestCount - 1);
// A request appended without its name would leave the last entry empty: refused here
// rather than traced as "?".
static_assert(
    [] {
        for (const char* name : kRequestNames)
            if (name == nullptr) return false;
        return true;
    }(),
    "every request has its trace name");

// Indexes run along the rows, three to a row: fssDisconnected is 0, fssResolving 3 and
// fssAwaitingGreeting 6.
constexpr std::array<const char*, kFtpSessionStateCount> kStateNames = {
    "fssDisconnected",     "fssReady",         "fssStepReady",
    "fssResolving",        "fssGreeted",       "fssAborting",
    "fssAwaitingGreeting", "fssAwaitingReply", "fssPassiveReady"};
static_assert(fssPassiveReady == kFtpSessionStateCount - 1);

constexpr std::array<const char*, 2> kTransferModeNames = {"tmStream", "tmDeflate"};

// Five names to a row, so featMfmt is 5 and featPbsz 13. The assertion below ties that last value
// to the count.
constexpr std::array<const char*, kFtpFeatureCount> kFeatureNames = {
    "featSize",  "featRestStream", "featMdtmYY",  "featMdtm",    "featMlst",
    "featMfmt",  "featMd5",        "featAuthSsl", "featAuthTls", "featProtP",
    "featProtC", "featModeZ",      "featCcc",     "featPbsz"};
static_assert(featPbsz == kFtpFeatureCount - 1);

constexpr std::array<const char*, 3> kZBufferRoleNames = {"zbrNone", "zbrDownload", "zbrUpload"};

}  // namespace

const char* toString(TFtpOption v) {
    return nameOf(kOptionNames, v);
}
const char* toString(TFtpShareMode v) {
    return nameOf(kShareModeNames, v);
}
const char* toString(TFtpConnectionType v) {
    return nameOf(kConnectionTypeNames, v);
}
const char* toString(TFtpTlsMode v) {
    return nameOf(kTlsModeNames, v);
}
const char* toString(TFtpRequest v) {
    return nameOf(kRequestNames, v);
}
const char* toString(TFtpSessionState v) {
    return nameOf(kStateNames, v);
}
const char* toString(TFtpTransferMode v) {
    return nameOf(kTransferModeNames, v);
}
const char* toString(TFtpFeature v) {
    return nameOf(kFeatureNames, v);
}
const char* toString(TZBufferRole v) {
    return nameOf(kZBufferRoleNames, v);
}

// The first match wins, and a derived class also matches its base, so a more specific class must
// be tested before a class it derives from. The pointer form of dynamic_cast gives null on a
// mismatch instead of throwing. Pass the exception as caught by reference: a copy made as
// std::exception has lost its real type and ends as "Exception".
const char* exceptionClassName(const std::exception& e) {
    if (dynamic_cast<const platform::ESocketException*>(&e)) return "ESocketException";
    if (dynamic_cast<const platform::EFOpenError*>(&e)) return "EFOpenError";
    if (dynamic_cast<const FtpException*>(&e)) return "FtpException";
    // The standard class is reported under a different name: the std::invalid_argument that
    // std::stoi throws for "abc" gives "EConvertError", while its std::out_of_range for too large
    // a number falls through to "Exception".
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "EConvertError";
    return "Exception";
}

}  // namespace ftp
