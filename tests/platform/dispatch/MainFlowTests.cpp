#include "platform/dispatch/MainFlow.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace tandrel {
namespace {

// What a flow did, with the virtual time of each step in ms.
struct Trace {
    explicit Trace(ManualMainLoop& mainLoop) : loop(mainLoop), origin(mainLoop.now()) {}
    ManualMainLoop& loop;
    DispatchTime origin;
    std::vector<std::string> steps;
    void note(const std::string& step)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - origin).count();
        steps.push_back(step + "@" + std::to_string(ms));
    }
};

// Counts the flows whose frames are gone.
struct Sentinel {
    std::atomic<int>& destroyed;
    ~Sentinel() { ++destroyed; }
};

MainFlow<int> settle(FlowToken& token, Trace& trace)
{
    co_await sleep(token, 240ms);
    trace.note("settled");
    co_return 7;
}

MainFlow<> pass(std::shared_ptr<FlowToken> token, Trace& trace)
{
    trace.note("begin");
    // Awaited through a local: GCC 12 may destroy a temporary of a co_await expression twice.
    auto nested = settle(*token, trace);
    const int value = co_await std::move(nested);
    trace.note("nested gave " + std::to_string(value));
    co_await sleep(*token, 750ms);
    trace.note(token->isCancelled() ? "cancelled" : "listened");
    co_await sleep(*token, 930ms); // a cancelled flow does not wait
    trace.note("end");
}

TEST(MainFlow, WaitsOnVirtualTimeAndACancelEndsTheWaitOnTheNextTurn)
{
    ManualMainLoop loop;
    auto owner = std::make_shared<int>(0);
    Trace whole {loop};
    auto token = std::make_shared<FlowToken>();
    pass(token, whole).start(owner);
    EXPECT_TRUE(whole.steps.empty()); // starts on the next main-queue turn
    loop.advance(5s);
    EXPECT_THAT(whole.steps, ElementsAre("begin@0", "settled@240", "nested gave 7@240", "listened@990", "end@1920"));

    Trace cut {loop};
    token = std::make_shared<FlowToken>();
    pass(token, cut).start(owner);
    loop.advance(500ms);
    token->cancel();
    token->cancel(); // a second cancel wakes nothing more
    EXPECT_EQ(cut.steps.size(), 3u); // the cancel itself resumes nothing
    loop.runPending();
    EXPECT_THAT(cut.steps, ElementsAre("begin@0", "settled@240", "nested gave 7@240", "cancelled@500", "end@500"));
    loop.advance(5s); // the dropped wait's timer finds the flow gone on
    EXPECT_EQ(cut.steps.size(), 5u);
}

MainFlow<> guarded(std::shared_ptr<FlowToken> token, std::atomic<int>& destroyed, std::vector<std::string>& steps)
{
    Sentinel sentinel {destroyed};
    co_await sleep(*token, 1s);
    steps.push_back("resumed");
}

TEST(MainFlow, AFlowWhoseOwnerIsGoneOrWhoseWakeUpIsDroppedIsDestroyedNotResumed)
{
    std::atomic<int> destroyed {0};
    std::vector<std::string> steps;
    {
        ManualMainLoop loop;
        auto owner = std::make_shared<int>(0);
        guarded(std::make_shared<FlowToken>(), destroyed, steps).start(owner);
        loop.runPending();
        owner.reset();
        loop.advance(2s);
        EXPECT_EQ(destroyed, 1);

        auto living = std::make_shared<int>(0);
        guarded(std::make_shared<FlowToken>(), destroyed, steps).start(living);
        loop.runPending();
        EXPECT_EQ(destroyed, 1);
    } // the loop drops the pending wake-up
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(steps.empty());
}

// A worker held until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    void enterAndWait()
    {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool hasEntered()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
};

MainFlow<> analyse(std::shared_ptr<FlowToken> token, std::shared_ptr<Gate> gate, std::vector<std::string>& steps)
{
    auto worker = runOnWorker(*token, [gate] {
        const bool onMain = mainQueue().isCurrent();
        gate->enterAndWait();
        return std::string(onMain ? "ran on main" : "ran on a worker");
    });
    const auto result = co_await worker;
    steps.push_back(result.value_or("no result") + (mainQueue().isCurrent() ? ", back on main" : ", elsewhere")
        + (token->isCancelled() ? ", cancelled" : ""));
}

TEST(MainFlow, WorkRunsOnAWorkerAndACancelDoesNotWaitForIt)
{
    ManualMainLoop loop;
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> steps;

    auto gate = std::make_shared<Gate>();
    analyse(std::make_shared<FlowToken>(), gate, steps).start(owner);
    loop.runPending();
    gate->release();
    ASSERT_TRUE(loop.runUntil([&] { return !steps.empty(); }));
    EXPECT_THAT(steps, ElementsAre("ran on a worker, back on main"));

    steps.clear();
    auto held = std::make_shared<Gate>();
    auto token = std::make_shared<FlowToken>();
    analyse(token, held, steps).start(owner);
    loop.runPending();
    ASSERT_TRUE(testing::eventually([&] { return held->hasEntered(); })); // entering posts nothing to wake the loop
    token->cancel();
    loop.runPending();
    EXPECT_THAT(steps, ElementsAre("no result, back on main, cancelled"));

    // The late result finds the flow gone on and is dropped. The worker lets go of the gate only
    // after it has posted its result, and posts nothing after it: nothing wakes the loop then.
    std::weak_ptr<Gate> watch = held;
    held->release();
    held.reset();
    ASSERT_TRUE(testing::eventually([&] { return watch.expired(); }));
    loop.runPending();
    EXPECT_EQ(steps.size(), 1u);
}

MainFlow<> ask(std::shared_ptr<FlowToken> token, std::vector<std::string>& steps)
{
    auto answer = awaitAnswer<bool>(*token, [](std::function<void(bool)> reply) {
        std::thread([reply = std::move(reply)] { reply(true); }).detach();
    });
    const auto granted = co_await answer;
    steps.push_back(granted.value_or(false) ? "granted" : "no answer");
}

TEST(MainFlow, AnAnswerFromAnotherThreadResumesOnMain)
{
    ManualMainLoop loop;
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> steps;
    ask(std::make_shared<FlowToken>(), steps).start(owner);
    ASSERT_TRUE(loop.runUntil([&] { return !steps.empty(); }));
    EXPECT_THAT(steps, ElementsAre("granted"));
}

} // namespace
} // namespace tandrel
