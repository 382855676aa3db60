#include "platform/audio/PulseMainloopThread.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/realtime/AudioThreadPriority.h"

#include <gtest/gtest.h>
#include <pulse/mainloop-api.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// The capture thread reads on while a task of a queue on it posts itself: a pass of the loop runs
// the tasks that were ready when it began, then polls. (Run until none is ready, the task would
// keep a real-time thread from its reads, and from ever blocking, for as long as it posts.) The
// descriptor stays readable, so every poll dispatches one read.
TEST(PulseMainloopThreadTest, ATaskThatPostsItselfRunsWhileTheReadsGoOn)
{
    auto loop = PulseMainloopThread::create("test");
    ASSERT_TRUE(loop);
    const int readable = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(readable, 0);
    std::atomic<int> reads { 0 };
    pa_mainloop_api* api = loop->api();
    pa_io_event* io = api->io_new(api, readable, PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* counter) {
            ++*static_cast<std::atomic<int>*>(counter);
        },
        &reads);
    ASSERT_TRUE(loop->start());

    auto queue = loop->makeQueue("test");
    constexpr std::size_t kRuns = 50;
    std::vector<int> readsAtRun; // the loop's thread only
    DispatchSemaphore done;
    std::function<void()> step = [&] {
        readsAtRun.push_back(reads.load());
        if (readsAtRun.size() == kRuns)
            done.signal();
        else
            queue->async(step);
    };
    queue->async(step);
    const bool finished = done.waitFor(10s);
    loop->lock();
    api->io_free(io);
    loop->unlock();
    loop->stop();
    ::close(readable);

    ASSERT_TRUE(finished);
    for (std::size_t i = 1; i < readsAtRun.size(); ++i)
        EXPECT_GT(readsAtRun[i], readsAtRun[i - 1]) << "no read between runs " << i - 1 << " and " << i;
}

// What a thread that raises itself now gets.
AudioThreadPriority::Outcome raiseAThread(const std::string& role)
{
    std::promise<AudioThreadPriority::Outcome> outcome;
    auto got = outcome.get_future();
    std::thread([&] {
        AudioThreadPriority::shared().raiseCurrentThread(role, [&](AudioThreadPriority::Outcome o) { outcome.set_value(o); });
        got.wait();
    }).join();
    return got.get();
}

// A loop whose thread was raised releases it as it ends: however many loops come and go, the
// SIGXCPU handler still has room (AudioThreadPriority::kMaxRaisedThreads) for the next raised
// thread, which gets real time as one raised before them did.
TEST(PulseMainloopThreadTest, ALoopThatEndsReleasesItsRaisedThread)
{
    if (raiseAThread("before the loops") != AudioThreadPriority::Outcome::realtime)
        GTEST_SKIP() << "this process gets no real time here";
    for (std::size_t i = 0; i < AudioThreadPriority::kMaxRaisedThreads + 4; ++i) {
        auto loop = PulseMainloopThread::create("test");
        ASSERT_TRUE(loop);
        ASSERT_TRUE(loop->start());
        DispatchSemaphore running; // the loop knows its thread once it runs
        loop->makeQueue("test")->async([&] { running.signal(); });
        ASSERT_TRUE(running.waitFor(10s));
        loop->raiseForAudio();
        loop->stop();
    }
    EXPECT_EQ(raiseAThread("after the loops"), AudioThreadPriority::Outcome::realtime);
}

} // namespace
} // namespace tandrel
