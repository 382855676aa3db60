#include "tests/app/support/ChildProcess.h"
#include "tests/app/support/FakeStatusNotifierWatcher.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/TreePath.h"
#include "tests/support/dbus/FakeNotificationServer.h"
#include "tests/support/QuietSkip.h"
#include "tests/support/dbus/PrivateBus.h"
#include "tests/support/x11/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A launch's end is an event; this limit only a hang reaches (a sanitized launch on a crowded
// machine takes up to 24 s, docs/testing.md), and a hang is named with where it waits.
constexpr auto kLiveness = 120s;
using testing::ChildProcess;

// The popover as X shows it: a mapped override-redirect window of the popover's size, of our class.
int shownPopovers(Display* display)
{
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    int shown = 0;
    for (unsigned int index = 0; index < count; ++index) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, children[index], &attributes) || attributes.map_state != IsViewable
            || !attributes.override_redirect || attributes.width != 372)
            continue;
        XClassHint hint {};
        if (XGetClassHint(display, children[index], &hint)) {
            std::string name = std::string(hint.res_name ? hint.res_name : "") + (hint.res_class ? hint.res_class : "");
            if (name.find("andrel") != std::string::npos)
                ++shown;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XFree(children);
    return shown;
}

// Under Xvfb, with a private session bus whose tray watcher is ours and the project's headless
// PulseAudio daemon, the real tandrel puts its item in the tray and the tray's clicks open and
// close the popover.
class TrayEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!bus_.skipReason().empty())
            TANDREL_QUIET_SKIP(bus_.skipReason());
        fs::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
        xvfb_ = std::make_unique<testing::XvfbServer>("1280x800x24");
        if (!xvfb_->skipReason().empty())
            TANDREL_QUIET_SKIP(xvfb_->skipReason());
        display_ = xvfb_->display();

        watcher_ = std::make_unique<testing::FakeStatusNotifierWatcher>(bus_);
        ASSERT_TRUE(watcher_->error().empty()) << watcher_->error();

        pulseDirectory_ = dir_.path() / "pulse";
        std::string start = tandrel::test::treePath(TANDREL_PULSE_TEST_DAEMON) + " start " + pulseDirectory_.string();
        ASSERT_EQ(std::system(start.c_str()), 0);
        pulseStarted_ = true;
        if (fs::exists(pulseDirectory_ / "unavailable"))
            TANDREL_QUIET_SKIP("no PulseAudio daemon: " + testing::readFile(pulseDirectory_ / "unavailable"));
        pulseServer_ = testing::readFile(pulseDirectory_ / "server");
        pulseServer_.erase(pulseServer_.find_last_not_of('\n') + 1);
    }

    void TearDown() override
    {
        if (pulseStarted_)
            std::system(
                (tandrel::test::treePath(TANDREL_PULSE_TEST_DAEMON) + " stop " + pulseDirectory_.string()).c_str());
    }

    fs::path runtime() const { return dir_.path() / "runtime"; }
    fs::path config() const { return dir_.path() / "config"; }
    fs::path settingsFile() const { return config() / "com.quillmarsh.Tandrel.json"; }

    // The settings of a user who has seen the introduction.
    void seedSettings()
    {
        fs::create_directories(config());
        testing::writeFile(settingsFile(),
                           "{\"Tandrel.HasPlayedAcousticIntro.v1\": true, \"Tandrel.MasterVolume\": 0.4}");
    }

    std::unique_ptr<ChildProcess> launchTandrel(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), tandrel::test::treePath(TANDREL_EXECUTABLE));
        return std::make_unique<ChildProcess>(arguments,
            ChildProcess::environmentWith({{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-system-bus").string()},
                                           {"XDG_RUNTIME_DIR", runtime().string()},
                                           {"TANDREL_CONFIG_DIR", config().string()}, {"HOME", dir_.path().string()},
                                           {"PULSE_SERVER", pulseServer_}, {"TANDREL_AUDIO_BACKEND", ""},
                                           {"XDG_CURRENT_DESKTOP", ""}, {"XDG_SESSION_TYPE", ""},
                                           {"WAYLAND_DISPLAY", ""}, {"XDG_DATA_DIRS", dataDirs_}}),
            dir_.path() / ("tandrel-" + std::to_string(launches_++)));
    }

    testing::TemporaryDirectory dir_;
    testing::PrivateBus bus_;
    std::unique_ptr<testing::XvfbServer> xvfb_;
    std::unique_ptr<testing::FakeStatusNotifierWatcher> watcher_;
    fs::path pulseDirectory_;
    bool pulseStarted_ = false;
    std::string pulseServer_;
    std::string display_;
    // The build's share folder first, as an installed program's would be on the data path.
    std::string dataDirs_ = (fs::path(tandrel::test::treePath(TANDREL_EXECUTABLE)).parent_path().parent_path() / "share").string()
        + ":/usr/share";
    int launches_ = 0;
};

