#include "platform/realtime/AudioThreadPriority.h"

#include "core/DiagnosticLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

class CollectingSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view message, bool) override
    {
        std::lock_guard guard(lock_);
        lines_.emplace_back(message);
        changed_.notify_all();
    }
    // The lines that contain `text`, once there are at least `count` or `limit` has passed.
    std::vector<std::string> waitFor(const std::string& text, std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock guard(lock_);
        const auto matching = [&] {
            std::vector<std::string> found;
            for (const auto& line : lines_)
                if (line.find(text) != std::string::npos)
                    found.push_back(line);
            return found;
        };
        changed_.wait_for(guard, limit, [&] { return matching().size() >= count; });
        return matching();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

pid_t currentThread()
{
    return AudioThreadPriority::currentThread();
}

TEST(AudioThreadPriorityTest, SaysInOneLineWhatTheThreadGot)
{
    auto sink = std::make_shared<CollectingSink>();
    DiagnosticLogger::shared().setSink(sink);
    std::promise<AudioThreadPriority::Outcome> outcome;
    std::thread thread([&] {
        AudioThreadPriority::shared().raise(
            currentThread(), "told", [&](AudioThreadPriority::Outcome o) { outcome.set_value(o); });
        auto got = outcome.get_future();
        ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
        // Whatever it got, a child of it would start at normal scheduling.
        EXPECT_NE(::sched_getscheduler(0) & SCHED_RESET_ON_FORK, 0);
        AudioThreadPriority::shared().release(currentThread());
    });
    thread.join();
    const auto lines = sink->waitFor("Audio thread told", 1, 5s);
    EXPECT_EQ(lines.size(), 1u);
    DiagnosticLogger::shared().setSink(nullptr);
}

// A raised thread that spins without blocking runs past its soft RLIMIT_RTTIME: it is moved back
// to normal scheduling, the process lives on, and that is logged once.
TEST(AudioThreadPriorityTest, AThreadThatSpinsPastItsLimitIsMovedBackAndTheProcessLives)
{
    auto sink = std::make_shared<CollectingSink>();
    DiagnosticLogger::shared().setSink(sink);
    auto outcome = AudioThreadPriority::Outcome::none;
    bool movedBack = false;
    std::thread spinner([&] {
        std::promise<AudioThreadPriority::Outcome> raised;
        AudioThreadPriority::shared().raise(
            currentThread(), "spinner", [&](AudioThreadPriority::Outcome o) { raised.set_value(o); });
        auto got = raised.get_future();
        if (got.wait_for(30s) != std::future_status::ready || (outcome = got.get()) != AudioThreadPriority::Outcome::realtime)
            return;
        // Three times the hard limit at most: the kernel would have killed the process long before.
        const auto until
            = std::chrono::steady_clock::now() + 3 * std::chrono::microseconds(AudioThreadPriority::kRTTimeHardUSec);
        const auto policy = [] { return ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; };
        while (policy() != SCHED_OTHER && std::chrono::steady_clock::now() < until) {
        }
        movedBack = policy() == SCHED_OTHER;
        AudioThreadPriority::shared().release(currentThread());
    });
    spinner.join();
    const auto said = sink->waitFor("Audio thread spinner", 1, 5s);
    if (outcome != AudioThreadPriority::Outcome::realtime)
        GTEST_SKIP() << "real-time scheduling is not allowed here: " << (said.empty() ? "no outcome" : said[0]);
    EXPECT_TRUE(movedBack);
    EXPECT_EQ(sink->waitFor("ran past its real-time limit", 1, 5s).size(), 1u);
    DiagnosticLogger::shared().setSink(nullptr);
}

} // namespace
} // namespace tandrel
