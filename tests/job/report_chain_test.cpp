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
    return ReportStep{request, false, false};
}

const ReportStep kQuitRefused{smtpQuit, false, true};
const ReportStep kFinished{std::nullopt, true, false};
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
        ChainRule{smtpConnect, false, 0, next(smtpHelo)},
        ChainRule{smtpConnect, true, 0, next(smtpEhlo)},
        ChainRule{smtpConnect, false, 10061, next(smtpHelo)},
        ChainRule{smtpConnect, true, 554, next(smtpEhlo)},
        // A refused EHLO falls back to HELO, so the mail goes without a login.
        ChainRule{smtpEhlo, true, 0, next(smtpAuth)},
        ChainRule{smtpEhlo, true, 502, next(smtpHelo)},
        // A refused login still sends the mail.
        ChainRule{smtpAuth, true, 0, next(smtpMailFrom)},
        ChainRule{smtpAuth, true, 535, next(smtpMailFrom)},
        ChainRule{smtpHelo, false, 0, next(smtpMailFrom)},
        ChainRule{smtpHelo, false, 501, next(smtpMailFrom)},
        ChainRule{smtpMailFrom, false, 0, next(smtpRcptTo)},
        ChainRule{smtpRcptTo, true, 0, next(smtpData)},
        ChainRule{smtpData, false, 0, next(smtpQuit)},
        // Sender, recipient or message refused, or their connection lost: the report
        // has not arrived and the session ends.
        ChainRule{smtpMailFrom, false, 550, kQuitRefused},
        ChainRule{smtpRcptTo, true, 553, kQuitRefused},
        ChainRule{smtpData, false, 554, kQuitRefused},
        ChainRule{smtpData, true, 10004, kQuitRefused},
        // QUIT ends the chain, even when its connection closed first.
        ChainRule{smtpQuit, false, 0, kFinished}, ChainRule{smtpQuit, true, 10004, kFinished},
        // Requests the chain never starts change nothing.
        ChainRule{smtpRset, false, 0, kNothing}, ChainRule{smtpOpen, true, 0, kNothing},
        ChainRule{smtpVrfy, false, 550, kNothing},
        // TLS: always EHLO, which carries STARTTLS; AUTH only for a login; an EHLO that
        // could not put TLS in place ends the chain without HELO, the report not sent.
        ChainRule{smtpConnect, false, 0, next(smtpEhlo), true},
        ChainRule{smtpEhlo, false, 0, next(smtpMailFrom), true},
        ChainRule{smtpEhlo, true, 0, next(smtpAuth), true},
        ChainRule{smtpEhlo, true, 500, ReportStep{std::nullopt, true, true}, true},
        ChainRule{smtpEhlo, false, 454, ReportStep{std::nullopt, true, true}, true},
        ChainRule{smtpAuth, true, 535, next(smtpMailFrom), true}));

}  // namespace
