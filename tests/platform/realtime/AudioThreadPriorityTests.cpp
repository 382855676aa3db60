#include "platform/realtime/AudioThreadPriority.h"

#include "core/DiagnosticLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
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

// Threads that each raise themselves (raiseCurrentThread) and live until end().
class SelfRaisingThreads {
public:
    SelfRaisingThreads(std::size_t count, const std::string& role)
        : raised_(count)
    {
        const std::shared_future<void> end = end_.get_future().share();
        for (std::size_t i = 0; i < count; ++i)
            threads_.emplace_back([this, i, role, end] {
                AudioThreadPriority::shared().raiseCurrentThread(
                    role, [this, i](AudioThreadPriority::Outcome o) { raised_[i].set_value(o); });
                end.wait();
            });
    }
    ~SelfRaisingThreads() { end(); }
    SelfRaisingThreads(const SelfRaisingThreads&) = delete;
    SelfRaisingThreads& operator=(const SelfRaisingThreads&) = delete;

    // How many got real time, once each knows what it got.
    std::size_t realtime()
    {
        std::size_t count = 0;
        for (auto& raised : raised_) {
            auto outcome = raised.get_future();
            if (outcome.wait_for(30s) == std::future_status::ready && outcome.get() == AudioThreadPriority::Outcome::realtime)
                ++count;
        }
        return count;
    }
    void end()
    {
        if (threads_.empty())
            return;
        end_.set_value();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }

private:
    std::vector<std::promise<AudioThreadPriority::Outcome>> raised_;
    std::promise<void> end_;
    std::vector<std::thread> threads_;
};

// The SIGXCPU handler can move back kMaxRaisedThreads threads at once: a thread raised beyond
// them gets no real time (the handler could not cover it, and the hard limit would kill the
// process), and its line says why; a thread that ends gives its place back.
TEST(AudioThreadPriorityTest, NoThreadRunsInRealTimeBeyondWhatTheHandlerCoversAndEndedThreadsMakeRoom)
{
    {
        SelfRaisingThreads probe(1, "probe");
        if (probe.realtime() != 1)
            GTEST_SKIP() << "this process gets no real time here";
    }
    auto sink = std::make_shared<CollectingSink>();
    DiagnosticLogger::shared().setSink(sink);
    constexpr std::size_t kCovered = AudioThreadPriority::kMaxRaisedThreads;
    SelfRaisingThreads covered(kCovered, "covered");
    EXPECT_EQ(covered.realtime(), kCovered);
    SelfRaisingThreads beyond(1, "beyond");
    EXPECT_EQ(beyond.realtime(), 0u);
    EXPECT_EQ(sink->waitFor("all raised", 1, 5s).size(), 1u);
    beyond.end();
    covered.end();
    SelfRaisingThreads again(kCovered, "again");
    EXPECT_EQ(again.realtime(), kCovered);
    DiagnosticLogger::shared().setSink(nullptr);
}

enum class Spin {
    inTurn, // each once the one before was moved back and that was logged
    atOnceOnOneCPU, // the process confined to one CPU: nothing else of it runs while one spins
};

