// The real program on a desktop with a window manager, a compositing manager and a tray host, read
// back from the screen: what a user sees, after the compositor, in each colour scheme. Where a text
// is, and what it says once drawn, comes from the program itself (TANDREL_SHOWN_TEXTS_FILE);
// whether it reads comes from the screen's pixels.
#include "tests/app/support/ChildProcess.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/TreePath.h"
#include "tests/support/dbus/FakeSettingsPortal.h"
#include "tests/support/dbus/PrivateBus.h"
#include "tests/ui/screen/DesktopSession.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopSession;

// Bounds of the waits below: each is an event (a window mapped, a file written, a property set)
// that takes 0.1 to 3 s on this machine loaded on two cores; the bound is ten times the slowest.
constexpr auto kWait = 30s;

// The portal's "color-scheme": 1 is dark, 2 light. Each scheme's tray sits on a panel of the other
// shade, where an icon drawn only for the scheme vanishes.
struct Scheme {
    const char* name;
    std::uint32_t colorScheme;
    QRgb panel;
};

void PrintTo(const Scheme& scheme, std::ostream* out)
{
    *out << scheme.name;
}

constexpr Scheme kSchemes[] = {{"light", 2, 0xff202020}, {"dark", 1, 0xfff0f0f0}};

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One text the program drew, where, in which window.
struct Shown {
    std::string text;
    QRect rect;
    std::string window;
    std::string widget;
    bool enabled = true;
};

// Where the program believes one of its windows is, by its X id.
struct Placed {
    std::uint32_t id = 0;
    QRect rect;
};

struct ShownState {
    std::vector<Shown> texts;
    std::vector<Placed> windows;
    std::optional<QRect> focus;
    std::string focusClass;

    std::vector<Shown> in(const std::string& window) const
    {
        std::vector<Shown> found;
        std::copy_if(texts.begin(), texts.end(), std::back_inserter(found), [&](const Shown& each) {
            return each.window == window;
        });
        return found;
    }
    const Shown* find(const std::string& text, const std::string& window = {}) const
    {
        for (const auto& each : texts)
            if (each.text == text && (window.empty() || each.window == window))
                return &each;
        return nullptr;
    }
};

QRect rectOf(const nlohmann::json& value)
{
    return {value[0].get<int>(), value[1].get<int>(), value[2].get<int>(), value[3].get<int>()};
}

// Everything a launch of the program needs beside the desktop: a private session bus with the
// settings portal in the given scheme, the private PulseAudio daemon with two more outputs named
// as a studio pair, a home of its own.
class ProgramOnDesktop {
public:
    explicit ProgramOnDesktop(const Scheme& scheme)
    {
        if (!bus_.skipReason().empty()) {
            error_ = "no private dbus-daemon: " + bus_.skipReason();
            return;
        }
        portal_ = std::make_unique<testing::FakeSettingsPortal>(bus_);
        if (!portal_->isReady() || !portal_->setNumber("org.freedesktop.appearance", "color-scheme", scheme.colorScheme)) {
            error_ = "the settings portal did not take the scheme";
            return;
        }
        // The desktop's animations off: the program then draws each state at once, and no picture
        // is taken of a motion that a busy machine has slowed past the wait for a settled screen.
        if (!portal_->setFlag("org.gnome.desktop.interface", "enable-animations", false)) {
            error_ = "the settings portal did not take the animations off";
            return;
        }
        fs::create_directories(home() / "runtime");
        ::chmod((home() / "runtime").c_str(), 0700);
        desktop_ = std::make_unique<DesktopSession>(scheme.panel, home());
        if (!desktop_->error().empty()) {
            error_ = desktop_->error();
            return;
        }
        const fs::path pulse = home() / "pulse";
        const auto daemon = tandrel::test::treePath(TANDREL_PULSE_TEST_DAEMON);
        pulseStarted_ = std::system((daemon + " start " + pulse.string()).c_str()) == 0;
        if (!pulseStarted_ || fs::exists(pulse / "unavailable")) {
            error_ = "no PulseAudio daemon: " + readText(pulse / "unavailable");
            return;
        }
        pulseServer_ = readText(pulse / "server");
        pulseServer_.erase(pulseServer_.find_last_not_of('\n') + 1);
        for (const char* side : {"L", "R"}) {
            const std::string command = "PULSE_SERVER='" + pulseServer_ + "' pactl load-module module-null-sink sink_name=studio_"
                + side + " \"sink_properties='device.description=\\\"Studio Monitor Pair " + side
                + "\\\" device.bus=usb device.class=sound'\" >/dev/null";
            if (std::system(command.c_str()) != 0) {
                error_ = "the studio outputs were not added";
                return;
            }
        }
    }

