#include "platform/realtime/PriorityInheritingMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>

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

// Three threads on one CPU: an ordinary thread holds the lock, a real-time thread at a low
// priority spins, and a higher real-time thread asks for the lock. The spinner keeps the holder
// from running, so without inheritance the waiter gets the lock only once the spinner gives up.
template <typename Mutex>
class Inversion {
public:
    // Whether the waiter got the lock while the spinner still spun; `error` is pthread_create's.
    static bool waiterGetsTheLockWhileTheSpinnerSpins(Mutex& mutex, int cpu, int& error)
    {
        Inversion run(mutex, cpu);
        std::thread holder([&run] { run.hold(); });
        while (!run.held_.load())
            std::this_thread::yield();
        pthread_t spinner {};
        error = startRealtime(spinner, 1, cpu, &Inversion::spin, &run);
        if (error != 0) {
            run.waiterComing_.store(true);
        } else {
            ::pthread_join(spinner, nullptr);
            error = run.waiterError_;
        }
        holder.join();
        return run.waiterGotItInTime_;
    }

private:
    // The spinner's own CPU time, so that other real-time work on the CPU does not eat into it:
    // with inheritance the waiter has the lock before the spinner runs at all, and the kernel's
    // real-time throttling (950 ms in each second), which would let the holder run anyway, is far.
    static constexpr auto kSpin = 100ms;

    static std::chrono::nanoseconds threadCPUTime()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    Inversion(Mutex& mutex, int cpu)
        : mutex_(mutex)
        , cpu_(cpu)
    {
    }

    void hold()
    {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu_, &only);
        ::pthread_setaffinity_np(::pthread_self(), sizeof only, &only);
        std::lock_guard guard(mutex_);
        held_.store(true);
        // Runnable all along, so that only the spinner keeps it from letting go.
        while (!waiterComing_.load(std::memory_order_relaxed)) { }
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
        std::lock_guard guard(run.mutex_);
        run.waiterGot_.store(true, std::memory_order_relaxed);
        return nullptr;
    }

    Mutex& mutex_;
    const int cpu_;
    std::atomic<bool> held_ { false };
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

TEST(PriorityInheritingMutexTest, ARealtimeWaiterLendsItsPriorityToAnOrdinaryHolder)
{
    PriorityInheritingMutex mutex;
    int error = 0;
    const bool inTime = Inversion<PriorityInheritingMutex>::waiterGetsTheLockWhileTheSpinnerSpins(mutex, someAllowedCPU(), error);
    if (error == EPERM)
        GTEST_SKIP() << "the kernel gives this process no real-time priority (not root, no rtprio limit)";
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(inTime) << "the waiter got the lock only after the spinner gave up: no inheritance";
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
