#include "platform/clock/MonotonicClock.h"
#include "platform/clock/WallClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntilTest, ReturnsNotBeforeItsDeadline)
{
    for (const auto offset : {-1000ms, 0ms, 1ms, 15ms, 40ms}) {
        SCOPED_TRACE(offset.count());
        const auto deadline = MonotonicClock::now() + offset;
        waitUntil(deadline);
        EXPECT_GE(MonotonicClock::now(), deadline);
    }
}

TEST(WaitUntilTest, DeadlineBeforeTheClockOriginReturns)
{
    waitUntil(MonotonicTime(-1s));
    waitUntil(MonotonicTime{});
}

std::atomic<int> gSignalsHandled{0};

void countSignal(int) { gSignalsHandled.fetch_add(1); }

// A signal ends clock_nanosleep early with EINTR; the wait must go back to sleep.
TEST(WaitUntilTest, SignalsDoNotCutTheWaitShort)
{
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: every signal interrupts the sleep
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    gSignalsHandled = 0;

    std::atomic<bool> done{false};
    std::atomic<bool> returnedEarly{false};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        // Long enough for the storm to start on a loaded machine (its first signal lands within
        // about 20 ms there).
        const auto deadline = MonotonicClock::now() + 250ms;
        started = true;
        waitUntil(deadline);
        returnedEarly = MonotonicClock::now() < deadline;
        done = true;
    });
    const auto waiterHandle = waiter.native_handle();
    while (!started)
        std::this_thread::yield();
    while (!done) {
        pthread_kill(waiterHandle, SIGUSR1);
        std::this_thread::sleep_for(2ms); // pacing of the signal storm, not a wait for a result
    }
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_FALSE(returnedEarly);
    // ThreadSanitizer defers and merges the handler calls, so only "some" is certain.
    EXPECT_GT(gSignalsHandled.load(), 0);
}

TEST(MonotonicClockTest, NeverGoesBack)
{
    auto previous = MonotonicClock::now();
    for (int i = 0; i < 10000; ++i) {
        const auto current = MonotonicClock::now();
        ASSERT_GE(current, previous);
        previous = current;
    }
}

TEST(ManualWallClockTest, MovesOnlyWhenTold)
{
    const WallTime start = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 12h;
    ManualWallClock clock(start);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(clock.now(), start);

    clock.advance(500ms);
    EXPECT_EQ(clock.now(), start + 500ms);
    clock.advance(1ns);
    EXPECT_EQ(clock.now(), start + 500ms + 1ns);

    // The wall clock can be set back, unlike the monotonic one.
    clock.set(start - 1h);
    EXPECT_EQ(clock.now(), start - 1h);
}

TEST(ManualWallClockTest, AdvancesFromManyThreadsAddUp)
{
    ManualWallClock clock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                clock.advance(1ms);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clock.now(), WallTime(4s));
}

TEST(SystemWallClockTest, ReadsTheSystemClock)
{
    const auto before = std::chrono::system_clock::now();
    const auto now = systemWallClock()->now();
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_EQ(systemWallClock(), systemWallClock());
}

} // namespace
} // namespace tandrel
