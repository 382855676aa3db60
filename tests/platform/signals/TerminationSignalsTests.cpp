#include "platform/signals/TerminationSignals.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <unistd.h>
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

// While the program starts its main queue is held by the start itself: a signal is handled on the
// reader's own thread at once, and reaches the main queue only once the start is over.
TEST(TerminationSignalsTest, WhileTheProgramStartsASignalIsHandledWithoutTheMainQueue)
{
    ManualMainLoop loop;
    std::vector<int> received;
    std::promise<int> duringStart;
    auto signals = TerminationSignals::install([&](int signalNumber) { received.push_back(signalNumber); },
                                               [&](int signalNumber) { duringStart.set_value(signalNumber); });
    ASSERT_TRUE(signals.ok()) << signals.error().message;

    ::raise(SIGTERM);
    // The main thread is held here, on the handler's own event, and never runs its queue meanwhile.
    auto handled = duringStart.get_future();
    ASSERT_EQ(handled.wait_for(30s), std::future_status::ready) << "the signal waits for the held main queue";
    EXPECT_EQ(handled.get(), SIGTERM);

    (*signals)->started();
    ::raise(SIGINT);
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received, (std::vector<int> {SIGINT}));
}

// The program's own use: a termination during a start that never lets go ends the process as the
// signal's default would.
TEST(TerminationSignalsDeathTest, ATerminationEndsAStartThatHoldsTheMainThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto signals = TerminationSignals::install([](int) {}, TerminationSignals::endByDefault);
            std::promise<void> never;
            auto held = never.get_future();
            ::kill(::getpid(), SIGTERM);
            // The start, held; past the liveness limit it ends as no signal would.
            held.wait_for(30s);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
} // namespace tandrel