    ~ProgramOnDesktop()
    {
        // The figure that the waits' bound stands on.
        std::cout << "slowest wait: " << slowestWait_.count() << " ms of " << std::chrono::milliseconds(kWait).count() << "\n";
        programs_.clear();
        if (pulseStarted_)
            std::system((tandrel::test::treePath(TANDREL_PULSE_TEST_DAEMON) + " stop " + (home() / "pulse").string()).c_str());
    }

    const std::string& error() const { return error_; }
    DesktopSession& desktop() { return *desktop_; }
    fs::path home() const { return dir_.path(); }

    // The settings of a user who has seen the introduction.
    void seedSettings()
    {
        fs::create_directories(home() / "config");
        std::ofstream(home() / "config" / "com.quillmarsh.Tandrel.json") << "{\"Tandrel.HasPlayedAcousticIntro.v1\": true}";
    }

    // The program, or a later launch that hands its request to the running one and ends.
    ChildProcess& launch(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), tandrel::test::treePath(TANDREL_EXECUTABLE));
        programs_.push_back(std::make_unique<ChildProcess>(arguments,
            ChildProcess::environmentWith({{"DISPLAY", desktop_->display()}, {"QT_QPA_PLATFORM", "xcb"},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home() / "no-system-bus").string()},
                                           {"XDG_RUNTIME_DIR", (home() / "runtime").string()},
                                           {"TANDREL_CONFIG_DIR", (home() / "config").string()},
                                           {"TANDREL_SHOWN_TEXTS_FILE", shownFile().string()},
                                           {"HOME", home().string()}, {"PULSE_SERVER", pulseServer_},
                                           {"TANDREL_AUDIO_BACKEND", ""}, {"XDG_CURRENT_DESKTOP", ""},
                                           {"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", ""}}),
            home() / ("tandrel-" + std::to_string(programs_.size()))));
        return *programs_.back();
    }

    // The icon docked: trayer's panel grows from nothing to the icon's width.
    bool waitForTrayIcon()
    {
        const Timed timed(slowestWait_);
        return testing::waitUntil([&] { return desktop_->trayPanel() && desktop_->trayPanel()->width() > 10; }, kWait);
    }

    ::testing::AssertionResult handOver(std::vector<std::string> arguments = {})
    {
        auto& later = launch(std::move(arguments));
        const Timed timed(slowestWait_);
        if (const int code = later.exitCode(kWait); code != 0)
            return ::testing::AssertionFailure() << "the later launch ended with " << code << ": " << later.errors();
        return ::testing::AssertionSuccess();
    }

    fs::path shownFile() const { return home() / "shown-texts.jsonl"; }

    ShownState shown() const
    {
        ShownState state;
        std::istringstream lines(readText(shownFile()));
        for (std::string line; std::getline(lines, line);) {
            const auto value = nlohmann::json::parse(line, nullptr, false);
            if (value.is_discarded())
                continue;
            if (value.contains("geometry")) {
                state.windows.push_back({value["id"].get<std::uint32_t>(), rectOf(value["geometry"])});
            } else if (value.contains("focus")) {
                state.focus = rectOf(value["rect"]);
                state.focusClass = value["focus"].get<std::string>();
            } else {
                state.texts.push_back({value["text"].get<std::string>(), rectOf(value["rect"]), value["window"].get<std::string>(),
                                       value["widget"].get<std::string>(), value["enabled"].get<bool>()});
            }
        }
        return state;
    }

    // The shown texts once `ready` holds for them and they stand where the screen shows them.
    std::optional<ShownState> shownWhen(const std::function<bool(const ShownState&)>& ready)
    {
        std::optional<ShownState> state;
        const Timed timed(slowestWait_);
        if (!testing::waitUntil([&] { state = shown(); return ready(*state) && placedAsShown(*state); }, kWait))
            return std::nullopt;
        return state;
    }

    // Each mapped window of the program is where the program last wrote it: the window manager
    // moves a new window after it maps, and texts written before the program heard of the move
    // stand where the window was asked to be, a title bar away from where a click lands.
    bool placedAsShown(const ShownState& state) const
    {
        for (const auto& window : desktop_->programWindows("andrel"))
            for (const auto& placed : state.windows)
                if (placed.id == window.id && placed.rect != window.frame)
                    return false;
        return true;
    }

    // The program's mapped windows: the popover is override-redirect, the settings window managed.
    std::optional<QRect> popover() const
    {
        for (const auto& window : desktop_->programWindows("andrel"))
            if (window.overrideRedirect && window.frame.width() > 200 && window.frame.height() > 200)
                return window.frame;
        return std::nullopt;
    }
    std::optional<QRect> settingsWindow() const
    {
        const auto window = settingsWindowEntry();
        return window ? std::optional(window->frame) : std::nullopt;
    }
    std::optional<DesktopSession::Window> settingsWindowEntry() const
    {
        for (const auto& window : desktop_->programWindows("andrel"))
            if (!window.overrideRedirect)
                return window;
        return std::nullopt;
    }

