// The FTP client's data model and request life cycle, without a server: initial values,
// setters with their refusals, share modes, connection types, usage errors, the posted
// request report, the trace.

#include <gtest/gtest.h>

#include "recording_ftp_client.h"

using namespace ftp;
using ftptest::RecordingFtpCli;

namespace {

// Reads the protected-looking F fields beside the public getters, since several defaults have both
// a stored and a shown form: the type character 'I' reads as Binary() true, and the flag word
// 0x0010 reads as ftpShareExclusive. The requested and the active transfer mode are separate
// fields and start out different, deflate wanted and stream in use.
TEST(FtpComponent, StartsWithTheDocumentedSettings) {
    RecordingFtpCli cli;
    EXPECT_EQ(cli.HostName(), QString());
    EXPECT_EQ(cli.Port(), "ftp");
    EXPECT_EQ(cli.DataPortRangeStart(), 0u);
    EXPECT_EQ(cli.DataPortRangeEnd(), 0u);
    EXPECT_EQ(cli.LocalAddr(), "0.0.0.0");
    EXPECT_EQ(cli.UserName(), QString());
    EXPECT_EQ(cli.PassWord(), QString());
    EXPECT_FALSE(cli.DisplayFileFlag());
    EXPECT_TRUE(cli.Binary());
    EXPECT_EQ(cli.FTransferType, 'I');
    EXPECT_EQ(cli.ShareMode(), ftpShareExclusive);
    EXPECT_EQ(cli.FShareFlags, 0x0010u);
    EXPECT_EQ(cli.Options(), TFtpOptions{ftpAcceptLF});
    EXPECT_EQ(cli.ConnectionType(), ftpDirect);
    EXPECT_EQ(cli.BandwidthLimit(), 10000);
    EXPECT_EQ(cli.BandwidthSampling(), 1000);
    EXPECT_FALSE(cli.PassiveMode());
    EXPECT_EQ(cli.ProxyPort(), "ftp");
    EXPECT_EQ(cli.ErrorMessage(), QString());
    EXPECT_EQ(cli.FRequestedMode, tmDeflate);
    EXPECT_EQ(cli.FActiveMode, tmStream);
    EXPECT_EQ(cli.FOptsArgument, "MODE Z LEVEL 8");
    EXPECT_EQ(cli.FDrainTimeout, 5);
    EXPECT_EQ(cli.ResumeAt(), 0);
    // The constructor sets fssReady without telling anyone.
    EXPECT_EQ(cli.State(), fssReady);
    EXPECT_TRUE(cli.states.isEmpty());
}

// Ordinals travel through OnRequestDone and traces; their order is fixed.
static_assert(ftpOpenAsync == 1);
// Each assert pins one ordinal. An enumerator added or removed ahead of it shifts the value and
// stops the build, but two names swapped between neighbouring pins, say between 5 and 18, would
// still compile.
static_assert(ftpConnectAsync == 5);
static_assert(ftpPutAsync == 18);
static_assert(ftpFileSizeAsync == 20);
static_assert(ftpRqAbort == 21);
static_assert(ftpAccountAsync == 51);
static_assert(ftpCccAsync == 56);
static_assert(stepPort == 23);
static_assert(stepAcct == 33);
static_assert(stepCcc == 38);
static_assert(fssAwaitingReply == 7);
static_assert(fssPassiveReady == 8);
static_assert(featPbsz == 13);

TEST(FtpComponent, EnumerationNames) {
    EXPECT_STREQ(toString(ftpMdtmyyAsync), "ftpMdtmyyAsync");
    EXPECT_STREQ(toString(fssAwaitingGreeting), "fssAwaitingGreeting");
    EXPECT_STREQ(toString(stepAbortXfer), "stepAbortXfer");
    EXPECT_STREQ(toString(ftpSocks4A), "ftpSocks4A");
    EXPECT_STREQ(toString(ftpShareDenyNone), "ftpShareDenyNone");
    EXPECT_STREQ(toString(ftpBandwidthControl), "ftpBandwidthControl");
    EXPECT_STREQ(toString(tmDeflate), "tmDeflate");
    EXPECT_STREQ(toString(featAuthTls), "featAuthTls");
    EXPECT_STREQ(toString(zbrUpload), "zbrUpload");
    // Every ordinal has its own name, so no table entry is missing or doubled.
    QSet<QString> names;
    // The cast from a plain index works because the enumerators run from 0 without gaps up to the
    // count. A set drops duplicates, so two ordinals sharing a name leave it smaller than the
    // count.
    for (std::size_t i = 0; i < kFtpRequestCount; ++i)
        names.insert(QString::fromLatin1(toString(static_cast<TFtpRequest>(i))));
    EXPECT_EQ(names.size(), static_cast<int>(kFtpRequestCount));
    names.clear();
    for (std::size_t i = 0; i < kFtpStepCount; ++i)
        names.insert(QString::fromLatin1(toString(static_cast<TFtpStep>(i))));
    EXPECT_EQ(names.size(), static_cast<int>(kFtpStepCount));
    // The count itself is the first value past the last enumerator; it must give the placeholder
    // and not read beyond the names.
    EXPECT_STREQ(toString(static_cast<TFtpRequest>(kFtpRequestCount)), "?");
}

// One write to one end of the range. The flag picks the setter, the getter and the property name
// expected in the message, so both ends share a single test body.
struct PortRangeCase {
    bool start;  // DataPortRangeStart, else DataPortRangeEnd
    std::uint32_t value;
    bool accepted;
};

class FtpPortRange : public ::testing::TestWithParam<PortRangeCase> {};

TEST_P(FtpPortRange, RefusesValuesAbove65535AndKeepsTheOldOne) {
    const PortRangeCase c = GetParam();
    RecordingFtpCli cli;
    // A valid 4000 goes in first. A refused value must leave that number behind, which tells a
    // kept setting apart from one reset to the default 0.
    if (c.start)
        cli.SetDataPortRangeStart(4000);
    else
        cli.SetDataPortRangeEnd(4000);
    if (c.start)
        cli.SetDataPortRangeStart(c.value);
    else
        cli.SetDataPortRangeEnd(c.value);
    const std::uint32_t now = c.start ? cli.DataPortRangeStart() : cli.DataPortRangeEnd();
    if (c.accepted) {
        EXPECT_EQ(now, c.value);
        EXPECT_TRUE(cli.errors.isEmpty());
    } else {
        EXPECT_EQ(now, 4000u);
        const QString which = c.start ? "DataPortRangeStart" : "DataPortRangeEnd";
        // Comparing the whole list also shows that the first, valid write reported nothing and the
        // refused one reported exactly once.
        EXPECT_EQ(cli.errors, QStringList{which + " must be in the range 0..65535"});
    }
}

// The values sit on both sides of the limit. 65536 would become 0 if it were cut to 16 bits before
// the check, and 0xFFFFFFFF would pass as -1 in a signed comparison; both must be refused. 0 is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Bounds, FtpPortRange,
    ::testing::Values(PortRangeCase{.start = true, .value = 65535, .accepted = true},
                      PortRangeCase{.start = true, .value = 65536, .accepted = false},
                      PortRangeCase{.start = true, .value = 0xFFFFFFFFu, .accepted = false},
                      PortRangeCase{.start = true, .value = 0, .accepted = true},
                      PortRangeCase{.start = false, .value = 65535, .accepted = true},
                      PortRangeCase{.start = false, .value = 65536, .accepted = false}));

