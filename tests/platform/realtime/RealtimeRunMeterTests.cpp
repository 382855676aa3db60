#include "platform/realtime/RealtimeRunMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// The thread's figures at each mark, as the loop would read them before and after its waits.
struct Case {
    const char* name;
    std::vector<RealtimeRunMeter::Reading> marks;
    std::chrono::microseconds longest;
};

TEST(RealtimeRunMeterTest, MeasuresTheLongestCPUTimeBetweenTwoSleeps)
{
    const Case cases[] = {
        { "a single mark", { { 3, 100us } }, 0us },
        { "never sleeps", { { 0, 100us }, { 0, 150us }, { 0, 400us } }, 300us },
        { "sleeps in each wait", { { 0, 0us }, { 0, 30us }, { 1, 31us }, { 1, 50us }, { 2, 51us } }, 30us },
        { "a wait that finds work ready does not end the run",
            { { 0, 0us }, { 0, 30us }, { 0, 31us }, { 0, 60us }, { 1, 61us } }, 60us },
        { "the longest run, not the last",
            { { 0, 0us }, { 0, 10us }, { 1, 11us }, { 1, 90us }, { 2, 91us }, { 2, 100us } }, 80us },
        // Where between two marks it slept is not known: the run counts from the first, long.
        { "slept somewhere between two marks", { { 0, 0us }, { 0, 5us }, { 1, 50us } }, 45us },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t next = 0;
        RealtimeRunMeter meter([&] { return c.marks.at(next++); });
        for (std::size_t i = 0; i < c.marks.size(); ++i)
            meter.mark();
        EXPECT_EQ(meter.longest(), c.longest);
    }
}

// A thread that never sleeps runs on between marks; its own figures, read by default, say so.
TEST(RealtimeRunMeterTest, ReadsTheCallingThreadsCPUTimeAndSleeps)
{
    RealtimeRunMeter meter;
    meter.mark();
    const auto until = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    meter.mark();
    const auto spun = meter.longest();
    // Not a time bound: only that spinning counted and sleeping did not, whatever the machine.
    EXPECT_GT(spun, 0us);
    std::this_thread::sleep_for(5ms);
    meter.mark();
    EXPECT_EQ(meter.longest(), spun);
}

TEST(RealtimeRunMeterTest, ALentMeterIsTheLendingThreadsOnly)
{
    RealtimeRunMeter meter;
    EXPECT_EQ(RealtimeRunMeter::ofCurrentThread(), nullptr);
    {
        const RealtimeRunMeter::Lend lend(meter);
        EXPECT_EQ(RealtimeRunMeter::ofCurrentThread(), &meter);
        const RealtimeRunMeter* elsewhere = &meter;
        std::thread([&] { elsewhere = RealtimeRunMeter::ofCurrentThread(); }).join();
        EXPECT_EQ(elsewhere, nullptr);
    }
    EXPECT_EQ(RealtimeRunMeter::ofCurrentThread(), nullptr);
}

} // namespace
} // namespace tandrel
