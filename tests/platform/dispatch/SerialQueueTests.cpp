#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ThreadName.h"
#include "tests/platform/dispatch/QueueHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace tandrel {
namespace {

// Runs tasks and notes whether two of them ever ran at once.
struct OverlapWatch {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    template <class Work> void run(Work&& work)
    {
        if (running.fetch_add(1) != 0)
            overlapped = true;
        work();
        running.fetch_sub(1);
    }
};

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrder)
{
    auto queue = SerialQueue::create("com.quillmarsh.Tandrel.Test");
    std::vector<int> order;
    OverlapWatch watch;
    DispatchSemaphore done;
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            watch.run([&] { order.push_back(i); });
            if (i == 199)
                done.signal();
        });
    }
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_FALSE(watch.overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, KnowsItsOwnThreadAndNamesIt)
{
    auto queue = SerialQueue::create("com.quillmarsh.Tandrel.RAOPVolume");
    EXPECT_FALSE(queue->isCurrent());
    bool current = false;
    char name[16] = {};
    queue->sync([&] {
        current = queue->isCurrent();
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    EXPECT_TRUE(current);
    EXPECT_STREQ(name, "RAOPVolume");
    EXPECT_EQ(queue->label(), "com.quillmarsh.Tandrel.RAOPVolume");
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline)
{
    auto queue = SerialQueue::create("test");
    int value = 0;
    queue->sync([&] { queue->sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, DelayedTasksRunByDeadlineThenSubmissionOrder)
{
    auto queue = SerialQueue::create("test");
    std::mutex mutex;
    std::vector<std::string> order;
    DispatchSemaphore done;
    auto record = [&](std::string name) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(name));
    };
    testing::QueueHold hold(*queue);
    const auto base = queue->now() + 30ms;
    queue->asyncAt(base + 20ms, [&] { record("late"); done.signal(); });
    queue->asyncAt(base, [&] { record("first-at-base"); });
    queue->asyncAt(base, [&] { record("second-at-base"); });
    queue->async([&] { record("now"); });
    hold.open();
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "first-at-base", "second-at-base", "late"}));
}

// A moved task no longer holds its old deadline: a task due after it runs first.
TEST(SerialQueue, AMovedDelayedTaskRunsAtItsNewDeadlineOnly)
{
    auto queue = SerialQueue::create("test");
    std::mutex mutex;
    std::vector<std::string> order;
    DispatchSemaphore marker;
    DispatchSemaphore moved;
    auto record = [&](std::string name) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(name));
    };
    int owner = 0;
    const DispatchQueue::DelayedTaskKey key { &owner, 7 };
    testing::QueueHold hold(*queue);
    const auto base = queue->now() + 200ms;
    queue->asyncAtKeyed(base, [&] { record("moved"); moved.signal(); }, key);
    EXPECT_FALSE(queue->moveDelayed({ &owner, 8 }, base + 1h)); // not a waiting task
    ASSERT_TRUE(queue->moveDelayed(key, base + 1h));
    queue->asyncAt(base + 50ms, [&] { record("marker"); marker.signal(); });
    hold.open();
    ASSERT_TRUE(marker.waitFor(5s));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector<std::string>{"marker"}));
    }
    // Moved sooner, it wakes the sleeping thread.
    ASSERT_TRUE(queue->moveDelayed(key, queue->now()));
    ASSERT_TRUE(moved.waitFor(5s));
    EXPECT_FALSE(queue->moveDelayed(key, queue->now() + 1h)); // it has run
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"marker", "moved"}));
}

TEST(SerialQueue, DestructionRunsDueTasksAndDropsDelayedOnes)
{
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    DispatchSemaphore gate; // outlives the queue, whose first task may still be waiting on it
    {
        auto queue = SerialQueue::create("test");
        queue->async([&] { gate.waitFor(5s); });
        for (int i = 0; i < 10; ++i)
            queue->async([&] { ++ran; });
        queue->asyncAfter(1h, [&] { delayedRan = true; });
        gate.signal();
    } // joins: the ten due tasks have run when this returns
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(delayedRan);
}

