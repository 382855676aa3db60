#include "platform/dispatch/CallRelay.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/capture/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace tandrel {
namespace {

struct Recorder {
    std::mutex lock;
    std::vector<std::uint64_t> calls;
    void record(std::uint64_t argument)
    {
        std::lock_guard guard(lock);
        calls.push_back(argument);
    }
};

// Calls run on the queue in the order posted, with their numbers; once the queue has grown to its
// length, a post allocates nothing (what an audio thread relies on).
TEST(CallRelay, PostsCallsInOrderWithoutAllocating)
{
    auto queue = SerialQueue::create("com.quillmarsh.Tandrel.Test");
    auto recorder = std::make_shared<Recorder>();
    const auto relay = CallRelay::make<Recorder, &Recorder::record>(recorder);
    DispatchSemaphore blocked;
    queue->async([&] { blocked.wait(); }); // holds the calls back, so that all are queued at once
    relay.post(*queue, 0);
    for (std::uint64_t n = 1; n < 10; ++n) {
        testing::AllocationScope scope;
        relay.post(*queue, n);
        EXPECT_EQ(scope.count(), 0u) << n;
    }
    blocked.signal();
    queue->sync([] {});
    EXPECT_EQ(recorder->calls, (std::vector<std::uint64_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
}

// A call whose object is gone does nothing; the relay may go before its queued calls, and a queue
// may drop a call without running it (ASan checks that nothing is freed twice or used after).
TEST(CallRelay, CallsOutliveTheirObjectAndRelaySafely)
{
    auto queue = SerialQueue::create("com.quillmarsh.Tandrel.Test");
    auto recorder = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> watched = recorder;
    DispatchSemaphore blocked;
    queue->async([&] { blocked.wait(); });
    const auto deadline = queue->now() + 1ms;
    {
        const auto relay = CallRelay::make<Recorder, &Recorder::record>(recorder);
        relay.post(*queue, 1);
        relay.postAt(*queue, deadline, 2);
    }
    recorder.reset();
    EXPECT_TRUE(watched.expired()) << "queued calls hold their object weakly";
    // Due at the same deadline but posted later, it runs after the delayed call.
    DispatchSemaphore delayedCallDone;
    queue->asyncAt(deadline, [&] { delayedCallDone.signal(); });
    blocked.signal();
    ASSERT_TRUE(delayedCallDone.waitFor(5s));

    auto kept = std::make_shared<Recorder>();
    {
        ManualMainLoop loop;
        const auto relay = CallRelay::make<Recorder, &Recorder::record>(kept);
        relay.post(mainQueue(), 3);
    } // the loop drops the call unrun
    EXPECT_TRUE(kept->calls.empty());
}

} // namespace
} // namespace tandrel