private:
    // Keeps the longest of the waits it spans.
    struct Timed {
        explicit Timed(std::chrono::milliseconds& slowest) : slowest_(slowest) {}
        ~Timed()
        {
            slowest_ = std::max(slowest_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start_));
        }
        std::chrono::milliseconds& slowest_;
        std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    };

    testing::TemporaryDirectory dir_;
    testing::PrivateBus bus_;
    std::unique_ptr<testing::FakeSettingsPortal> portal_;
    std::chrono::milliseconds slowestWait_ {0};
    std::unique_ptr<DesktopSession> desktop_;
    bool pulseStarted_ = false;
    std::string pulseServer_;
    std::vector<std::unique_ptr<ChildProcess>> programs_;
    std::string error_;
};

// Screenshots for a look by eye, beside the build's other renders.
void keep(const QImage& image, const std::string& name)
{
    const auto folder = tandrel::test::treePath(TANDREL_SCREEN_RENDER_DIR);
    fs::create_directories(folder);
    image.save(QString::fromStdString(folder + "/" + name + ".png"));
}

std::string described(const testing::InkOnBackground& measured)
{
    std::ostringstream text;
    text << "ink " << testing::colourName(measured.ink) << " on " << testing::colourName(measured.background) << ": "
         << measured.contrast();
    return text.str();
}

// A text's contrast as drawn: its box on the screen, the commonest colour there its background,
// the pixel farthest from that its ink.
testing::InkOnBackground textContrast(const QImage& screen, const QRect& box)
{
    return testing::inkOnBackground(screen.copy(box.adjusted(-1, -1, 1, 1)));
}

bool containsAny(const std::string& text, const std::vector<std::string>& words, std::string* found)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& word : words) {
        std::string needle(word);
        std::transform(needle.begin(), needle.end(), needle.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (lower.find(needle) != std::string::npos) {
            *found = word;
            return true;
        }
    }
    return false;
}

