#include "platform/signals/TerminationSignals.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

bool hasDefaultDisposition(int signalNumber)
{
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(TerminationSignalsTest, SigtermSigintAndSighupReachTheHandlerOnTheMainQueue)
{
    ManualMainLoop loop;
    std::vector<int> received;
    bool onMain = true;
    auto signals = TerminationSignals::install([&](int signalNumber) {
        received.push_back(signalNumber);
        onMain = onMain && mainQueue().isCurrent();
    });
    ASSERT_TRUE(signals.ok()) << signals.error().message;

    ::raise(SIGTERM);
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 1; }));
    ::raise(SIGINT);
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 2; }));
    // A hang-up ends the program as a termination does, not by the default disposition's kill.
    ::raise(SIGHUP);
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<int> {SIGTERM, SIGINT, SIGHUP}));
    EXPECT_TRUE(onMain);
}

TEST(TerminationSignalsTest, OneOwnerAtATimeAndTheDefaultsReturnWithIt)
{
    ManualMainLoop loop;
    {
        auto first = TerminationSignals::install([](int) {});
        ASSERT_TRUE(first.ok());
        EXPECT_FALSE(hasDefaultDisposition(SIGTERM));
        auto second = TerminationSignals::install([](int) {});
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().code, EBUSY);
    }
    EXPECT_TRUE(hasDefaultDisposition(SIGTERM));
    EXPECT_TRUE(hasDefaultDisposition(SIGINT));
    EXPECT_TRUE(hasDefaultDisposition(SIGHUP));

    int received = 0;
    auto again = TerminationSignals::install([&](int) { ++received; });
    ASSERT_TRUE(again.ok());
    ::raise(SIGTERM);
    EXPECT_TRUE(loop.runUntil([&] { return received == 1; }));
}

} // namespace
} // namespace tandrel