// The same refusal has two ways out: with OnError set the message goes to the handler, and with
// none it is thrown as FtpException. Code that clears OnError must therefore be ready to catch,
// even around a plain setter.
TEST(FtpComponent, PortRangeRefusalRaisesWithoutOnError) {
    RecordingFtpCli cli;
    cli.OnError = nullptr;
    try {
        cli.SetDataPortRangeEnd(70000);
        FAIL() << "no exception";
    } catch (const FtpException& e) {
        EXPECT_EQ(e.message(), "DataPortRangeEnd must be in the range 0..65535");
    }
    // The value is checked before it is stored, so after the exception the range end is still the
    // initial 0.
    EXPECT_EQ(cli.DataPortRangeEnd(), 0u);
}

TEST(FtpComponent, ProxyAndSocksForcePassiveModeUntilDirectAgain) {
    RecordingFtpCli cli;
    cli.SetConnectionType(ftpSocks5);
    EXPECT_TRUE(cli.PassiveMode());
    // This write has no effect while the connection type is not direct: the getter still answers
    // true afterwards.
    cli.SetPassiveMode(false);
    EXPECT_TRUE(cli.PassiveMode());
    cli.SetConnectionType(ftpDirect);
    EXPECT_TRUE(cli.PassiveMode());  // stays as it was ...
    cli.SetPassiveMode(false);       // ... until written
    EXPECT_FALSE(cli.PassiveMode());
    cli.SetConnectionType(ftpProxy);
    EXPECT_TRUE(cli.PassiveMode());
    EXPECT_EQ(cli.ConnectionType(), ftpProxy);
}