class ScreenTest : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override
    {
        session_ = std::make_unique<ProgramOnDesktop>(GetParam());
        ASSERT_EQ(session_->error(), "");
        session_->seedSettings();
        tandrel_ = &session_->launch();
        ASSERT_TRUE(session_->waitForTrayIcon()) << tandrel_->errors();
    }

    // Every text of `window` in the shown state reads at 4.5:1 or more on the settled screen, but
    // those of disabled controls (which need not) and lone punctuation; every text is kept for the
    // word check.
    void expectTextsRead(const ShownState& state, const std::string& window, const QImage& screen, const std::string& where)
    {
        for (const auto& text : state.in(window)) {
            seen_.insert(text.text);
            // A glyph or two of punctuation ("/", "·") has strokes thinner than a pixel: what the
            // screen shows of it is always a blend, whatever its colour.
            const bool wordless = std::none_of(text.text.begin(), text.text.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c));
            });
            if (!text.enabled || wordless)
                continue;
            const auto measured = textContrast(screen, text.rect);
            std::cout << GetParam().name << " " << where << ": \"" << text.text << "\" " << described(measured) << "\n";
            EXPECT_GE(measured.contrast(), 4.5) << where << ": \"" << text.text << "\" " << described(measured);
        }
    }

    // One control the Tab key reached: where, and what it is.
    struct Stop {
        QRect rect;
        std::string focusClass;
    };

    // Presses Tab until the focus comes round (or 16 times), in `window`: each control it reaches
    // that `counts` takes is marked by the ring: around it, pixels that were not there before stand
    // at 3:1 or more from what they replaced, along at least half its outline. `keepAs` names the
    // render to keep of a stop, or gives an empty name.
    std::vector<Stop> tabRound(const std::function<std::optional<QRect>()>& window,
                               const std::function<bool(const QRect&)>& counts,
                               const std::function<std::string(const Stop&, int)>& keepAs)
    {
        auto& desktop = session_->desktop();
        testing::XTestKeyboard keyboard(desktop.display());
        EXPECT_TRUE(keyboard.connected());
        std::vector<Stop> stops;
        for (int press = 0; press < 16; ++press) {
            const auto before = desktop.grabSettled(window);
            const auto focusBefore = session_->shown().focus;
            EXPECT_TRUE(before) << tandrel_->errors();
            if (!before)
                break;
            keyboard.type({"Tab"});
            const auto moved = session_->shownWhen([&](const ShownState& shown) { return shown.focus && shown.focus != focusBefore; });
            EXPECT_TRUE(moved) << "the focus did not move at press " << press;
            if (!moved)
                break;
            const Stop stop {*moved->focus, moved->focusClass};
            if (!counts(stop.rect))
                continue;
            if (std::any_of(stops.begin(), stops.end(), [&](const Stop& seen) { return seen.rect == stop.rect; }))
                break;
            const auto after = desktop.grabSettled(window);
            EXPECT_TRUE(after);
            if (!after)
                break;
            const QRect frame = *window();
            const QRect outline = stop.rect.adjusted(-4, -4, 4, 4).translated(-frame.topLeft());
            const QRect inner = stop.rect.adjusted(2, 2, -2, -2).translated(-frame.topLeft());
            int marked = 0;
            for (int y = outline.top(); y <= outline.bottom(); ++y)
                for (int x = outline.left(); x <= outline.right(); ++x)
                    if (!inner.contains(x, y) && before->rect().contains(x, y)
                        && testing::contrastRatio(after->pixel(x, y), before->pixel(x, y)) >= 3.0)
                        ++marked;
            const int perimeter = 2 * (stop.rect.width() + stop.rect.height());
            std::cout << GetParam().name << " focus " << stop.focusClass << " at " << stop.rect.x() << "," << stop.rect.y()
                      << " " << stop.rect.width() << "x" << stop.rect.height() << ": " << marked << " ring pixels of a "
                      << perimeter << " px outline\n";
            EXPECT_GE(marked, perimeter / 2) << stop.focusClass << " shows no ring";
            stops.push_back(stop);
            if (const auto name = keepAs(stop, press); !name.empty())
                keep(*after, name);
        }
        return stops;
    }

    QImage screen() { return session_->desktop().grab(QRect(QPoint(0, 0), session_->desktop().screenSize())); }

    std::unique_ptr<ProgramOnDesktop> session_;
    ChildProcess* tandrel_ = nullptr;
    std::set<std::string> seen_;
};

