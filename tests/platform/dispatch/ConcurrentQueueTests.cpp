#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>

using namespace std::chrono_literals;

namespace tandrel {
namespace {

// Confines the calling thread, and the threads it starts from then on, to at most two CPUs while
// it lives.
class TwoCPUs {
public:
    TwoCPUs()
    {
        if (sched_getaffinity(0, sizeof previous_, &previous_) != 0)
            return;
        cpu_set_t two;
        CPU_ZERO(&two);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
            if (CPU_ISSET(cpu, &previous_)) {
                CPU_SET(cpu, &two);
                ++kept;
            }
        }
        confined_ = kept > 0 && sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~TwoCPUs()
    {
        if (confined_)
            sched_setaffinity(0, sizeof previous_, &previous_);
    }
    TwoCPUs(const TwoCPUs&) = delete;
    TwoCPUs& operator=(const TwoCPUs&) = delete;

private:
    cpu_set_t previous_{};
    bool confined_ = false;
};

// A connect worker waits for two handshakes submitted to the same queue. With a pool sized to
// the cores this deadlocks on a two-core machine as soon as two workers wait at once.
TEST(ConcurrentQueue, NestedBlockingWaitsComplete)
{
    // Workers inherit the affinity of the thread that starts them: the whole queue runs on two
    // CPUs, as on the smallest machine the program supports.
    TwoCPUs twoCPUs;
    auto queue = ConcurrentQueue::create("test");
    constexpr int kWorkers = 8;
    DispatchGroup outer;
    std::atomic<int> completed{0};
    for (int w = 0; w < kWorkers; ++w) {
        outer.async(*queue, [&] {
            DispatchGroup inner;
            DispatchSemaphore bothStarted;
            std::atomic<int> started{0};
            for (int side = 0; side < 2; ++side) {
                inner.async(*queue, [&] {
                    if (++started == 2)
                        bothStarted.signal();
                    // Each handshake needs the other to be running too.
                    bothStarted.waitFor(5s);
                    bothStarted.signal();
                });
            }
            if (inner.waitFor(10s))
                ++completed;
        });
    }
    ASSERT_TRUE(outer.waitFor(20s));
    EXPECT_EQ(completed.load(), kWorkers);
}

TEST(ConcurrentQueue, TasksRunInParallelAndKnowTheirQueue)
{
    auto queue = ConcurrentQueue::create("test");
    auto other = ConcurrentQueue::create("other");
    DispatchSemaphore a, b;
    std::atomic<bool> onQueue{false}, onOther{true};
    DispatchGroup group;
    group.async(*queue, [&] {
        onQueue = queue->isCurrent();
        onOther = other->isCurrent();
        a.signal();
        b.waitFor(5s);
    });
    group.async(*queue, [&] {
        a.waitFor(5s); // only completes if both tasks run at once
        b.signal();
    });
    ASSERT_TRUE(group.waitFor(10s));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(onOther);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(ConcurrentQueue, DelayedTasksRunAfterTheirDeadline)
{
    auto& queue = globalQueue();
    DispatchSemaphore done;
    const auto start = queue.now();
    std::atomic<DispatchTime::rep> ranAt{0};
    queue.asyncAfter(40ms, [&] {
        ranAt = queue.now().time_since_epoch().count();
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_GE(DispatchTime(DispatchTime::duration(ranAt.load())) - start, 40ms);
}

} // namespace
} // namespace tandrel
