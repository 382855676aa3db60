/*
 * Checks the volume display from the number of filled segments to the notification sent over a
 * private D-Bus. The presenter first probes for a notification server and holds the newest level
 * until the answer comes. If a server is there, the level is sent and later ones replace it on
 * screen. If none answers, that result is kept for a fixed time before a show probes again, so
 * when the fake server starts relative to the first show decides what each test sees.
 */
#include "hotkeys/NativeOSDPresenter.h"

#include "platform/notify/FreedesktopNotifications.h"
#include "tests/support/dbus/FakeNotificationServer.h"
#include "tests/support/dbus/PrivateBusTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace tandrel {
namespace {

using testing::FakeNotificationServer;

TEST(VolumeHUDArguments, SegmentsAndImage)
{
    // The level is clamped to 0..1, multiplied by 64 and rounded: 0.0078125 gives 0.5 and so one
    // segment, 0.007 gives 0.448 and so none. Image 4 goes with zero segments, whether from
    // muting, a low level or NaN; infinity clamps to 64.
    const struct {
        float volume;
        bool muted;
        int image;
        std::uint32_t filled;
    } cases[] = {
        {0.5F, false, 3, 32},  {0.0078125F, false, 3, 1}, {0.007F, false, 4, 0}, {1.2F, false, 3, 64},
        {-0.3F, false, 4, 0},  {0.8F, true, 4, 0},        {1.0F, false, 3, 64},  {0.0F, false, 4, 0},
        {NAN, false, 4, 0},    {INFINITY, false, 3, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeHUDArguments::forVolume(c.volume, c.muted), (VolumeHUDArguments{c.image, c.filled}))
            << c.volume << " muted " << c.muted;
    }
}

class NativeOSDPresenterTest : public testing::PrivateBusTest {
protected:
    // Members are built in order after the base class, so the bus has an address by now and the
    // presenter below gets a finished client.
    std::shared_ptr<FreedesktopNotifications> notifications =
        std::make_shared<FreedesktopNotifications>(FreedesktopNotifications::Options{bus.address()});
    std::shared_ptr<NativeOSDPresenter> presenter = NativeOSDPresenter::create(notifications);
};

TEST_F(NativeOSDPresenterTest, EachShowReplacesTheLastWithTheLevelHints)
{
    // Started before the first show, so that the probe finds it.
    FakeNotificationServer server(bus);
    ASSERT_EQ(server.error(), "");
    presenter->showVolumeHUD(0.5F, false); // held until the probe answers
    presenter->showVolumeHUD(0.25F, false);
    // Two shows led to one call: the second level replaced the held one, and 25 is what arrives.
    ASSERT_TRUE(loop.runUntil([&] { return server.calls().size() == 1; }));
    // Shown whether or not the first Notify has been answered yet: a later one always carries
    // its id (one waiting for the answer is sent after it).
    presenter->showVolumeHUD(0.75F, true);
    presenter->showVolumeHUD(0.25F, true);
    // One or two more calls may come, depending on timing. Both levels are muted, so the checks on
    // calls[1] hold either way.
    ASSERT_TRUE(loop.runUntil([&] { return server.calls().size() >= 2; }));

    const auto calls = server.calls();
    EXPECT_EQ(calls[0]["replaces_id"], 0);
    EXPECT_EQ(calls[0]["hints"], nlohmann::json::parse(R"({"value": 25, "synchronous": "volume", "transient": true})"));
    EXPECT_EQ(calls[0]["expire_timeout"], 1000);
    EXPECT_EQ(calls[0]["app_name"], "Tandrel");
    EXPECT_EQ(calls[0]["app_icon"], "audio-volume-high");
    // A nonzero id means the notification on screen is updated rather than a new one stacked on
    // it.
    EXPECT_NE(calls[1]["replaces_id"], 0);
    // Muting sends 0 whatever the level, here 0.25.
    EXPECT_EQ(calls[1]["hints"]["value"], 0);
    EXPECT_EQ(calls[1]["app_icon"], "audio-volume-muted");
}

TEST_F(NativeOSDPresenterTest, WithoutAServerNothingIsShownAndNothingAskedAgainWithinAMinute)
{
    presenter->showVolumeHUD(0.5F, false);
    // The failed probe must be logged before the server starts, or it might still find it.
    ASSERT_TRUE(loop.runUntil([&] { return lines->contains("GetServerInformation"); }));
    // A server that comes a moment later is not asked yet: the absent answer holds for a minute.
    FakeNotificationServer server(bus);
    ASSERT_EQ(server.error(), "");
    // One second short of the interval, the last stretch in which the old answer must hold.
    loop.advance(NativeOSDPresenter::kProbeAgainAfter - std::chrono::seconds(1));
    for (int step = 0; step < 3; ++step)
        presenter->showVolumeHUD(0.1F * static_cast<float>(step), false);
    // The condition is never true, so the loop runs the full 300 ms and a stray call has time to
    // arrive.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(server.calls().empty());
    EXPECT_EQ(lines->count("Notifications indisponibles"), 1U);
}

TEST_F(NativeOSDPresenterTest, AServerThatAppearsAfterLaunchGetsTheNextShowAMinuteLater)
{
    presenter->showVolumeHUD(0.5F, false);
    ASSERT_TRUE(loop.runUntil([&] { return lines->contains("GetServerInformation"); }));
    FakeNotificationServer server(bus); // the desktop's server, autostarted after Tandrel
    ASSERT_EQ(server.error(), "");
    loop.advance(NativeOSDPresenter::kProbeAgainAfter);
    // The interval is over, so this show probes again and its level is sent once the server
    // answers.
    presenter->showVolumeHUD(0.25F, false);
    ASSERT_TRUE(loop.runUntil([&] { return server.calls().size() == 1; }));
    EXPECT_EQ(server.calls()[0]["hints"]["value"], 25);
    presenter->showVolumeHUD(0.75F, false);
    ASSERT_TRUE(loop.runUntil([&] { return server.calls().size() == 2; }));
    EXPECT_EQ(server.calls()[1]["hints"]["value"], 75);
    // Still the one line from the first probe, since the second succeeded.
    EXPECT_EQ(lines->count("Notifications indisponibles"), 1U);
}

} // namespace
} // namespace tandrel