TEST(FtpComponent, ConnectionTypeSetsSocksOnBothSockets) {
    struct Case {
        TFtpConnectionType type;
        const char* level;  // nullptr: level untouched
        platform::TSocksAuthentication auth;
    };
    const Case cases[] = {
        {ftpSocks4, "4", platform::socksAuthenticateUsercode},
        {ftpSocks4A, "4A", platform::socksAuthenticateUsercode},
        {ftpSocks5, "5", platform::socksAuthenticateUsercode},
        {ftpProxy, nullptr, platform::socksNoAuthentication},
        {ftpDirect, nullptr, platform::socksNoAuthentication},
    };
    // One client goes through all rows on purpose. The proxy and direct rows come after the SOCKS
    // ones, so they show that the authentication is set back to none and does not linger from
    // ftpSocks5.
    RecordingFtpCli cli;
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.type));
        cli.SetConnectionType(c.type);
        EXPECT_EQ(cli.ConnectionType(), c.type);
        for (auto* s : {cli.FCommandSocket.get(), cli.FTransferSocket.get()}) {
            // Rows without a level make no claim about it. Comparing them with an empty string
            // would be wrong, because the sockets have already been through the SOCKS rows.
            if (c.level) {
                EXPECT_EQ(s->SocksLevel, c.level);
            }
            EXPECT_EQ(s->SocksAuthentication, c.auth);
        }
    }
}

TEST(FtpComponent, SocksSettingsAndLoggerGoToBothSockets) {
    RecordingFtpCli cli;
    platform::TTraceLogger logger;
    cli.SetSocksServer("socks.example");
    cli.SetSocksPort("1080");
    cli.SetSocksUserCode("alice");
    cli.SetSocksPassword("s3cret");
    cli.SetTraceLogger(&logger);
    // The command and the transfer socket each hold their own copy of these settings. A setter
    // that reached only one of them would let logins go through the SOCKS server while data
    // connections did not, or the reverse.
    for (auto* s : {cli.FCommandSocket.get(), cli.FTransferSocket.get()}) {
        EXPECT_EQ(s->SocksServer, "socks.example");
        EXPECT_EQ(s->SocksPort, "1080");
        EXPECT_EQ(s->SocksUsercode, "alice");
        EXPECT_EQ(s->SocksPassword, "s3cret");
        EXPECT_EQ(s->TraceLogger, &logger);
    }
    EXPECT_EQ(cli.SocksServer(), "socks.example");
    EXPECT_EQ(cli.SocksUserCode(), "alice");
    EXPECT_EQ(cli.TraceLogger(), &logger);
}

TEST(FtpComponent, ShareModeIsKeptAsTheFlagWord) {
    const std::pair<TFtpShareMode, unsigned> cases[] = {
        {ftpShareCompat, 0x0000},   {ftpShareExclusive, 0x0010}, {ftpShareDenyWrite, 0x0020},
        {ftpShareDenyRead, 0x0030}, {ftpShareDenyNone, 0x0040},
    };
    RecordingFtpCli cli;
    for (const auto& [mode, word] : cases) {
        cli.SetShareMode(mode);
        EXPECT_EQ(cli.FShareFlags, word) << toString(mode);
        EXPECT_EQ(cli.ShareMode(), mode);
    }
    // No enumerator has the value 9. The word before this call is 0x0040 from the last table row,
    // so 0x0010 shows that an unknown mode is stored as exclusive and not simply ignored.
    cli.SetShareMode(static_cast<TFtpShareMode>(9));
    EXPECT_EQ(cli.FShareFlags, 0x0010u);
    // The opposite direction: the getter works the mode out from the word, and falls back to
    // exclusive for a word it cannot match.
    cli.FShareFlags = 0x0050;  // a word no mode stands for
    EXPECT_EQ(cli.ShareMode(), ftpShareExclusive);
}

TEST(FtpComponent, BinaryIsTheTransferTypeCharacter) {
    RecordingFtpCli cli;
    // The characters are the FTP TYPE codes, 'A' for ASCII and 'I' for image. Binary() is derived
    // from the character, so there is no second flag that could disagree with it.
    cli.SetBinary(false);
    EXPECT_EQ(cli.FTransferType, 'A');
    EXPECT_FALSE(cli.Binary());
    cli.SetBinary(true);
    EXPECT_EQ(cli.FTransferType, 'I');
}