// Raises `count` threads, then they spin without blocking past the soft RLIMIT_RTTIME, in a
// process whose hard limit is `hardUSec`; exits 0 when each was moved back to normal scheduling
// and the process logged that once for each, else 1 with what went wrong on stderr. The kernel
// kills the process at the hard limit when nothing moves a thread back; and as it sends SIGXCPU it
// moves the soft limit a second on, past the hard one, for every thread of the process.
[[noreturn]] void spinPastTheLimit(rlim_t hardUSec, std::size_t count, Spin how)
{
    rlimit limit { hardUSec, hardUSec };
    if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        std::fprintf(stderr, "setrlimit failed\n");
        std::_Exit(1);
    }
    if (how == Spin::atOnceOnOneCPU) {
        // Every thread made from here on inherits it: the logging thread among them.
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(::sched_getcpu(), &cpus);
        if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
            std::fprintf(stderr, "sched_setaffinity failed\n");
            std::_Exit(1);
        }
    }
    auto sink = std::make_shared<CollectingSink>();
    DiagnosticLogger::shared().setSink(sink);
    std::vector<std::promise<AudioThreadPriority::Outcome>> raised(count);
    std::vector<int> movedBack(count, 0);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t turn = count; // none yet
    const std::size_t everyone = count + 2;
    std::vector<std::thread> spinners;
    for (std::size_t i = 0; i < count; ++i)
        spinners.emplace_back([&, i] {
            AudioThreadPriority::shared().raiseCurrentThread(
                "spinner", [&, i](AudioThreadPriority::Outcome o) { raised[i].set_value(o); });
            {
                std::unique_lock guard(lock);
                if (!changed.wait_for(guard, 60s, [&] { return turn == i || turn == everyone; }))
                    return;
            }
            // Ten times the hard limit at most: the kernel would have killed the process long before.
            const auto until = std::chrono::steady_clock::now() + 10 * std::chrono::microseconds(hardUSec);
            const auto policy = [] { return ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; };
            while (policy() != SCHED_OTHER && std::chrono::steady_clock::now() < until) {
            }
            std::lock_guard guard(lock);
            movedBack[i] = policy() == SCHED_OTHER;
            changed.notify_all();
        });
    std::vector<AudioThreadPriority::Outcome> outcomes;
    for (auto& promise : raised) {
        auto outcome = promise.get_future();
        outcomes.push_back(outcome.wait_for(30s) == std::future_status::ready ? outcome.get()
                                                                            : AudioThreadPriority::Outcome::none);
    }
    const bool allRaised = std::count(outcomes.begin(), outcomes.end(), AudioThreadPriority::Outcome::realtime)
        == std::ptrdiff_t(count);
    if (allRaised && how == Spin::atOnceOnOneCPU) {
        std::unique_lock guard(lock);
        turn = everyone;
        changed.notify_all();
        changed.wait_for(guard, 30s, [&] { return std::count(movedBack.begin(), movedBack.end(), 1) == std::ptrdiff_t(count); });
    }
    // The next one spins once the last is moved back and that is logged.
    for (std::size_t i = 0; allRaised && how == Spin::inTurn && i < count; ++i) {
        {
            std::unique_lock guard(lock);
            turn = i;
            changed.notify_all();
            if (!changed.wait_for(guard, 30s, [&] { return movedBack[i] != 0; }))
                break;
        }
        sink->waitFor("ran past its real-time limit", i + 1, 5s);
    }
    {
        std::lock_guard guard(lock);
        turn = count + 1; // those still waiting give up
        changed.notify_all();
    }
    for (auto& spinner : spinners)
        spinner.join();
    const auto said = sink->waitFor("Audio thread spinner", count, 5s);
    const auto ranPast = sink->waitFor("ran past its real-time limit", count, 5s);
    std::this_thread::sleep_for(200ms); // time for a line too many, which must not come
    const auto lines = sink->waitFor("Audio thread", said.size() + ranPast.size() + 1, 0ms);
    const auto moved = std::size_t(std::count(movedBack.begin(), movedBack.end(), 1));
    if (!allRaised || moved != count || said.size() != count || ranPast.size() != count || lines.size() != 2 * count) {
        std::fprintf(stderr, "%zu of %zu moved back, %zu lines:\n", moved, count, lines.size());
        for (const auto& line : lines)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::_Exit(1);
    }
    std::_Exit(0);
}

// Raised threads that spin past the soft limit are each moved back to normal scheduling, the
// process lives on, and one line says so for each; in a child process with a small limit, as a
// fault would end it. All are raised before the first spins: the others run under the limits the
// first one's SIGXCPU left. At once on one CPU, no thread of normal priority runs until both are
// moved back, so the second's signal cannot wait for one to put the soft limit back.
TEST(AudioThreadPriorityTest, ThreadsThatSpinPastTheirLimitAreEachMovedBackAndTheProcessLives)
{
    rlimit rtprio {};
    ::getrlimit(RLIMIT_RTPRIO, &rtprio);
    if (::geteuid() != 0 && rtprio.rlim_cur == 0)
        GTEST_SKIP() << "the kernel gives this process no real-time priority (not root, no rtprio limit)";
    // The child starts afresh (no threads of this process to inherit): the priority's bus thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Spin how : {Spin::inTurn, Spin::atOnceOnOneCPU}) {
        SCOPED_TRACE(how == Spin::inTurn ? "in turn" : "at once on one CPU");
        EXPECT_EXIT(spinPastTheLimit(100'000, 2, how), ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace tandrel
