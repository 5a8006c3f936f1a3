// Stop signals reach the event loop, never run inside the handler; the second one ends
// the process at once.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/wait_until.h"

namespace {

// The parameter is a signal number, so a TEST_P body of this suite runs once for each value listed
// at the instantiation.
class StopSignals : public ::testing::TestWithParam<int> {};

TEST_P(StopSignals, TheFirstIsHandedToTheEventLoopOnceAndNotInsideTheHandler) {
    platform::TStopSignals stop;
    QList<int> received;
    stop.OnStopSignal = [&](int signalNumber) { received << signalNumber; };
    // raise returns only after the handler has run in this thread. The check that follows
    // therefore sees the state between the handler and the next turn of the event loop.
    ASSERT_EQ(::raise(GetParam()), 0);
    EXPECT_TRUE(received.isEmpty()) << "the handler only hands the signal over";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !received.isEmpty(); }));
    // Another 50 ms of events give a second delivery time to show up, and a list of two entries
    // would fail the comparison.
    testsupport::runEventsFor(50);
    EXPECT_EQ(received, QList<int>{GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             // The generator replaces the numeric suffix of the test names. Such
                             // names must be unique and hold only letters, digits and underscores.
                             return platform::TStopSignals::signalName(info.param).toStdString();
                         });

TEST(StopSignalsDeathTest, ASecondSignalEndsTheProcessAtOnceAsThatSignal) {
    // In this style the child runs the test binary afresh up to the death test, instead of
    // carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No event loop turns between the two raises, so the first signal is still waiting when the
    // second comes. Death must be by SIGINT, the second one; surviving both ends in a normal exit,
    // which KilledBySignal rejects.
    EXPECT_EXIT(
        {
            platform::TStopSignals stop;
            stop.OnStopSignal = [](int) {};
            ::raise(SIGTERM);
            ::raise(SIGINT);
            std::_Exit(0);  // not reached
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST(StopSignalsLifetime, ThePreviousActionsComeBackAndAnIgnoredSignalStaysIgnored) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    // This has to come before the object exists, because the test is about a signal found ignored
    // at construction. The inner block then ends the object before the actions are read again.
    std::signal(SIGHUP, SIG_IGN);
    {
        platform::TStopSignals stop;
        bool received = false;
        stop.OnStopSignal = [&](int) { received = true; };
        struct sigaction during {};
        ::sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
        ::raise(SIGHUP);  // as under nohup: nothing happens
        testsupport::runEventsFor(50);
        EXPECT_FALSE(received);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    // A signal's action belongs to the whole process, so an ignored SIGHUP would carry over into
    // later tests.
    std::signal(SIGHUP, SIG_DFL);
}

TEST(StopSignalsNames, AreTheSignalsOwnNames) {
    EXPECT_EQ(platform::TStopSignals::signalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(platform::TStopSignals::signalName(SIGINT), "SIGINT");
    EXPECT_EQ(platform::TStopSignals::signalName(SIGHUP), "SIGHUP");
}

}  // namespace
