/*
 * Checks how settings addresses written for macOS become commands of Linux desktop tools. The
 * first three tests call static functions with the desktop, autostart folder and search path
 * passed in, so they depend on nothing in the running session. The launch tests start real child
 * processes, but PATH leads only to stub scripts. What a stub received comes back through a record
 * file, and how it ended comes back through the main loop and the log, so those tests run the loop
 * before they look.
 */
#include "platform/workspace/SystemSettingsOpener.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/platform/workspace/StubTools.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Desktop = SystemSettingsOpener::Desktop;
using Command = std::optional<std::vector<std::string>>;

const std::string kAudioCapture = "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
const std::string kMicrophone = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
const std::string kLocalNetwork = "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
const std::string kAccessibility = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
const std::string kNotifications = "x-apple.systempreferences:com.apple.Notifications-Settings.extension";
const std::string kLoginItems = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

TEST(SystemSettingsOpenerTest, PagesMapToTheDesktopsTools)
{
    const fs::path autostart = "/home/u/.config/autostart";
    struct Row {
        std::string address;
        Command gnome, kde, other;
    };
    // Each row gives the expected command as program and arguments, with nullopt where the desktop
    // has no page. The two audio addresses share a page on GNOME and KDE and differ only in the
    // pavucontrol tab, 2 against 4.
    const Row rows[] = {
        {kAudioCapture, {{"gnome-control-center", "sound"}}, {{"systemsettings", "kcm_pulseaudio"}},
         {{"pavucontrol", "--tab=2"}}},
        {kMicrophone, {{"gnome-control-center", "sound"}}, {{"systemsettings", "kcm_pulseaudio"}},
         {{"pavucontrol", "--tab=4"}}},
        {kLocalNetwork, {{"gnome-control-center", "network"}}, {{"systemsettings", "kcm_networkmanagement"}},
         std::nullopt},
        {kNotifications, {{"gnome-control-center", "notifications"}}, {{"systemsettings", "kcm_notifications"}},
         std::nullopt},
        {kLoginItems, {{"xdg-open", autostart.string()}}, {{"xdg-open", autostart.string()}},
         {{"xdg-open", autostart.string()}}},
        {kAccessibility, std::nullopt, std::nullopt, std::nullopt},
        {"x-apple.systempreferences:com.apple.preference.security?privacy_microphone", std::nullopt, std::nullopt,
         std::nullopt}, // the addresses are exact texts
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(SystemSettingsOpener::commandFor(row.address, Desktop::gnome, autostart), row.gnome);
        EXPECT_EQ(SystemSettingsOpener::commandFor(row.address, Desktop::kde, autostart), row.kde);
        EXPECT_EQ(SystemSettingsOpener::commandFor(row.address, Desktop::other, autostart), row.other);
    }
}

TEST(SystemSettingsOpenerTest, APageCanBeOpenedOnlyWhereItHasAPageAndItsToolIsOnPath)
{
    const fs::path bin = fs::path(::testing::TempDir()) / "settings-opener-path";
    fs::remove_all(bin);
    fs::create_directories(bin / "pavucontrol"); // a folder of that name is no program
    // Only the execute bit makes the file count as a tool. The unnamed stream closes at the end of
    // its statement, so the file is complete before its permissions change.
    const auto tool = [&](const std::string& name) {
        const fs::path file = bin / name;
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, fs::perms::owner_all);
    };
    tool("gnome-control-center");
    tool("xdg-open");
    std::ofstream(bin / "systemsettings") << "not executable\n";
    // The search list holds a missing folder, an empty entry and then bin, so a tool is found only
    // if the lookup carries on past the first two.
    const std::string path = "/nonexistent::" + bin.string();
    const fs::path autostart = "/home/u/.config/autostart";
    const struct {
        // A reference is enough here, because the address constants have static storage and
        // outlive the table.
        const std::string& address;
        Desktop desktop;
        bool opens;
    } rows[] = {
        {kMicrophone, Desktop::gnome, true},
        {kNotifications, Desktop::gnome, true},
        {kMicrophone, Desktop::kde, false},       // its tool is not executable
        {kMicrophone, Desktop::other, false},     // its tool is a folder
        {kNotifications, Desktop::other, false},  // no page stands for it
        {kAccessibility, Desktop::gnome, false},  // no page on any desktop
        {kLoginItems, Desktop::other, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address + " on " + std::to_string(int(row.desktop)));
        EXPECT_EQ(SystemSettingsOpener::canOpen(row.address, row.desktop, autostart, path), row.opens);
    }
    // xdg-open still exists in bin, but an empty search path leads to no folder, so even a page
    // that every desktop has cannot be opened.
    EXPECT_FALSE(SystemSettingsOpener::canOpen(kLoginItems, Desktop::gnome, autostart, ""));
    fs::remove_all(bin);
}

TEST(SystemSettingsOpenerTest, DesktopComesFromTheFirstKnownNameOfTheList)
{
    // The value is a colon-separated list compared without regard to case. In "ubuntu:GNOME" the
    // unknown first name is passed over, in "KDE:GNOME" the first known name wins, and in ":KDE"
    // the empty entry is skipped. A null pointer stands for an unset variable and gives the same
    // result as an empty one.
    const std::pair<const char*, Desktop> rows[] = {
        {"GNOME", Desktop::gnome}, {"ubuntu:GNOME", Desktop::gnome}, {"gnome", Desktop::gnome},
        {"Unity", Desktop::gnome}, {"KDE", Desktop::kde}, {"XFCE", Desktop::other}, {"X-Cinnamon", Desktop::other},
        {"", Desktop::other}, {nullptr, Desktop::other}, {"KDE:GNOME", Desktop::kde}, {":KDE", Desktop::kde},
    };
    for (const auto& [value, desktop] : rows) {
        SCOPED_TRACE(value ? value : "(unset)");
        EXPECT_EQ(SystemSettingsOpener::desktopFromEnvironment(value), desktop);
    }
}