// The tray icon on a panel of the other shade than the scheme's, which publishes no colours: its
// lit parts or their ring stand out from the panel at 3:1 or more.
TEST_P(ScreenTest, TheTrayIconShowsOnAPanelOfTheOtherShade)
{
    auto& desktop = session_->desktop();
    const auto panel = desktop.grabSettled([&] { return desktop.trayPanel(); },
        [](const QImage& image) { return testing::inkOnBackground(image).contrast() > 1.0; });
    ASSERT_TRUE(panel) << tandrel_->errors();
    keep(panel->scaled(panel->size() * 4), std::string("tray-") + GetParam().name);
    int readable = 0;
    for (int y = 0; y < panel->height(); ++y)
        for (int x = 0; x < panel->width(); ++x)
            readable += testing::contrastRatio(panel->pixel(x, y), GetParam().panel) >= 3.0 ? 1 : 0;
    const auto icon = testing::inkOnBackground(*panel);
    std::cout << GetParam().name << " tray " << panel->width() << "x" << panel->height() << ": " << described(icon)
              << ", " << readable << " pixels at 3:1 or more\n";
    EXPECT_LT(testing::contrastRatio(icon.background, GetParam().panel), 1.1) << "not the panel: " << described(icon);
    // The smallest lit drawing, the centre square alone, covers about 20 pixels at the panel's size.
    EXPECT_GE(readable, 20) << described(icon);
}

// The popover, opened as a later launch opens it: its texts read on the surface under them, idle
// and then streaming to the studio pair, chosen by clicks in the speakers' menus.
TEST_P(ScreenTest, ThePopoversTextsRead)
{
    ASSERT_TRUE(session_->handOver());
    const auto idle = session_->shownWhen([](const ShownState& shown) { return shown.find("Ready to stream", "TandrelPopover"); });
    ASSERT_TRUE(idle) << tandrel_->errors();
    auto& desktop = session_->desktop();
    ASSERT_TRUE(desktop.grabSettled([&] { return session_->popover(); })) << tandrel_->errors();
    QImage shot = screen();
    keep(shot.copy(*session_->popover()), std::string("popover-") + GetParam().name);
    expectTextsRead(session_->shown(), "TandrelPopover", shot, "idle popover");

    // Left, then right: each pill opens its menu, and the studio output is picked there.
    for (const char* side : {"L", "R"}) {
        SCOPED_TRACE(side);
        const auto pills = session_->shownWhen([](const ShownState& shown) {
            return std::count_if(shown.texts.begin(), shown.texts.end(), [](const Shown& text) {
                return text.widget == "tandrel::SpeakerPill";
            }) == 2;
        });
        ASSERT_TRUE(pills) << tandrel_->errors();
        std::vector<Shown> both;
        std::copy_if(pills->texts.begin(), pills->texts.end(), std::back_inserter(both), [](const Shown& text) {
            return text.widget == "tandrel::SpeakerPill";
        });
        std::sort(both.begin(), both.end(), [](const Shown& a, const Shown& b) { return a.rect.x() < b.rect.x(); });
        ASSERT_TRUE(desktop.click(both[side[0] == 'L' ? 0 : 1].rect.center()));
        const std::string entry = std::string("Studio Monitor Pair ") + side + " (USB / USB-C)";
        const auto menu = session_->shownWhen([&](const ShownState& shown) { return shown.find(entry); });
        ASSERT_TRUE(menu) << tandrel_->errors();
        ASSERT_TRUE(desktop.grabSettled([&] { return std::optional(menu->find(entry)->rect.adjusted(-8, -8, 8, 8)); }));
        ASSERT_TRUE(desktop.click(menu->find(entry)->rect.center()));
        ASSERT_TRUE(session_->shownWhen([&](const ShownState& shown) { return !shown.find(entry); })) << tandrel_->errors();
    }
    // Too long for its pill, a name keeps its end, which tells the pair apart.
    const auto chosen = session_->shownWhen([](const ShownState& shown) {
        return std::count_if(shown.texts.begin(), shown.texts.end(), [](const Shown& text) {
            return text.widget == "tandrel::SpeakerPill" && !text.text.starts_with("Choose");
        }) == 2;
    });
    ASSERT_TRUE(chosen) << tandrel_->errors();
    for (const Shown& pill : chosen->texts) {
        if (pill.widget != "tandrel::SpeakerPill")
            continue;
        EXPECT_TRUE(pill.text.ends_with("Pair L") || pill.text.ends_with("Pair R")) << pill.text;
    }

    const auto ready = session_->shownWhen([](const ShownState& shown) {
        return std::any_of(shown.texts.begin(), shown.texts.end(), [](const Shown& text) {
            return text.text == "Stream" && text.enabled;
        });
    });
    ASSERT_TRUE(ready) << "the stream button stays off: " << tandrel_->errors();
    ASSERT_TRUE(desktop.click(ready->find("Stream", "TandrelPopover")->rect.center()));
    const auto streaming = session_->shownWhen([](const ShownState& shown) { return shown.find("STEREO", "TandrelPopover"); });
    ASSERT_TRUE(streaming) << "no stereo stream: " << tandrel_->errors();
    ASSERT_TRUE(desktop.grabSettled([&] { return session_->popover(); })) << tandrel_->errors();
    shot = screen();
    keep(shot.copy(*session_->popover()), std::string("popover-streaming-") + GetParam().name);
    const auto shown = session_->shown();
    expectTextsRead(shown, "TandrelPopover", shot, "streaming popover");
}

