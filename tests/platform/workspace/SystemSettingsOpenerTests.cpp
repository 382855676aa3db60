#include "platform/workspace/SystemSettingsOpener.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(SystemSettingsOpenerTest, DesktopComesFromTheFirstKnownNameOfTheList)
{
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

// Stub tools first on a private PATH; each writes its arguments, one a line, to RECORD_DIR/<tool>.
class SystemSettingsOpenerLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(bin());
        fs::create_directories(records());
        for (const char* tool : {"gnome-control-center", "systemsettings", "pavucontrol", "xdg-open"})
            stub(tool, "printf '%s\\n' \"$@\" > \"" + (records() / tool).string() + ".tmp\" && /bin/mv \""
                           + (records() / tool).string() + ".tmp\" \"" + (records() / tool).string() + "\"");
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        ::setenv("PATH", bin().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path records() const { return dir_.path() / "records"; }
    void stub(const std::string& tool, const std::string& body)
    {
        testing::writeFile(bin() / tool, "#!/bin/sh\n" + body + "\n");
        ::chmod((bin() / tool).c_str(), 0755);
    }
    std::optional<std::string> recorded(const std::string& tool)
    {
        if (!loop_.runUntil([&] { return fs::exists(records() / tool); }, 20s))
            return std::nullopt;
        return testing::readFile(records() / tool);
    }

    testing::TemporaryDirectory dir_;
    ManualMainLoop loop_;
    std::shared_ptr<testing::LogLines> log_ = testing::LogLines::install();
    testing::LogSinkReset resetLog_;
    std::string savedPath_;
};

TEST_F(SystemSettingsOpenerLaunchTest, EachDesktopStartsItsTool)
{
    SystemSettingsOpener(Desktop::gnome, dir_.path() / "autostart").openSystemSettingsPane(kMicrophone);
    EXPECT_EQ(recorded("gnome-control-center"), "sound\n");
    SystemSettingsOpener(Desktop::kde, dir_.path() / "autostart").openSystemSettingsPane(kNotifications);
    EXPECT_EQ(recorded("systemsettings"), "kcm_notifications\n");
    SystemSettingsOpener(Desktop::other, dir_.path() / "autostart").openSystemSettingsPane(kAudioCapture);
    EXPECT_EQ(recorded("pavucontrol"), "--tab=2\n");
    EXPECT_TRUE(log_->lines().empty());
}

TEST_F(SystemSettingsOpenerLaunchTest, LoginItemsOpenTheAutostartFolderMadeIfMissing)
{
    auto autostart = dir_.path() / "config with blank" / "autostart";
    SystemSettingsOpener(Desktop::other, autostart).openSystemSettingsPane(kLoginItems);
    EXPECT_EQ(recorded("xdg-open"), autostart.string() + "\n");
    EXPECT_TRUE(fs::is_directory(autostart));
}

TEST_F(SystemSettingsOpenerLaunchTest, PagesWithoutEquivalentMissingAndFailingToolsLogOneLine)
{
    SystemSettingsOpener other(Desktop::other, dir_.path() / "autostart");
    other.openSystemSettingsPane(kAccessibility);
    other.openSystemSettingsPane(kLocalNetwork);
    other.openSystemSettingsPane("x-apple.systempreferences:com.apple.Unknown");
    EXPECT_EQ(log_->count("Aucune page de réglages du bureau pour "), 3u);

    fs::remove(bin() / "pavucontrol");
    other.openSystemSettingsPane(kMicrophone);
    EXPECT_EQ(log_->count("E Réglages du bureau impossibles à ouvrir : pavucontrol"), 1u);

    stub("gnome-control-center", "exit 4");
    SystemSettingsOpener(Desktop::gnome, dir_.path() / "autostart").openSystemSettingsPane(kLocalNetwork);
    ASSERT_TRUE(loop_.runUntil([&] { return log_->contains("gnome-control-center a quitté avec le statut 4"); }, 20s));
    EXPECT_EQ(log_->lines().size(), 5u);
}

} // namespace
} // namespace tandrel