// Secure mode is explicit FTPS (AUTH TLS at the next login); off is plain FTP.
TEST(FtpComponent, SecureModeSwitchesExplicitTls) {
    RecordingFtpCli cli;
    EXPECT_EQ(cli.TlsMode(), ftpTlsNone);
    cli.SetSecureMode(true);
    EXPECT_EQ(cli.TlsMode(), ftpTlsExplicit);
    cli.SetSecureMode(false);
    EXPECT_EQ(cli.TlsMode(), ftpTlsNone);
}

// ---- usage errors ----

TEST(FtpComponent, UsageErrorGoesToOnErrorWithoutAReport) {
    RecordingFtpCli cli;
    // The client is not connected either, yet the message is about the empty directory: the
    // setting is checked before the connection.
    cli.call([&] { cli.CwdAsync(); });  // HostDirName empty
    EXPECT_EQ(cli.errors, QStringList{"HostDirName empty"});
    // Reports are posted to the event loop, so an empty list right after the call would prove
    // nothing. Running events for a while gives a wrongly posted report the time to show up.
    testsupport::runEventsFor(50);
    EXPECT_TRUE(cli.reports.isEmpty());
    EXPECT_EQ(cli.State(), fssReady);
}

TEST(FtpComponent, UsageErrorRaisesFtpExceptionWithoutOnError) {
    RecordingFtpCli cli;
    cli.OnError = nullptr;
    // With the directory filled in, the check for an empty setting passes and the connection check
    // is the one that fails.
    cli.SetHostDirName("/pub");  // not connected now
    try {
        cli.CwdAsync();
        FAIL() << "no exception";
    } catch (const FtpException& e) {
        EXPECT_EQ(e.message(), "FTP component not connected");
    }
    testsupport::runEventsFor(50);
    EXPECT_TRUE(cli.reports.isEmpty());
}

TEST(FtpComponent, CommandsThatNeedASettingAreRefusedBeforeSending) {
    struct Case {
        void (TCustomFtpCli::*op)();
        const char* text;
    };
    const Case cases[] = {
        {&TCustomFtpCli::UserAsync, "UserName empty"},
        {&TCustomFtpCli::PassAsync, "Password empty"},
        {&TCustomFtpCli::AccountAsync, "Account empty!"},
        {&TCustomFtpCli::CwdAsync, "HostDirName empty"},
    };
    for (const Case& c : cases) {
        // A fresh client per row keeps the recorded errors apart; on a shared one the second
        // comparison would see two messages.
        RecordingFtpCli cli;
        (cli.*c.op)();
        EXPECT_EQ(cli.errors, QStringList{c.text});
        EXPECT_TRUE(cli.sentLines().isEmpty());
    }
}

// A CR or LF would end the command early and start another; a zero byte would cut it
// short at the server, with the rest read as something else.
TEST(FtpComponent, CommandThatIsNotOneLineIsRefused) {
    using namespace Qt::Literals::StringLiterals;
    struct Case {
        void (TCustomFtpCli::*op)();
        QString userName;
        QString hostDirName;
        const char* text;
    };
    // Made from a QChar so that the string has length one and holds the zero, where an empty
    // string would test nothing.
    const QString zero(QChar(u'\0'));
    // Each row fills both settings, but only the one its command uses carries the bad character.
    // The CWD rows get this message and not the one about the missing connection, so the text is
    // checked before the connection is.
    const Case cases[] = {
        {&TCustomFtpCli::CwdAsync, u"bob"_s, u"pub\r\nDELE important.dat"_s,
         "Command contains a line break"},
        {&TCustomFtpCli::UserAsync, u"bob\nSITE EXEC x"_s, u"pub"_s,
         "Command contains a line break"},
        {&TCustomFtpCli::CwdAsync, u"bob"_s, u"pub"_s + zero + u"DELE important.dat"_s,
         "Command contains a zero byte"},
        {&TCustomFtpCli::UserAsync, u"bob"_s + zero + zero, u"pub"_s,
         "Command contains a zero byte"},
    };
    for (const Case& c : cases) {
        RecordingFtpCli cli;
        cli.SetUserName(c.userName);
        cli.SetHostDirName(c.hostDirName);
        (cli.*c.op)();
        EXPECT_EQ(cli.errors, QStringList{c.text}) << c.text;
        EXPECT_TRUE(cli.sentLines().isEmpty());
        EXPECT_EQ(cli.State(), fssReady);
    }
}