// The left speaker's menu, opened by a click on its pill: its first section is headed by the
// local outputs' group, drawn with one ampersand.
TEST_P(ScreenTest, TheSpeakerMenusHeaderShowsOneAmpersand)
{
    ASSERT_TRUE(session_->handOver());
    const auto popover = session_->shownWhen([](const ShownState& shown) { return shown.find("Choose…", "TandrelPopover"); });
    ASSERT_TRUE(popover) << tandrel_->errors();
    ASSERT_TRUE(session_->desktop().grabSettled([&] { return session_->popover(); })) << tandrel_->errors();
    ASSERT_TRUE(session_->desktop().click(popover->find("Choose…", "TandrelPopover")->rect.center()));
    const auto menu = session_->shownWhen([](const ShownState& shown) {
        return std::any_of(shown.texts.begin(), shown.texts.end(), [](const Shown& text) {
            return text.window != "TandrelPopover" && text.text.rfind("This Computer", 0) == 0;
        });
    });
    ASSERT_TRUE(menu) << "no menu with the local outputs: " << tandrel_->errors();
    QRect shownArea = *session_->popover();
    for (const auto& text : menu->texts)
        shownArea |= text.rect.adjusted(-24, -8, 24, 8);
    keep(screen().copy(shownArea), std::string("speaker-menu-") + GetParam().name);
    EXPECT_TRUE(menu->find("This Computer & Wired")) << "the header is drawn otherwise";
}

