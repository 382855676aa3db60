#include "platform/login/AutostartLoginItemService.h"
#include "platform/workspace/DesktopEntry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
protected:
    AutostartTest()
    {
        char pattern[] = "/tmp/tandrel-autostart-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    ~AutostartTest() override
    {
        std::error_code ignored;
        fs::permissions(root_ / "autostart", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    std::string entryText(const AutostartLoginItemService& service) const
    {
        std::ifstream file(service.entryPath());
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path root_;
};

TEST_F(AutostartTest, RegisterWritesAnEntryThatStartsThisExecutable)
{
    const fs::path executables[] = {"/usr/bin/tandrel", "/opt/My Apps/tandrel", "/home/a\"b/it's $HOME\\bin/tandrel"};
    for (const auto& executable : executables) {
        AutostartLoginItemService service(root_ / "autostart", executable);
        EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
        ASSERT_TRUE(service.registerItem().ok());
        EXPECT_EQ(service.status(), LoginItemStatus::enabled);

        auto entry = DesktopEntry::parse(entryText(service), "");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, "Tandrel");
        EXPECT_EQ(entry->execProgram, executable.string());
        EXPECT_FALSE(fs::exists(service.entryPath().string() + ".tmp"));

        ASSERT_TRUE(service.unregisterItem().ok());
        EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
        EXPECT_TRUE(service.unregisterItem().ok()); // nothing to remove is no failure
    }
}

TEST_F(AutostartTest, ExecArgumentsAreQuotedByTheDesktopEntryRules)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/tandrel", "/usr/bin/tandrel"},
        {"/opt/My Apps/tandrel", "\"/opt/My Apps/tandrel\""},
        {"/a\"b", "\"/a\\\"b\""},
        {"/a$b`c\\d", "\"/a\\$b\\`c\\\\d\""},
        {"/100%/x", "/100%%/x"},
        {"", "\"\""},
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(AutostartLoginItemService::quotedExecArgument(argument), quoted) << argument;
    // The file level doubles each backslash again.
    EXPECT_NE(AutostartLoginItemService::entryText("/a\\b").find("Exec=\"/a\\\\\\\\b\"\n"), std::string::npos);
}

TEST_F(AutostartTest, AHiddenOrForeignEntryDoesNotCountAsRegistered)
{
    AutostartLoginItemService service(root_ / "autostart", "/usr/bin/tandrel");
    fs::create_directories(root_ / "autostart");
    std::ofstream(service.entryPath()) << AutostartLoginItemService::entryText("/usr/bin/tandrel") << "Hidden=true\n";
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    std::ofstream(service.entryPath()) << "not a desktop file\n";
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    // Registering replaces what was there.
    ASSERT_TRUE(service.registerItem().ok());
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
}

TEST_F(AutostartTest, SomethingInTheWayIsAReportedFailure)
{
    // A plain file where the autostart folder should be.
    std::ofstream(root_ / "autostart") << "x";
    AutostartLoginItemService blocked(root_ / "autostart", "/usr/bin/tandrel");
    auto status = blocked.registerItem();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("autostart"), std::string::npos);
    fs::remove(root_ / "autostart");

    // A folder with content where the entry should be.
    AutostartLoginItemService occupied(root_ / "autostart", "/usr/bin/tandrel");
    fs::create_directories(occupied.entryPath() / "inside");
    EXPECT_FALSE(occupied.registerItem().ok());
    EXPECT_FALSE(occupied.unregisterItem().ok());
    EXPECT_EQ(occupied.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(fs::exists(occupied.entryPath().string() + ".tmp"));
}

TEST_F(AutostartTest, AReadOnlyFolderIsAReportedFailure)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    fs::create_directories(root_ / "autostart");
    fs::permissions(root_ / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
    AutostartLoginItemService service(root_ / "autostart", "/usr/bin/tandrel");
    EXPECT_FALSE(service.registerItem().ok());
}

TEST(AutostartDirectory, FollowsXDGConfigHome)
{
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(AutostartLoginItemService::defaultAutostartDirectory(), fs::path("/tmp/cfg/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(AutostartLoginItemService::defaultAutostartDirectory(), fs::path("/home/u/.config/autostart"));
    EXPECT_FALSE(AutostartLoginItemService::runningExecutable().empty());
}

} // namespace
} // namespace tandrel
