/*
 * Checks the desktop appearance read over D-Bus against a fake settings portal, and the scripted
 * appearance on its own. Tests that need a bus start a private daemon and skip where it is
 * unavailable. Each portal-backed appearance is given time for its first reading before its values
 * are compared; later changes are made through the fake portal and awaited through a handler that
 * collects the notices.
 */
#include "platform/appearance/PortalDesktopAppearance.h"
#include "platform/appearance/ScriptedDesktopAppearance.h"
#include "tests/platform/appearance/PortalTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeSettingsPortal;
using testing::PrivateSessionBus;

constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kInterface = "org.gnome.desktop.interface";

// Collects what the handler was told, from the appearance's thread.
class Notices {
public:
    void attach(DesktopAppearance& appearance)
    {
        appearance.setChangeHandler([this](const DesktopAppearanceValues& values) {
            std::lock_guard guard(lock_);
            seen_.push_back(values);
            changed_.notify_all();
        });
    }
    bool waitFor(const DesktopAppearanceValues& expected)
    {
        std::unique_lock guard(lock_);
        // The condition is tested before sleeping, so a notice that came before this call counts.
        // Only the latest one is compared, so an intermediate notice does not fail the wait; the
        // 10 s matter only when the expected values never come.
        return changed_.wait_for(guard, 10s, [&] { return !seen_.empty() && seen_.back() == expected; });
    }
    std::size_t count()
    {
        std::lock_guard guard(lock_);
        return seen_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<DesktopAppearanceValues> seen_;
};

std::unique_ptr<PortalDesktopAppearance> readAppearance(const std::string& address)
{
    auto appearance = std::make_unique<PortalDesktopAppearance>(PortalDesktopAppearance::Options { address, 2000ms });
    // Expected to hold without a portal or even a bus: settling on the fallbacks counts as a
    // reading too. A failure here does not return, so the caller still gets an object to compare.
    EXPECT_TRUE(appearance->waitForFirstReading(10s));
    return appearance;
}

TEST(PortalDesktopAppearance, ReadsTheThreeKeysAndFollowsSettingChanged)
{
    PrivateSessionBus bus;
    TANDREL_SKIP_WITHOUT_DBUS(bus);
    FakeSettingsPortal portal(bus.address());
    // Set before the appearance exists, so it cannot have heard these signals and must fetch the
    // three values itself.
    ASSERT_TRUE(portal.setNumber(kAppearance, "color-scheme", 1));
    ASSERT_TRUE(portal.setNumber(kAppearance, "contrast", 1));
    ASSERT_TRUE(portal.setFlag(kInterface, "enable-animations", false));

    auto appearance = readAppearance(bus.address());
    // Color scheme 1 is expected as dark, contrast 1 as high contrast, and the animation flag as
    // given. Below, `expected` changes one field at a time, so each wait also checks that the
    // other fields were kept.
    DesktopAppearanceValues expected { true, ColorSchemePreference::dark, true, false };
    EXPECT_EQ(appearance->values(), expected);

    Notices notices;
    // Attached after the first reading was compared, so that the count at the end covers the
    // changes made from here on.
    notices.attach(*appearance);
    ASSERT_TRUE(portal.setNumber(kAppearance, "color-scheme", 2));
    expected.colorScheme = ColorSchemePreference::light;
    EXPECT_TRUE(notices.waitFor(expected));
    ASSERT_TRUE(portal.setNumber(kAppearance, "contrast", 0));
    expected.highContrast = false;
    EXPECT_TRUE(notices.waitFor(expected));
    ASSERT_TRUE(portal.setFlag(kInterface, "enable-animations", true));
    expected.animationsEnabled = true;
    EXPECT_TRUE(notices.waitFor(expected));
    // Another key, and a known key with a value of the wrong type, change nothing; the marker
    // change after them shows they were processed first.
    ASSERT_TRUE(portal.setNumber(kAppearance, "accent-color", 3));
    ASSERT_TRUE(portal.setFlag(kAppearance, "color-scheme", true));
    ASSERT_TRUE(portal.setNumber(kAppearance, "color-scheme", 0));
    expected.colorScheme = ColorSchemePreference::noPreference;
    EXPECT_TRUE(notices.waitFor(expected));
    // One notice for each real change: scheme to 2, contrast to 0, animations on, scheme to 0. A
    // notice for the unknown key or the mistyped value would make it more, which comparing the
    // latest values alone could miss.
    EXPECT_EQ(notices.count(), 4u);
}

// The portal runs but answers NotFound for each key. The first value is still expected to be true,
// while the others stay at no preference, no high contrast and animations on.
TEST(PortalDesktopAppearance, PortalWithoutTheKeysKeepsTheDefaults)
{
    PrivateSessionBus bus;
    TANDREL_SKIP_WITHOUT_DBUS(bus);
    FakeSettingsPortal portal(bus.address());
    ASSERT_TRUE(portal.isReady());
    auto appearance = readAppearance(bus.address());
    EXPECT_EQ(appearance->values(), (DesktopAppearanceValues { true, ColorSchemePreference::noPreference, false, true }));
}

TEST(PortalDesktopAppearance, NoPortalOnTheBusGivesTheFallbacksAndALaterPortalIsFollowed)
{
    PrivateSessionBus bus;
    TANDREL_SKIP_WITHOUT_DBUS(bus);
    auto appearance = readAppearance(bus.address());
    EXPECT_EQ(appearance->values(), DesktopAppearanceValues {});

    Notices notices;
    notices.attach(*appearance);
    // The portal takes its name only now, after the appearance has settled on its fallbacks. The
    // command below both stores the value and emits the signal, so dark can arrive by a fresh read
    // or by the signal.
    FakeSettingsPortal portal(bus.address());
    ASSERT_TRUE(portal.setNumber(kAppearance, "color-scheme", 1));
    EXPECT_TRUE(notices.waitFor({ true, ColorSchemePreference::dark, false, true }));
}

TEST(PortalDesktopAppearance, NoBusGivesTheFallbacks)
{
    // Nothing listens at this path, so the connection itself fails; the test needs no daemon and
    // therefore has no skip.
    auto appearance = readAppearance("unix:path=/nonexistent/tandrel-test-bus");
    EXPECT_EQ(appearance->values(), DesktopAppearanceValues {});
}

TEST(ScriptedDesktopAppearance, TellsTheHandlerOnlyOfRealChanges)
{
    ScriptedDesktopAppearance appearance;
    int notices = 0;
    appearance.setChangeHandler([&](const DesktopAppearanceValues&) { ++notices; });
    // Equal to the initial values, so no notice is due; nor is one for the repeated dark below,
    // which leaves 1 for three calls. The count is read without waiting, so the handler has to run
    // inside set().
    appearance.set({});
    appearance.set({ true, ColorSchemePreference::dark, false, true });
    appearance.set({ true, ColorSchemePreference::dark, false, true });
    EXPECT_EQ(notices, 1);
}

} // namespace
} // namespace tandrel