TEST_F(TrayEndToEndTest, TheTrayItemRegistersAndItsClicksToggleThePopover)
{
    seedSettings();
    auto tandrel = launchTandrel();
    std::vector<std::string> items;
    ASSERT_TRUE(testing::waitUntil([&] {
        items = watcher_->registeredItems();
        return !items.empty() || !tandrel->running();
    })) << tandrel->errors();
    ASSERT_EQ(items.size(), 1u) << tandrel->errors();
    EXPECT_EQ(tandrel->errors().find("QSystemTrayIcon"), std::string::npos) << tandrel->errors();
    // No speaker is chosen: the host is offered that state's symbolic icon by name, to tint for
    // its panel, and a tooltip that says so.
    EXPECT_TRUE(testing::waitUntil([&] {
        return watcher_->itemProperty(items.front(), "IconName") == "tandrel-no-speakers-symbolic";
    })) << watcher_->itemProperty(items.front(), "IconName");
    EXPECT_EQ(watcher_->toolTipTitle(items.front()), "Tandrel — No speakers chosen");

    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(shownPopovers(display), 0);
    ASSERT_TRUE(watcher_->activate(items.front()));
    EXPECT_TRUE(testing::waitUntil([&] { return shownPopovers(display) == 1; })) << tandrel->errors();
    ASSERT_TRUE(watcher_->activate(items.front()));
    EXPECT_TRUE(testing::waitUntil([&] { return shownPopovers(display) == 0; })) << tandrel->errors();
    XCloseDisplay(display);

    // A later launch hands its URL over and ends.
    auto second = launchTandrel({"tandrel://volume?set=25"});
    EXPECT_EQ(second->exitCodeUnlessHung(kLiveness), 0) << second->errors();
    EXPECT_TRUE(tandrel->running());

    tandrel->signal(SIGTERM);
    EXPECT_EQ(tandrel->exitCodeUnlessHung(kLiveness), 0) << tandrel->errors();
    // The settings are whole after the signal.
    auto settings = testing::readFile(settingsFile());
    EXPECT_NE(settings.find("\"Tandrel.MasterVolume\": 0.25"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"Tandrel.HasPlayedAcousticIntro.v1\": true"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"Tandrel.MigratedLegacyDefaults.v1\": true"), std::string::npos) << settings;
}