// ---- the request report ----

TEST(FtpComponent, QuitWithoutConnectionSucceedsWith200NotConnected) {
    RecordingFtpCli cli;
    cli.call([&] { cli.QuitAsync(); });
    // Reported later, from the event loop, with the state already back at fssReady.
    EXPECT_TRUE(cli.reports.isEmpty());
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].rq, ftpQuitAsync);
    // The report carries 0 for success, while ResultCode() keeps the reply's own number, 200. A
    // handler must not expect the FTP code here when the request went well.
    EXPECT_EQ(cli.reports[0].code, 0);
    EXPECT_EQ(cli.reports[0].stateWhenFired, fssReady);
    EXPECT_FALSE(cli.reports[0].insideStartingCall);
    EXPECT_EQ(cli.ResultCode(), 200);
    EXPECT_EQ(cli.ReplyCode(), 200);
    EXPECT_EQ(cli.ReplyLine(), "200 not connected");
    EXPECT_EQ(cli.ErrorMessage(), QString());
    EXPECT_EQ(cli.sentLines(), QStringList{"QUIT"});
    EXPECT_EQ(cli.states, (QList<TFtpSessionState>{fssAwaitingReply, fssReady}));
    // Events run on for a moment to catch a second report for the same request; one request must
    // end in exactly one.
    testsupport::runEventsFor(30);
    EXPECT_EQ(cli.reports.size(), 1);
}

TEST(FtpComponent, AbortWithoutConnectionIsNotConnected550) {
    // ABOR skips the ready and connected checks, so it reaches the socket and fails there.
    RecordingFtpCli cli;
    cli.AbortXferAsync();
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.reports[0].rq, ftpAbortXferAsync);
    // A failed request reports the reply's number itself, unlike the 0 of a successful one.
    EXPECT_EQ(cli.reports[0].code, 550);
    EXPECT_EQ(cli.ReplyLine(), "550 not connected");
    EXPECT_EQ(cli.ErrorMessage(), "550 not connected");
    EXPECT_EQ(cli.ResultCode(), 550);
}

TEST(FtpComponent, OnCommandReplacesWhatIsShownAndSent) {
    RecordingFtpCli cli;
    cli.OnCommand = [](TCustomFtpCli*, QString& cmd) {
        // Without a connection QUIT is answered with 200 and ABOR with 550, so the reply tells
        // which of the two texts was acted on.
        if (cmd == "QUIT") cmd = "ABOR";
    };
    cli.QuitAsync();
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.sentLines(), QStringList{"ABOR"});
    EXPECT_EQ(cli.ReplyLine(), "550 not connected");  // the replaced text is what went out
}

TEST(FtpComponent, PasswordIsMaskedWhateverTheCaseOfTheVerb) {
    // Servers take the verb in any case, so a handler that rewrites it must not uncover
    // the password on the display.
    RecordingFtpCli cli;
    cli.OnCommand = [](TCustomFtpCli*, QString& cmd) { cmd = "pass Tr1cky-S3cret"; };
    // Abort serves as the carrier because it starts without a connection; the handler then
    // replaces its text completely. Masking must therefore look at the final command and not at
    // which request was started.
    cli.AbortXferAsync();
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(cli.sentLines(), QStringList{"pass ***"});
    for (const QString& line : cli.displays + QStringList{cli.ReplyLine(), cli.ErrorMessage()})
        EXPECT_FALSE(line.contains("Tr1cky")) << line.toStdString();
}

TEST(FtpComponent, OnCommandCannotSmuggleALineBreakOrAZeroByte) {
    const struct {
        QString added;
        const char* failure;
    } cases[] = {
        {QStringLiteral("\r\nDELE x"), "500 Command contains a line break"},
        {QString(QChar(u'\0')) + QStringLiteral("DELE x"), "500 Command contains a zero byte"},
    };
    for (const auto& c : cases) {
        RecordingFtpCli cli;
        // The handler runs after the request has started, so the text is checked again after it.
        // The refusal is then no usage error through OnError but a failed request, reported with
        // code 500.
        cli.OnCommand = [&](TCustomFtpCli*, QString& cmd) { cmd += c.added; };
        cli.QuitAsync();
        ASSERT_TRUE(cli.waitReports(1));
        EXPECT_EQ(cli.reports[0].code, 500);
        EXPECT_EQ(cli.ErrorMessage(), c.failure);
        EXPECT_TRUE(cli.sentLines().isEmpty());
    }
}

