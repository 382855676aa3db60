#include "platform/workspace/ManualSystemEvents.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace tandrel {
namespace {

TEST(SystemEventsTest, HandlersRunOnTheMainQueueInOrder)
{
    ManualMainLoop loop;
    ManualSystemEvents events;
    std::vector<std::string> seen;
    events.setSleepHandler([&](SystemEvents::SleepPermit) { seen.push_back("sleep"); });
    events.setWakeHandler([&] { seen.push_back("wake"); });

    std::thread([&] {
        events.sleep();
        events.wake();
    }).join();
    EXPECT_TRUE(seen.empty());
    loop.runPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake"}));
}

// The system may sleep once the handler lets its permit go, whether it returns with it or keeps
// a copy and releases later; a notice without a handler, or after the events went, lets it go too.
TEST(SystemEventsTest, ThePermitIsReleasedOnceWhenTheHandlerHasFinishedWithIt)
{
    ManualMainLoop loop;
    ManualSystemEvents events;

    std::size_t releasedDuringHandler = 99;
    events.setSleepHandler([&](SystemEvents::SleepPermit) { releasedDuringHandler = events.releasedPermits(); });
    events.sleep();
    loop.runPending();
    EXPECT_EQ(releasedDuringHandler, 0u);
    EXPECT_EQ(events.releasedPermits(), 1u);

    std::optional<SystemEvents::SleepPermit> kept;
    events.setSleepHandler([&](SystemEvents::SleepPermit permit) { kept = permit; });
    events.sleep();
    loop.runPending();
    EXPECT_EQ(events.releasedPermits(), 1u);
    auto copy = *kept;
    std::thread([&] { kept->release(); }).join(); // any thread
    EXPECT_EQ(events.releasedPermits(), 2u);
    copy.release();
    kept.reset();
    EXPECT_EQ(events.releasedPermits(), 2u);

    events.setSleepHandler({});
    events.sleep();
    loop.runPending();
    EXPECT_EQ(events.releasedPermits(), 3u);

    auto gone = std::make_unique<ManualSystemEvents>();
    gone->setSleepHandler([&](SystemEvents::SleepPermit) { ADD_FAILURE() << "handler of a destroyed object ran"; });
    gone->sleep();
    gone.reset();
    loop.runPending();
}

} // namespace
} // namespace tandrel