// The settings window at its default size, page by page through the sidebar by clicks: every
// text reads at 4.5:1 or more, the studio pair's left output is named whole, and no text speaks
// of another desktop.
TEST_P(ScreenTest, TheSettingsPagesRead)
{
    ASSERT_TRUE(session_->handOver({"--open-settings"}));
    const auto first = session_->shownWhen([](const ShownState& shown) {
        return std::any_of(shown.texts.begin(), shown.texts.end(), [](const Shown& text) {
            return text.widget == "tandrel::SettingsSidebarRow";
        });
    });
    ASSERT_TRUE(first) << tandrel_->errors();
    std::vector<Shown> rows;
    std::copy_if(first->texts.begin(), first->texts.end(), std::back_inserter(rows), [](const Shown& text) {
        return text.widget == "tandrel::SettingsSidebarRow";
    });
    ASSERT_GE(rows.size(), 5u);
    auto& desktop = session_->desktop();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Where the row is now: the previous page may have moved or resized the window.
        const auto current = session_->shownWhen([&](const ShownState& shown) {
            return std::any_of(shown.texts.begin(), shown.texts.end(), [&](const Shown& text) {
                return text.widget == row.widget && text.text == row.text;
            });
        });
        ASSERT_TRUE(current) << "the sidebar lost its row: " << tandrel_->errors();
        const auto shownRow = std::find_if(current->texts.begin(), current->texts.end(), [&](const Shown& text) {
            return text.widget == row.widget && text.text == row.text;
        });
        ASSERT_TRUE(desktop.click(shownRow->rect.center()));
        // The page's title takes the row's name; the page is drawn once the window stops changing.
        const auto title = session_->shownWhen([&](const ShownState& shown) {
            return std::any_of(shown.texts.begin(), shown.texts.end(), [&](const Shown& text) {
                return text.text == row.text && text.widget != row.widget && text.rect.y() < shownRow->rect.y() - 20;
            });
        });
        ASSERT_TRUE(title) << "the page did not change: " << tandrel_->errors();
        ASSERT_TRUE(desktop.grabSettled([&] { return session_->settingsWindow(); })) << tandrel_->errors();
        const auto page = session_->shown();
        const QImage shot = screen();
        std::string name = row.text;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '-');
        keep(shot.copy(*session_->settingsWindow()), "settings-" + name + "-" + GetParam().name);
        expectTextsRead(page, "TandrelSettings", shot, row.text);
        if (row.text == "Speakers & Sync") {
            // Whole at the default size; at the narrowest whole or cut in the middle, so that it
            // still ends as the left output's name ends.
            EXPECT_TRUE(page.find("Studio Monitor Pair L", "TandrelSettings")) << "the left studio output is cut";
            const auto window = session_->settingsWindowEntry();
            ASSERT_TRUE(window);
            desktop.resize(window->id, QSize(200, window->frame.height()));
            ASSERT_TRUE(testing::waitUntil([&] {
                const auto now = session_->settingsWindow();
                return now && now->width() < window->frame.width();
            }, kWait)) << "the window manager kept the width";
            ASSERT_TRUE(desktop.grabSettled([&] { return session_->settingsWindow(); }));
            keep(screen().copy(*session_->settingsWindow()), "settings-narrowest-" + std::string(GetParam().name));
            const auto narrow = session_->shownWhen([&](const ShownState& shown) {
                return std::any_of(shown.texts.begin(), shown.texts.end(), [&](const Shown& text) {
                    return text.widget == "tandrel::SpeakerRowItem" && text.rect.right() < session_->settingsWindow()->right();
                });
            });
            ASSERT_TRUE(narrow);
            std::vector<std::string> names;
            for (const auto& text : narrow->texts)
                if (text.widget == "tandrel::SpeakerRowItem" && text.text.rfind("Studio", 0) == 0)
                    names.push_back(text.text);
            std::cout << GetParam().name << " narrowest (" << session_->settingsWindow()->width() << " px):";
            for (const auto& name : names)
                std::cout << " \"" << name << "\"";
            std::cout << "\n";
            const std::string end = "Pair L";
            EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
            })) << "no studio row ends \"Pair L\" at the narrowest";
            const int narrowWidth = session_->settingsWindow()->width();
            desktop.resize(window->id, window->frame.size());
            // Wide again before the next row is clicked: a click during the relayout can be lost.
            ASSERT_TRUE(testing::waitUntil([&] {
                const auto now = session_->settingsWindow();
                return now && now->width() > narrowWidth;
            }, kWait)) << "the window manager kept the narrow width";
            ASSERT_TRUE(desktop.grabSettled([&] { return session_->settingsWindow(); }));
            EXPECT_TRUE(session_->shown().find("Studio Monitor Pair L", "TandrelSettings")) << "not whole again";
        }
    }
    for (const auto& text : seen_) {
        std::string word;
        EXPECT_FALSE(containsAny(text, {"menu bar", "Login Items", "AirPods", "IINA"}, &word))
            << "\"" << text << "\" speaks of another desktop (" << word << ")";
    }
}