// With outputs of the daemon chosen, the item names the state it shows as the stream starts and
// stops by URL, each with its tooltip: the host is offered that state's symbolic icon. A right
// output that is not there leaves the left one playing alone.
TEST_F(TrayEndToEndTest, TheItemNamesTheIconOfEachStateItPassesThrough)
{
    struct Case {
        const char* right;
        const char* streamingIcon;
        const char* streamingTip;
    };
    for (const Case& pair : {Case {"test_speakers", "tandrel-stereo-symbolic", "Tandrel — Stereo Streaming"},
                             Case {"gone", "tandrel-mono-left-symbolic", "Tandrel — Streaming to the left speaker only"}}) {
        SCOPED_TRACE(pair.right);
        fs::create_directories(config());
        testing::writeFile(settingsFile(), std::string("{\"Tandrel.HasPlayedAcousticIntro.v1\": true, ")
                                               + "\"Tandrel.LeftSpeakerID\": \"coreaudio:test_usb\", "
                                               + "\"Tandrel.RightSpeakerID\": \"coreaudio:" + pair.right + "\"}");
        // The watcher keeps an ended launch's item listed: this launch's is the one it adds.
        const auto before = watcher_->registeredItems().size();
        auto tandrel = launchTandrel();
        std::vector<std::string> items;
        ASSERT_TRUE(testing::waitUntil([&] {
            items = watcher_->registeredItems();
            return items.size() > before || !tandrel->running();
        })) << tandrel->errors();
        ASSERT_GT(items.size(), before) << tandrel->errors();
        const auto item = items.back();
        const auto showsState = [&](const std::string& icon, const std::string& tip) {
            const bool shown = testing::waitUntil([&] {
                return watcher_->itemProperty(item, "IconName") == icon && watcher_->toolTipTitle(item) == tip;
            });
            return shown ? ::testing::AssertionSuccess()
                         : ::testing::AssertionFailure() << watcher_->itemProperty(item, "IconName") << ", \""
                                                         << watcher_->toolTipTitle(item) << "\": " << tandrel->errors();
        };
        EXPECT_TRUE(showsState("tandrel-idle-symbolic", "Tandrel — Not streaming"));
        EXPECT_EQ(launchTandrel({"tandrel://start"})->exitCodeUnlessHung(kLiveness), 0);
        EXPECT_TRUE(showsState(pair.streamingIcon, pair.streamingTip));
        EXPECT_EQ(launchTandrel({"tandrel://stop"})->exitCodeUnlessHung(kLiveness), 0);
        EXPECT_TRUE(showsState("tandrel-idle-symbolic", "Tandrel — Not streaming"));
        tandrel->signal(SIGTERM);
        EXPECT_EQ(tandrel->exitCodeUnlessHung(kLiveness), 0) << tandrel->errors();
    }
}

TEST_F(TrayEndToEndTest, TheFirstLaunchOpensThePopoverForTheIntroduction)
{
    auto tandrel = launchTandrel();
    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(testing::waitUntil([&] { return shownPopovers(display) == 1; })) << tandrel->errors();
    XCloseDisplay(display);
    tandrel->signal(SIGTERM);
    EXPECT_EQ(tandrel->exitCodeUnlessHung(kLiveness), 0) << tandrel->errors();
    EXPECT_NE(testing::readFile(settingsFile()).find("\"Tandrel.HasPlayedAcousticIntro.v1\": true"), std::string::npos);
}

TEST_F(TrayEndToEndTest, AGlobalShortcutStepsTheVolumeAndShowsTheDesktopsVolumeDisplay)
{
    testing::FakeNotificationServer notifications(bus_);
    fs::create_directories(config());
    testing::writeFile(settingsFile(), "{\"Tandrel.HasPlayedAcousticIntro.v1\": true, \"Tandrel.MasterVolume\": 0.5, "
                                       "\"Tandrel.LinkHardwareVolumeKeys\": true}");
    auto tandrel = launchTandrel();
    ASSERT_TRUE(testing::waitUntil([&] { return !watcher_->registeredItems().empty() || !tandrel->running(); }))
        << tandrel->errors();

    // Super+F12 is the linked volume-up key; the program grabs it once its coordinator stands.
    testing::XTestKeyboard keyboard(display_);
    ASSERT_TRUE(keyboard.connected());
    ASSERT_TRUE(testing::waitUntil([&] {
        keyboard.type({"Super_L", "F12"});
        return notifications.waitForCalls(1, 200ms) || !tandrel->running();
    })) << tandrel->errors();
    const auto calls = notifications.calls();
    ASSERT_FALSE(calls.empty()) << tandrel->errors();
    EXPECT_EQ(calls.front()["hints"]["synchronous"], "volume");
    EXPECT_EQ(calls.front()["hints"]["value"], 56); // 0.5 + 1/16

    tandrel->signal(SIGTERM);
    EXPECT_EQ(tandrel->exitCodeUnlessHung(kLiveness), 0) << tandrel->errors();
}

} // namespace
} // namespace tandrel
