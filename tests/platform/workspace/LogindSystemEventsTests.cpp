#include "platform/workspace/LogindSystemEvents.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/LogLines.h"
#include "tests/support/dbus/FakeLogind.h"
#include "tests/support/dbus/PrivateBusTest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeLogind;

// startLogind() adds the fake logind and the events under test, and waits until they hold
// their inhibitor.
class LogindSystemEventsTest : public testing::PrivateBusTest {
protected:
    void startLogind(std::chrono::microseconds inhibitDelayMax = SystemEvents::kDefaultSleepDelay)
    {
        logind.emplace(bus, inhibitDelayMax);
        ASSERT_EQ(logind->error(), "");
        events.emplace(LogindSystemEvents::Options{bus.address()});
        ASSERT_TRUE(logind->waitForHeldInhibitors(1));
    }

    std::optional<FakeLogind> logind;
    std::optional<LogindSystemEvents> events;
};

TEST_F(LogindSystemEventsTest, HoldsADelayInhibitorAndReadsTheDelayFromTheBus)
{
    startLogind(3'200'000us);
    const auto call = logind->lastInhibit();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->what, "sleep");
    EXPECT_EQ(call->who, "Tandrel");
    EXPECT_EQ(call->mode, "delay");
    EXPECT_FALSE(call->why.empty());
    EXPECT_EQ(call->count, 1u);
    EXPECT_TRUE(loop.runUntil([&] { return events->sleepDelay() == 3'200'000us; }));
    EXPECT_EQ(lines->count("E "), 0u);
}

// PrepareForSleep(true): the sleep handler runs while the inhibitor still holds, and the
// inhibitor closes when the handler lets its permit go. PrepareForSleep(false): a new
// inhibitor, then the wake handler.
TEST_F(LogindSystemEventsTest, SleepRunsTheHandlerThenClosesTheInhibitorAndWakeTakesANewOne)
{
    startLogind();
    std::vector<std::string> seen;
    std::optional<SystemEvents::SleepPermit> kept;
    events->setSleepHandler([&](SystemEvents::SleepPermit permit) {
        seen.push_back("sleep, held " + std::to_string(logind->heldInhibitors().value_or(99)));
        kept = permit;
    });
    events->setWakeHandler([&] { seen.push_back("wake"); });

    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(loop.runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"sleep, held 1"}));
    EXPECT_EQ(logind->heldInhibitors(), 1u); // the handler still holds its permit
    kept->release();
    EXPECT_TRUE(logind->waitForHeldInhibitors(0));

    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    ASSERT_TRUE(loop.runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), "wake");
    EXPECT_TRUE(logind->waitForHeldInhibitors(1));
    EXPECT_EQ(logind->lastInhibit()->count, 2u);

    // A handler that keeps no copy lets the system sleep as soon as it returns.
    events->setSleepHandler([&](SystemEvents::SleepPermit) { seen.push_back("sleep again"); });
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(loop.runUntil([&] { return seen.size() == 3; }));
    EXPECT_TRUE(logind->waitForHeldInhibitors(0));
}

// A sleep handler that never let its permit go (a hung stop) must not close the inhibitor taken
// after the wake when it finally does.
TEST_F(LogindSystemEventsTest, APermitFromAnEarlierSleepLeavesTheNewInhibitorAlone)
{
    startLogind();
    std::optional<SystemEvents::SleepPermit> stale;
    bool woke = false;
    events->setSleepHandler([&](SystemEvents::SleepPermit permit) { stale = permit; });
    events->setWakeHandler([&] { woke = true; });
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(loop.runUntil([&] { return stale.has_value(); }));
    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    ASSERT_TRUE(loop.runUntil([&] { return woke; }));
    ASSERT_TRUE(logind->waitForHeldInhibitors(1)); // the old one closed, the new one held
    ASSERT_EQ(logind->lastInhibit()->count, 2u);

    stale->release();
    stale.reset();
    EXPECT_EQ(logind->heldInhibitors(), 1u);
}

TEST_F(LogindSystemEventsTest, TheDestructorClosesTheInhibitor)
{
    startLogind();
    events.reset();
    EXPECT_TRUE(logind->waitForHeldInhibitors(0));
}

// A machine without logind: no system bus at all, a bus where nobody owns the name, or one where
// its start fails (installed, but the machine runs without systemd). Each gives one plain line and
// no error for the report, and no handler ever runs.
TEST(LogindSystemEventsWithoutLogindTest, IsOnePlainLineAndNoError)
{
    struct Case {
        const char* name;
        bool bus;
        std::vector<std::string> failingActivations;
        const char* line;
    };
    const Case cases[] = {
        {"no system bus", false, {}, "Bus D-Bus système (unix:path=/nonexistent/tandrel-test/bus) indisponible"},
        {"name without owner", true, {}, "logind absent du bus système"},
        {"failing activation", true, {"org.freedesktop.login1"}, "logind absent du bus système"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainLoop loop;
        testing::LogSinkReset reset;
        auto lines = testing::LogLines::install();
        std::optional<testing::PrivateBus> bus;
        if (c.bus) {
            bus.emplace(c.failingActivations);
            if (!bus->skipReason().empty())
                GTEST_SKIP() << bus->skipReason();
        }
        {
            LogindSystemEvents events({bus ? bus->address() : "unix:path=/nonexistent/tandrel-test/bus"});
            events.setSleepHandler([](SystemEvents::SleepPermit) { ADD_FAILURE() << "sleep handler ran"; });
            events.setWakeHandler([] { ADD_FAILURE() << "wake handler ran"; });
            ASSERT_TRUE(loop.runUntil([&] { return lines->contains(c.line); }, std::chrono::seconds(30)));
            // Both first exchanges (the delay and the inhibitor) have failed before the events go.
            loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_EQ(events.sleepDelay(), SystemEvents::kDefaultSleepDelay);
        }
        loop.runPending();
        EXPECT_EQ(lines->count("E "), 0u) << ::testing::PrintToString(lines->lines());
        EXPECT_EQ(lines->count(c.line), 1u);
        EXPECT_EQ(lines->lines().size(), 1u) << ::testing::PrintToString(lines->lines());
    }
}

} // namespace
} // namespace tandrel