// Keyboard only, from the General page's title: each Tab moves the focus to the page's next
// control, which the ring marks.
TEST_P(ScreenTest, TheFocusRingFollowsTheKeyboardOnTheGeneralPage)
{
    ASSERT_TRUE(session_->handOver({"--open-settings"}));
    const auto showsGeneral = [](const ShownState& shown) { return shown.find("General", "TandrelSettings") != nullptr; };
    ASSERT_TRUE(session_->shownWhen(showsGeneral)) << tandrel_->errors();
    // A click while the new window still lays itself out can land beside the sidebar's row.
    ASSERT_TRUE(session_->desktop().grabSettled([&] { return session_->settingsWindow(); })) << tandrel_->errors();
    const auto first = session_->shownWhen(showsGeneral);
    ASSERT_TRUE(first) << tandrel_->errors();
    const auto general = *first->find("General", "TandrelSettings");
    ASSERT_TRUE(session_->desktop().click(general.rect.center()));
    ASSERT_TRUE(session_->shownWhen([&](const ShownState& shown) {
        return std::any_of(shown.texts.begin(), shown.texts.end(), [&](const Shown& text) {
            return text.text == "General" && text.widget != general.widget;
        });
    })) << tandrel_->errors();
    const auto window = [&] { return session_->settingsWindow(); };
    // The sidebar and the search field are not the page's.
    const auto stops = tabRound(window, [&](const QRect& control) { return control.x() >= window()->x() + 300; },
                                [](const Stop&, int press) {
                                    return "focus-" + std::to_string(press) + "-" + GetParam().name;
                                });
    EXPECT_GE(stops.size(), 2u) << "the Tab key reached fewer than two of the page's controls";
}

// Keyboard only, in the popover as a later launch opens it: Tab walks its controls top to bottom
// and left to right in a row, the two speaker pills included, each under the ring. The render
// kept shows the ring on the left pill.
TEST_P(ScreenTest, TheFocusRingWalksThePopoverInReadingOrder)
{
    ASSERT_TRUE(session_->handOver());
    ASSERT_TRUE(session_->shownWhen([](const ShownState& shown) { return shown.find("Ready to stream", "TandrelPopover"); }))
        << tandrel_->errors();
    const auto window = [&] { return session_->popover(); };
    int pills = 0;
    const auto stops = tabRound(window, [](const QRect&) { return true; }, [&](const Stop& stop, int) {
        if (stop.focusClass != "tandrel::SpeakerPill" || pills++ > 0)
            return std::string();
        return "popover-focus-" + std::string(GetParam().name);
    });
    ASSERT_GE(stops.size(), 2u) << "the Tab key reached fewer than two of the popover's controls";
    for (std::size_t i = 1; i < stops.size(); ++i) {
        const QPoint last = stops[i - 1].rect.center();
        const QPoint now = stops[i].rect.center();
        EXPECT_TRUE(now.y() > last.y() || (now.y() == last.y() && now.x() > last.x()))
            << stops[i - 1].focusClass << " at " << last.x() << "," << last.y() << " then " << stops[i].focusClass
            << " at " << now.x() << "," << now.y();
    }
    EXPECT_EQ(pills, 2) << "Tab does not reach both speaker pills";
}

// Numbered cases: CTest names them by the scheme that PrintTo gives (".../light"), with no comment
// after the name.
INSTANTIATE_TEST_SUITE_P(Schemes, ScreenTest, ::testing::ValuesIn(kSchemes));

} // namespace
} // namespace tandrel
