#include "platform/realtime/PriorityInheritingMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Starts `body` on a thread with SCHED_FIFO at `priority`, on `cpu` alone. Returns pthread_create's
// error (EPERM where this process gets no real time).
int startRealtime(pthread_t& thread, int priority, int cpu, void* (*body)(void*), void* argument)
{
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    ::pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    sched_param parameter {};
    parameter.sched_priority = priority;
    ::pthread_attr_setschedparam(&attributes, &parameter);
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    ::pthread_attr_setaffinity_np(&attributes, sizeof only, &only);
    const int started = ::pthread_create(&thread, &attributes, body, argument);
    ::pthread_attr_destroy(&attributes);
    return started;
}

// One lock of a chain, whatever its type.
struct Link {
    std::function<void()> lock;
    std::function<void()> unlock;

    template <typename Mutex>
    static Link of(Mutex& mutex)
    {
        return { [&mutex] { mutex.lock(); }, [&mutex] { mutex.unlock(); } };
    }
};

// Threads on one CPU: ordinary threads hold a chain of locks (each holder but the last waits for
// the next lock), a real-time thread at a low priority spins, and a higher real-time thread asks
// for the first lock. The spinner keeps the holders from running, so unless the waiter's priority
// reaches the last holder, the waiter gets the lock only once the spinner gives up.
class Inversion {
public:
    // Whether the waiter got the lock while the spinner still spun; `error` is pthread_create's.
    static bool waiterGetsTheLockWhileTheSpinnerSpins(std::vector<Link> chain, int cpu, int& error)
    {
        Inversion run(std::move(chain), cpu);
        std::vector<std::thread> holders;
        // The last holder first, so that each one after it finds the next lock taken.
        for (std::size_t link = run.chain_.size(); link-- > 0;) {
            holders.emplace_back([&run, link] { run.hold(link); });
            while (run.held_.load() != run.chain_.size() - link)
                std::this_thread::yield();
        }
        pthread_t spinner {};
        error = startRealtime(spinner, 1, cpu, &Inversion::spin, &run);
        if (error != 0) {
            run.waiterComing_.store(true);
        } else {
            ::pthread_join(spinner, nullptr);
            error = run.waiterError_;
        }
        for (auto& holder : holders)
            holder.join();
        return run.waiterGotItInTime_;
    }

private:
    // The spinner's own CPU time, so that other real-time work on the CPU does not eat into it:
    // with inheritance the waiter has the lock before the spinner runs at all, and the kernel's
    // real-time throttling (950 ms in each second), which would let the holders run anyway, is far.
    static constexpr auto kSpin = 100ms;

    static std::chrono::nanoseconds threadCPUTime()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    Inversion(std::vector<Link> chain, int cpu)
        : chain_(std::move(chain))
        , cpu_(cpu)
    {
    }

    void hold(std::size_t link)
    {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu_, &only);
        ::pthread_setaffinity_np(::pthread_self(), sizeof only, &only);
        chain_[link].lock();
        held_.fetch_add(1);
        if (link + 1 < chain_.size()) {
            chain_[link + 1].lock();
            chain_[link + 1].unlock();
        } else {
            // Runnable all along, so that only the spinner keeps it from letting go.
            while (!waiterComing_.load(std::memory_order_relaxed)) { }
        }
        chain_[link].unlock();
    }

    static void* spin(void* argument)
    {
        auto& run = *static_cast<Inversion*>(argument);
        const auto until = threadCPUTime() + kSpin;
        pthread_t waiter {};
        run.waiterError_ = startRealtime(waiter, 2, run.cpu_, &Inversion::wait, &run);
        if (run.waiterError_ != 0) {
            run.waiterComing_.store(true);
            return nullptr;
        }
        while (!run.waiterGot_.load(std::memory_order_relaxed) && threadCPUTime() < until) { }
        run.waiterGotItInTime_ = run.waiterGot_.load();
        ::pthread_join(waiter, nullptr);
        return nullptr;
    }

    static void* wait(void* argument)
    {
        auto& run = *static_cast<Inversion*>(argument);
        run.waiterComing_.store(true, std::memory_order_relaxed);
        run.chain_.front().lock();
        run.waiterGot_.store(true, std::memory_order_relaxed);
        run.chain_.front().unlock();
        return nullptr;
    }

    const std::vector<Link> chain_;
    const int cpu_;
    std::atomic<std::size_t> held_ { 0 };
    std::atomic<bool> waiterComing_ { false };
    std::atomic<bool> waiterGot_ { false };
    bool waiterGotItInTime_ = false; // the spinner's, read after it is joined
    int waiterError_ = 0; // the spinner's
};

int someAllowedCPU()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    return 0;
}

// One lock, and a chain of two: the capture thread waits for the capture lock while its holder
// waits for the backend's state lock.
TEST(PriorityInheritingMutexTest, ARealtimeWaiterLendsItsPriorityToOrdinaryHoldersAlongAChain)
{
    PriorityInheritingMutex first;
    PriorityInheritingMutex second;
    for (const auto& [name, chain] : { std::pair { "one lock", std::vector { Link::of(first) } },
             std::pair { "a chain of two", std::vector { Link::of(first), Link::of(second) } } }) {
        SCOPED_TRACE(name);
        int error = 0;
        const bool inTime = Inversion::waiterGetsTheLockWhileTheSpinnerSpins(chain, someAllowedCPU(), error);
        if (error == EPERM)
            GTEST_SKIP() << "the kernel gives this process no real-time priority (not root, no rtprio limit)";
        ASSERT_EQ(error, 0);
        EXPECT_TRUE(inTime) << "the waiter got the lock only after the spinner gave up: no inheritance";
    }
}

TEST(PriorityInheritingMutexTest, IsRecursiveAndTriesWithoutBlocking)
{
    PriorityInheritingMutex mutex;
    std::lock_guard outer(mutex);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
    bool otherGotIt = true;
    std::thread([&] {
        otherGotIt = mutex.try_lock();
        if (otherGotIt)
            mutex.unlock();
    }).join();
    EXPECT_FALSE(otherGotIt);
}

} // namespace
} // namespace tandrel
