#include "tests/app/support/ChildProcess.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        auto end = folders.find(':');
        fs::path candidate = fs::path(std::string(folders.substr(0, end))) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    return false;
}

// The first line a child wrote to standard output, once it is there.
std::optional<std::string> firstLine(const ChildProcess& child)
{
    std::string line;
    if (!testing::waitUntil([&] {
            auto output = child.output();
            auto end = output.find('\n');
            if (end == std::string::npos)
                return false;
            line = output.substr(0, end);
            return true;
        }))
        return std::nullopt;
    return line;
}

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
            || !attributes.override_redirect || attributes.width != 372 || attributes.height != 420)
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

class Bus {
public:
    explicit Bus(const std::string& address)
    {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0
            || sd_bus_start(bus_) < 0) {
            sd_bus_unref(bus_);
            bus_ = nullptr;
        }
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    bool connected() const { return bus_ != nullptr; }

    std::vector<std::string> registeredItems()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char** items = nullptr;
        std::vector<std::string> result;
        if (sd_bus_get_property_strv(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", &error, &items)
            >= 0) {
            for (char** item = items; item && *item; ++item) {
                result.emplace_back(*item);
                std::free(*item);
            }
            std::free(items);
        }
        sd_bus_error_free(&error);
        return result;
    }

    // A left click on the item, as a tray host sends it.
    bool activate(const std::string& item)
    {
        auto slash = item.find('/');
        std::string service = item.substr(0, slash);
        std::string path = item.substr(slash);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int result = sd_bus_call_method(bus_, service.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate",
                                        &error, &reply, "ii", 10, 10);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return result >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
};

// Under Xvfb, with a private session bus whose tray watcher is ours, the real tandrel puts its
// item in the tray and the tray's clicks open and close the popover.
class TrayEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"Xvfb", "dbus-daemon"}) {
            if (!onPath(program))
                GTEST_SKIP() << program << " is not installed";
        }
        fs::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
        xvfb_ = std::make_unique<ChildProcess>(
            std::vector<std::string> {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            ChildProcess::environmentWith({}), dir_.path() / "xvfb");
        auto number = firstLine(*xvfb_);
        ASSERT_TRUE(number) << xvfb_->errors();
        display_ = ":" + *number;

        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string> {"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                      "--address=unix:path=" + (dir_.path() / "bus").string()},
            ChildProcess::environmentWith({}), dir_.path() / "dbus");
        auto address = firstLine(*bus_);
        ASSERT_TRUE(address) << bus_->errors();
        busAddress_ = *address;

        watcher_ = std::make_unique<ChildProcess>(std::vector<std::string> {TANDREL_FAKE_WATCHER},
            ChildProcess::environmentWith({{"DBUS_SESSION_BUS_ADDRESS", busAddress_}}), dir_.path() / "watcher");
        ASSERT_TRUE(testing::waitUntil([&] { return watcher_->errors().find("ready") != std::string::npos; }))
            << watcher_->errors();
    }

    fs::path runtime() const { return dir_.path() / "runtime"; }
    fs::path config() const { return dir_.path() / "config"; }

    std::unique_ptr<ChildProcess> launchTandrel(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), TANDREL_EXECUTABLE);
        return std::make_unique<ChildProcess>(arguments,
            ChildProcess::environmentWith({{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"},
                                           {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                                           {"XDG_RUNTIME_DIR", runtime().string()},
                                           {"TANDREL_CONFIG_DIR", config().string()}, {"HOME", dir_.path().string()},
                                           {"TANDREL_AUDIO_BACKEND", "simulated"}, {"XDG_CURRENT_DESKTOP", ""},
                                           {"WAYLAND_DISPLAY", ""}}),
            dir_.path() / ("tandrel-" + std::to_string(launches_++)));
    }

    testing::TemporaryDirectory dir_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> watcher_;
    std::string display_;
    std::string busAddress_;
    int launches_ = 0;
};

TEST_F(TrayEndToEndTest, TheTrayItemRegistersAndItsClicksToggleThePopover)
{
    auto tandrel = launchTandrel();
    Bus bus(busAddress_);
    ASSERT_TRUE(bus.connected());
    std::vector<std::string> items;
    ASSERT_TRUE(testing::waitUntil([&] {
        items = bus.registeredItems();
        return !items.empty() || !tandrel->running();
    })) << tandrel->errors();
    ASSERT_EQ(items.size(), 1u) << tandrel->errors();

    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(shownPopovers(display), 0);
    ASSERT_TRUE(bus.activate(items.front()));
    EXPECT_TRUE(testing::waitUntil([&] { return shownPopovers(display) == 1; })) << tandrel->errors();
    ASSERT_TRUE(bus.activate(items.front()));
    EXPECT_TRUE(testing::waitUntil([&] { return shownPopovers(display) == 0; })) << tandrel->errors();
    XCloseDisplay(display);

    tandrel->signal(SIGTERM);
    EXPECT_EQ(tandrel->exitCode(20s), 0) << tandrel->errors();
    // The settings file is whole after the signal.
    auto settings = testing::readFile(config() / "com.quillmarsh.Tandrel.json");
    EXPECT_NE(settings.find("\"Tandrel.MigratedLegacyDefaults.v1\": true"), std::string::npos) << settings;
}

} // namespace
} // namespace tandrel