// Stub tools first on a private PATH; each records its arguments.
class SystemSettingsOpenerLaunchTest : public ::testing::Test {
protected:
    // All four tools get a stub, so a wrong choice of tool leaves its record under another name
    // and the expected record never appears.
    void SetUp() override
    {
        for (const char* tool : {"gnome-control-center", "systemsettings", "pavucontrol", "xdg-open"})
            tools_.recordingStub(tool);
    }

    std::optional<std::string> recorded(const std::string& tool) { return tools_.recorded(loop_, tool); }

    // Members are destroyed in reverse order: resetLog_ goes first, then log_ and loop_, and
    // tools_ last, so the private PATH is in force for as long as the loop exists.
    testing::StubTools tools_;
    ManualMainLoop loop_;
    std::shared_ptr<testing::LogLines> log_ = testing::LogLines::install();
    testing::LogSinkReset resetLog_;
};

TEST_F(SystemSettingsOpenerLaunchTest, EachDesktopStartsItsTool)
{
    // The opener is a temporary that is gone before the record is awaited, so a started tool must
    // not depend on it. The stub writes one argument a line, so "sound" and a single newline also
    // prove that nothing else was passed.
    SystemSettingsOpener(Desktop::gnome, tools_.root() / "autostart").openSystemSettingsPane(kMicrophone);
    EXPECT_EQ(recorded("gnome-control-center"), "sound\n");
    SystemSettingsOpener(Desktop::kde, tools_.root() / "autostart").openSystemSettingsPane(kNotifications);
    EXPECT_EQ(recorded("systemsettings"), "kcm_notifications\n");
    SystemSettingsOpener(Desktop::other, tools_.root() / "autostart").openSystemSettingsPane(kAudioCapture);
    EXPECT_EQ(recorded("pavucontrol"), "--tab=2\n");
    EXPECT_TRUE(log_->lines().empty());
}

TEST_F(SystemSettingsOpenerLaunchTest, LoginItemsOpenTheAutostartFolderMadeIfMissing)
{
    // Neither the folder nor its parent exists yet. The blanks check that the path travels as one
    // argument: if it were split, the record would hold three lines instead of one.
    auto autostart = tools_.root() / "config with blank" / "autostart";
    SystemSettingsOpener(Desktop::other, autostart).openSystemSettingsPane(kLoginItems);
    EXPECT_EQ(recorded("xdg-open"), autostart.string() + "\n");
    EXPECT_TRUE(fs::is_directory(autostart));
}

// Where nothing opens the folder (xdg-open ends with 3), the line and the caller both name it.
TEST_F(SystemSettingsOpenerLaunchTest, AFolderThatNothingOpensIsReportedByItsPath)
{
    // Replaces the recording stub from SetUp with one that only fails.
    tools_.stub("xdg-open", "exit 3");
    const auto autostart = tools_.root() / "autostart";
    std::vector<std::string> failed;
    SystemSettingsOpener(Desktop::other, autostart).openSystemSettingsPane(kLoginItems, [&](const std::string& target) {
        failed.push_back(target);
    });
    // The exit status is known only after the process has ended, so the loop must run before the
    // callback can fire. The vector would show a second report as a second entry.
    ASSERT_TRUE(loop_.runUntil([&] { return !failed.empty(); }, 20s)) << "no failure reported";
    EXPECT_EQ(failed, (std::vector<std::string> {autostart.string()}));
    EXPECT_EQ(log_->count("E Réglages du bureau : xdg-open a quitté avec le statut 3 (" + autostart.string() + ")"), 1u);
}

TEST_F(SystemSettingsOpenerLaunchTest, PagesWithoutEquivalentMissingAndFailingToolsLogOneLine)
{
    SystemSettingsOpener other(Desktop::other, tools_.root() / "autostart");
    other.openSystemSettingsPane(kAccessibility);
    other.openSystemSettingsPane(kLocalNetwork);
    other.openSystemSettingsPane("x-apple.systempreferences:com.apple.Unknown");
    // The loop has not run yet, so these three lines must be written before
    // openSystemSettingsPane() returns.
    EXPECT_EQ(log_->count("Aucune page de réglages du bureau pour "), 3u);

    // PATH holds no folder besides the stubs', so an installed pavucontrol cannot take the place
    // of the removed one and the start itself fails.
    tools_.remove("pavucontrol");
    other.openSystemSettingsPane(kMicrophone);
    EXPECT_EQ(log_->count("E Réglages du bureau impossibles à ouvrir : pavucontrol"), 1u);

    tools_.stub("gnome-control-center", "exit 4");
    SystemSettingsOpener(Desktop::gnome, tools_.root() / "autostart").openSystemSettingsPane(kLocalNetwork);
    ASSERT_TRUE(loop_.runUntil([&] { return log_->contains("gnome-control-center a quitté avec le statut 4"); }, 20s));
    // Three pages without equivalent, one missing tool and one failing tool make five lines, so no
    // case logged twice.
    EXPECT_EQ(log_->lines().size(), 5u);
}

} // namespace
} // namespace tandrel
