// The rule of the report chain: which request follows the one that ended, with a login
// or without, after success and after a refusal.
#include "job/report_chain.h"

#include <gtest/gtest.h>

namespace {

using namespace smtp;
using job::ReportStep;

struct ChainRule {
    TSmtpRequest ended;
    bool login;
    std::uint16_t code;
    ReportStep step;
    bool tls = false;
};

std::ostream& operator<<(std::ostream& os, const ChainRule& c) {
    return os << toString(c.ended) << (c.login ? " login " : " plain ") << c.code
              << (c.tls ? " tls" : "");
}

ReportStep next(TSmtpRequest request) {
    return ReportStep{.next = request};
}

const ReportStep kQuitRefused{.next = smtpQuit, .reportRefused = true};
const ReportStep kFinished{.finished = true};
const ReportStep kNothing{};

class ReportChainRule : public ::testing::TestWithParam<ChainRule> {};

TEST_P(ReportChainRule, NamesTheNextStep) {
    const ChainRule& c = GetParam();
    EXPECT_EQ(job::nextReportStep(c.ended, c.login, c.code, c.tls), c.step);
}

INSTANTIATE_TEST_SUITE_P(
    Chain, ReportChainRule,
    ::testing::Values(
        // The greeting, whatever became of it: a refused or lost connection still goes
        // on, and the next request says the client is not connected.
        ChainRule{.ended = smtpConnect, .login = false, .code = 0, .step = next(smtpHelo)},
        ChainRule{.ended = smtpConnect, .login = true, .code = 0, .step = next(smtpEhlo)},
        ChainRule{.ended = smtpConnect, .login = false, .code = 10061, .step = next(smtpHelo)},
        ChainRule{.ended = smtpConnect, .login = true, .code = 554, .step = next(smtpEhlo)},
        // A refused EHLO falls back to HELO, so the mail goes without a login.
        ChainRule{.ended = smtpEhlo, .login = true, .code = 0, .step = next(smtpAuth)},
        ChainRule{.ended = smtpEhlo, .login = true, .code = 502, .step = next(smtpHelo)},
        // A refused login still sends the mail.
        ChainRule{.ended = smtpAuth, .login = true, .code = 0, .step = next(smtpMailFrom)},
        ChainRule{.ended = smtpAuth, .login = true, .code = 535, .step = next(smtpMailFrom)},
        ChainRule{.ended = smtpHelo, .login = false, .code = 0, .step = next(smtpMailFrom)},
        ChainRule{.ended = smtpHelo, .login = false, .code = 501, .step = next(smtpMailFrom)},
        ChainRule{.ended = smtpMailFrom, .login = false, .code = 0, .step = next(smtpRcptTo)},
        ChainRule{.ended = smtpRcptTo, .login = true, .code = 0, .step = next(smtpData)},
        ChainRule{.ended = smtpData, .login = false, .code = 0, .step = next(smtpQuit)},
        // Sender, recipient or message refused, or their connection lost: the report
        // has not arrived and the session ends.
        ChainRule{.ended = smtpMailFrom, .login = false, .code = 550, .step = kQuitRefused},
        ChainRule{.ended = smtpRcptTo, .login = true, .code = 553, .step = kQuitRefused},
        ChainRule{.ended = smtpData, .login = false, .code = 554, .step = kQuitRefused},
        ChainRule{.ended = smtpData, .login = true, .code = 10004, .step = kQuitRefused},
        // QUIT ends the chain, even when its connection closed first.
        ChainRule{.ended = smtpQuit, .login = false, .code = 0, .step = kFinished},
        ChainRule{.ended = smtpQuit, .login = true, .code = 10004, .step = kFinished},
        // Requests the chain never starts change nothing.
        ChainRule{.ended = smtpRset, .login = false, .code = 0, .step = kNothing},
        ChainRule{.ended = smtpOpen, .login = true, .code = 0, .step = kNothing},
        ChainRule{.ended = smtpVrfy, .login = false, .code = 550, .step = kNothing},
        // TLS: always EHLO, which carries STARTTLS; AUTH only for a login; an EHLO that
        // could not put TLS in place ends the chain without HELO, the report not sent.
        ChainRule{
            .ended = smtpConnect, .login = false, .code = 0, .step = next(smtpEhlo), .tls = true},
        ChainRule{
            .ended = smtpEhlo, .login = false, .code = 0, .step = next(smtpMailFrom), .tls = true},
        ChainRule{.ended = smtpEhlo, .login = true, .code = 0, .step = next(smtpAuth), .tls = true},
        ChainRule{.ended = smtpEhlo,
                  .login = true,
                  .code = 500,
                  .step = ReportStep{.finished = true, .reportRefused = true},
                  .tls = true},
        ChainRule{.ended = smtpEhlo,
                  .login = false,
                  .code = 454,
                  .step = ReportStep{.finished = true, .reportRefused = true},
                  .tls = true},
        ChainRule{.ended = smtpAuth,
                  .login = true,
                  .code = 535,
                  .step = next(smtpMailFrom),
                  .tls = true}));

}  // namespace