TEST(SerialQueue, LastOwnerMayLetGoFromInsideItsOwnTask)
{
    auto queue = SerialQueue::create("test");
    DispatchSemaphore done;
    std::shared_ptr<SerialQueue> holder = queue;
    queue.reset();
    auto* raw = holder.get();
    raw->async([&holder, &done] {
        holder.reset(); // destructor runs on the queue's own thread: must not join itself
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(5s));
}

// The capture's IO queue shares the emission queue's thread: each keeps its label and its order,
// they never overlap, a post from one to the other runs on the same thread, and the thread lives
// on while either queue does.
TEST(SerialQueue, QueuesSharingAThreadKeepTheirOrderNeverOverlapAndOutliveEachOther)
{
    auto first = SerialQueue::create("com.quillmarsh.Tandrel.AudioEmission");
    auto second = SerialQueue::create("com.quillmarsh.Tandrel.CoreAudioIOProc", *first);
    EXPECT_EQ(second->label(), "com.quillmarsh.Tandrel.CoreAudioIOProc");
    EXPECT_FALSE(second->isCurrent());

    std::vector<int> firstOrder;
    std::vector<int> secondOrder;
    OverlapWatch watch;
    std::thread::id firstThread;
    std::thread::id secondThread;
    DispatchSemaphore done;
    for (int i = 0; i < 200; ++i) {
        first->async([&, i] {
            watch.run([&] {
                firstOrder.push_back(i);
                firstThread = std::this_thread::get_id();
            });
        });
        second->async([&, i] {
            watch.run([&] {
                secondOrder.push_back(i);
                secondThread = std::this_thread::get_id();
            });
            if (i == 199)
                first->async([&] { done.signal(); });
        });
    }
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_FALSE(watch.overlapped);
    EXPECT_EQ(firstThread, secondThread);
    ASSERT_EQ(firstOrder.size(), 200u);
    ASSERT_EQ(secondOrder.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(firstOrder[i], i);
        EXPECT_EQ(secondOrder[i], i);
    }
    bool bothCurrent = false;
    char name[16] = {};
    second->sync([&] {
        bothCurrent = first->isCurrent() && second->isCurrent();
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    EXPECT_TRUE(bothCurrent);
    EXPECT_STREQ(name, "AudioEmission");

    first.reset();
    DispatchSemaphore ranAfter;
    second->async([&] { ranAfter.signal(); });
    EXPECT_TRUE(ranAfter.waitFor(5s));
}

// A loop that lends its thread to driven queues, as the sound server's capture thread does: it
// runs what is due, then sleeps until the next deadline or until it is woken.
class DrivingLoop {
public:
    DrivingLoop()
        : driver_([this] {
            ++wakes_;
            std::lock_guard lock(mutex_);
            woken_ = true;
            cv_.notify_all();
        })
    {
        thread_ = std::thread([this] {
            driver_.bindToCurrentThread();
            for (;;) {
                const std::optional<DispatchTime> next = driver_.runDue();
                ++passes_;
                std::unique_lock lock(mutex_);
                const auto done = [&] { return woken_ || stop_; };
                if (next)
                    cv_.wait_until(lock, *next, done);
                else
                    cv_.wait(lock, done);
                if (stop_)
                    return;
                woken_ = false;
            }
        });
    }
    ~DrivingLoop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    SerialQueueDriver& driver() { return driver_; }
    std::thread::id threadID() const { return thread_.get_id(); }
    int wakes() const { return wakes_.load(); }
    // The passes that ended: runDue() returned and the loop went to its wait.
    int passes() const { return passes_.load(); }

private:
    std::atomic<int> wakes_ { 0 };
    std::atomic<int> passes_ { 0 };
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool stop_ = false;
    SerialQueueDriver driver_;
    std::thread thread_;
};

// Tasks run on the loop's thread, one at a time and in order. Posts from other threads while the
// loop is busy wake it once (they ride on one wake), one from the loop's own thread wakes nothing
// (the loop runs it before it sleeps), and once the loop is detached nothing wakes it.
TEST(SerialQueueDriver, RunsTasksOnTheLoopsThreadInOrderAndOnlyOtherThreadsWakeItOnce)
{
    DrivingLoop loop;
    auto queue = loop.driver().makeQueue("com.quillmarsh.Tandrel.Driven");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    OverlapWatch watch;
    DispatchSemaphore done;
    const auto record = [&](int i) {
        watch.run([&] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    };
    constexpr int kFromOutside = 50;
    constexpr int kFromInside = 10;
    {
        // The hold's post wakes the loop once; the loop is then inside a pass while the others come.
        testing::QueueHold hold(*queue);
        for (int i = 0; i < kFromOutside; ++i) {
            queue->async([&, i] {
                record(i);
                if (i + 1 < kFromOutside)
                    return;
                for (int j = 0; j < kFromInside; ++j)
                    queue->async([&, j] {
                        record(kFromOutside + j);
                        if (j + 1 == kFromInside)
                            done.signal();
                    });
            });
        }
    }
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_EQ(loop.wakes(), 2);
    EXPECT_FALSE(watch.overlapped);
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), std::size_t(kFromOutside + kFromInside));
    for (int i = 0; i < kFromOutside + kFromInside; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    for (const auto& id : threads)
        EXPECT_EQ(id, loop.threadID());

    loop.driver().detach();
    queue->async([] {});
    EXPECT_EQ(loop.wakes(), 2);
}

// A pass runs only the tasks that were ready when it began: a task that posts itself runs once a
// pass, and the loop goes back to its wait (its reads) between two runs of it.
TEST(SerialQueueDriver, ATaskThatPostsItselfRunsOnceAPass)
{
    DrivingLoop loop;
    auto queue = loop.driver().makeQueue("test");
    constexpr int kRuns = 20;
    std::vector<int> passAtRun; // the loop's thread only
    DispatchSemaphore done;
    std::function<void()> step = [&] {
        passAtRun.push_back(loop.passes());
        if (int(passAtRun.size()) == kRuns)
            done.signal();
        else
            queue->async(step);
    };
    queue->async(step);
    ASSERT_TRUE(done.waitFor(5s));
    for (std::size_t i = 1; i < passAtRun.size(); ++i)
        EXPECT_EQ(passAtRun[i], passAtRun[i - 1] + 1) << "run " << i;
}

// A delayed task bounds the loop's sleep, however it came: posted from another thread, moved
// sooner from another thread, or posted by a task of the loop itself (a timer that re-arms).
TEST(SerialQueueDriver, ADelayedTaskRunsAtItsDeadlineHoweverItWasPosted)
{
    enum class How { postedFromOutside, movedSoonerFromOutside, postedByItsOwnTask };
    const std::pair<How, const char*> cases[] = {
        { How::postedFromOutside, "posted from another thread" },
        { How::movedSoonerFromOutside, "moved sooner from another thread" },
        { How::postedByItsOwnTask, "posted by a task on the loop" },
    };
    for (const auto& [how, name] : cases) {
        SCOPED_TRACE(name);
        DrivingLoop loop;
        auto queue = loop.driver().makeQueue("test");
        std::atomic<bool> ran { false };
        DispatchSemaphore done;
        const auto task = [&] {
            ran = true;
            done.signal();
        };
        int owner = 0;
        const DispatchQueue::DelayedTaskKey key { &owner, 1 };
        const DispatchTime start = DispatchClock::now();
        const DispatchTime deadline = start + 50ms;
        switch (how) {
        case How::postedFromOutside:
            queue->asyncAt(deadline, task);
            break;
        case How::movedSoonerFromOutside:
            queue->asyncAtKeyed(start + 1h, task, key);
            ASSERT_TRUE(queue->moveDelayed(key, deadline));
            break;
        case How::postedByItsOwnTask:
            queue->async([&] { queue->asyncAt(deadline, task); });
            break;
        }
        ASSERT_TRUE(done.waitFor(5s));
        EXPECT_GE(DispatchClock::now(), deadline);
    }
}

// The engine's IO queue shares its emission queue's thread: on a driven one too, the two keep one
// order, each counts as current in the other's tasks, and a sync between them runs inline.
TEST(SerialQueueDriver, AQueueSharingTheLoopsThreadKeepsOneOrderAndSyncsInline)
{
    DrivingLoop loop;
    auto emission = loop.driver().makeQueue("test.emission");
    auto io = SerialQueue::create("test.io", *emission);
    std::vector<std::string> order; // the loop's thread only
    DispatchSemaphore done;
    bool ioCurrentInEmission = false;
    io->async([&] { order.push_back("io 1"); });
    emission->async([&] {
        order.push_back("emission 1");
        ioCurrentInEmission = io->isCurrent();
        io->sync([&] { order.push_back("io sync"); });
    });
    io->async([&] {
        order.push_back("io 2");
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(5s));
    EXPECT_TRUE(ioCurrentInEmission);
    EXPECT_FALSE(io->isCurrent());
    EXPECT_EQ(order, (std::vector<std::string> { "io 1", "emission 1", "io sync", "io 2" }));
}

TEST(ThreadName, KeepsFifteenCharactersWithoutTheProductPrefix)
{
    struct Case {
        const char* label;
        const char* expected;
    };
    const Case cases[] = {
        {"com.quillmarsh.Tandrel.CoreAudioIOProc", "CoreAudioIOProc"},
        {"com.quillmarsh.Tandrel.HighPrecisionQuantumClock", "HighPrecisionQu"},
        {"com.quillmarsh.Tandrel.NTP.LEFT", "NTP.LEFT"},
        {"short", "short"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortThreadName(c.label), c.expected) << c.label;
}

} // namespace
} // namespace tandrel