TEST(FtpComponent, DisplayHandlerGetsACopy) {
    RecordingFtpCli cli;
    QStringList seen;
    cli.OnDisplay = [&](TCustomFtpCli*, QString& msg) {
        seen << msg;
        // The handler takes its argument by reference, so this assignment would reach the command
        // if it were not given a copy. The 200 reply below belongs to an intact QUIT.
        msg = "tampered";
    };
    cli.QuitAsync();
    ASSERT_TRUE(cli.waitReports(1));
    EXPECT_EQ(seen, QStringList{"> QUIT"});
    EXPECT_EQ(cli.ReplyLine(), "200 not connected");
}

TEST(FtpComponent, DestroyedComponentDropsItsPendingReport) {
    bool fired = false;
    {
        RecordingFtpCli cli;
        cli.OnRequestDone = [&](TCustomFtpCli*, TFtpRequest, std::uint16_t) { fired = true; };
        // The block ends before any events run, so the report is still pending when the client is
        // destroyed. The flag lives outside the block, which lets a late call be noticed.
        cli.QuitAsync();
    }
    testsupport::runEventsFor(30);
    EXPECT_FALSE(fired);
}

TEST(FtpComponent, ExceptionInOnRequestDoneReachesOnBgExceptionAndAborts) {
    RecordingFtpCli cli;
    QStringList bg;
    cli.OnRequestDone = [](TCustomFtpCli*, TFtpRequest, std::uint16_t) {
        throw FtpException("handler failed");
    };
    cli.OnBgException = [&](TCustomFtpCli*, const std::exception& e, bool& canClose) {
        bg << QString::fromUtf8(e.what());
        // The flag arrives as true, so a handler that leaves it alone agrees to the abort.
        EXPECT_TRUE(canClose);
    };
    cli.QuitAsync();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !bg.isEmpty(); }));
    EXPECT_EQ(bg, QStringList{"handler failed"});
    // CanClose stayed true: the component aborted.
    EXPECT_TRUE(cli.states.contains(fssAborting));
    EXPECT_EQ(cli.State(), fssReady);
}

TEST(FtpComponent, OnBgExceptionMayKeepTheComponentAlive) {
    RecordingFtpCli cli;
    bool called = false;
    cli.OnRequestDone = [](TCustomFtpCli*, TFtpRequest, std::uint16_t) {
        // Not an FtpException this time: exceptions of other standard types from the handler take
        // the same route to OnBgException.
        throw std::runtime_error("boom");
    };
    cli.OnBgException = [&](TCustomFtpCli*, const std::exception&, bool& canClose) {
        called = true;
        canClose = false;
    };
    cli.QuitAsync();
    ASSERT_TRUE(testsupport::waitUntil([&] { return called; }));
    EXPECT_FALSE(cli.states.contains(fssAborting));
}

// ---- trace ----

TEST(FtpComponent, TraceNeedsALoggerWithTheOption) {
    RecordingFtpCli cli;
    EXPECT_FALSE(cli.TraceEnabled(platform::loProtSpecInfo));
    platform::TTraceLogger logger;
    QStringList lines;
    logger.OnDebugLog = [&](platform::TLogOption, const QString& l) { lines << l; };
    // Only this one bit is set, so the dump option asked about below stays off although a logger
    // is attached.
    logger.LogOptions = platform::logBit(platform::loProtSpecInfo);
    cli.SetTraceLogger(&logger);
    EXPECT_TRUE(cli.TraceEnabled(platform::loProtSpecInfo));
    EXPECT_FALSE(cli.TraceEnabled(platform::loProtSpecDump));
    EXPECT_FALSE(cli.TraceEnabled(static_cast<platform::TLogOption>(16)));

    // Abort on an idle client still writes its trace line and passes through fssAborting before it
    // is ready again.
    cli.Abort();
    EXPECT_EQ(lines, QStringList{"! Aborting"});
    EXPECT_TRUE(cli.displays.isEmpty());  // trace lines never reach OnDisplay
    EXPECT_EQ(cli.states, (QList<TFtpSessionState>{fssAborting, fssReady}));
}

}  // namespace
