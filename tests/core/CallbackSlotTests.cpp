#include "core/CallbackSlot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Blocks a handler mid-call until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void enterAndWait()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    bool waitEntered()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Replacing a handler from another thread while it runs neither waits for the call nor cuts it
// short: the running call finishes with the old handler (whose captures stay alive), and the next
// call gets the new one.
TEST(CallbackSlot, HandlerReplacedDuringACallFinishesWithTheOldOne)
{
    CallbackSlot<void(const std::string&)> slot;
    Gate gate;
    std::mutex seenLock;
    std::vector<std::string> seen;
    auto record = [&](std::string text) {
        std::lock_guard lock(seenLock);
        seen.push_back(std::move(text));
    };
    auto oldCaptures = std::make_shared<int>(1);
    std::weak_ptr<int> watchOld = oldCaptures;
    slot.set([&, captures = std::move(oldCaptures)](const std::string& text) {
        gate.enterAndWait();
        record("old " + text + " " + std::to_string(*captures));
    });

    auto running = std::async(std::launch::async, [&] { return slot("first"); });
    ASSERT_TRUE(gate.waitEntered());
    slot.set([&](const std::string& text) { record("new " + text); }); // returns while the old one runs
    EXPECT_FALSE(watchOld.expired()) << "the running call still holds the old handler";
    gate.release();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    EXPECT_TRUE(watchOld.expired()) << "released once its last call ended";

    EXPECT_TRUE(slot("second"));
    EXPECT_EQ(seen, (std::vector<std::string>{"old first 1", "new second"}));
}

TEST(CallbackSlot, HandlerMayReplaceOrRemoveItselfWhileRunning)
{
    CallbackSlot<void(int)> slot;
    std::vector<int> seen;
    slot.set([&](int v) {
        seen.push_back(v);
        slot.set([&](int w) {
            seen.push_back(-w);
            slot.set(nullptr);
        });
    });
    EXPECT_TRUE(slot(1));
    EXPECT_TRUE(slot(2));
    EXPECT_FALSE(slot(3)); // removed: nothing runs
    EXPECT_FALSE(static_cast<bool>(slot));
    EXPECT_EQ(seen, (std::vector<int>{1, -2}));
}

TEST(CallbackSlot, HandlerGivenAtCreationRuns)
{
    int calls = 0;
    CallbackSlot<void()> slot([&] { ++calls; });
    EXPECT_TRUE(slot());
    EXPECT_EQ(calls, 1);
    slot.set({}); // an empty function removes it as well
    EXPECT_FALSE(slot());
}

} // namespace
} // namespace tandrel
