/*
 * Tests how a login item is kept as a desktop entry in an autostart folder: registering writes the
 * entry, status judges what is there and unregistering deletes it. Each fixture test works in a
 * fresh temporary folder, so the user's own autostart entries are not touched. The cases cover
 * path quoting, entries that must not count as registered, and failures caused by what is on disk.
 */
#include "platform/login/AutostartLoginItemService.h"
#include "platform/workspace/DesktopEntry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
protected:
    AutostartTest()
    {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/tandrel-autostart-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    ~AutostartTest() override
    {
        std::error_code ignored;
        // A test that stops early can leave the folder without write permission, which would keep
        // an ordinary user's remove_all from emptying it. Errors are dropped because the folder
        // may not exist and a destructor must not throw.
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
    // The third path holds a double quote, a dollar sign and a backslash, so getting the same path
    // back from the parser shows that writing and reading undo each other.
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
    // A blank puts the whole argument in quotes. A percent sign is doubled instead, since a single
    // one starts a field code in Exec.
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
    // Hidden=true means that the entry is to be treated as deleted, even though the rest of it is
    // valid.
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
    // A folder with something in it can be neither replaced by a file nor removed by a plain
    // delete, so both calls must fail.
    fs::create_directories(occupied.entryPath() / "inside");
    EXPECT_FALSE(occupied.registerItem().ok());
    EXPECT_FALSE(occupied.unregisterItem().ok());
    EXPECT_EQ(occupied.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(fs::exists(occupied.entryPath().string() + ".tmp"));
}

// Root writes past a folder's mode; as the folders' owner, this thread's filesystem user meets the
// mode as a user does. The user ID is the kernel's overflow one, which no account needs.
class AsFolderOwner {
public:
    explicit AsFolderOwner(const std::vector<fs::path>& folders)
    {
        if (::geteuid() != 0)
            return;
        for (const auto& folder : folders)
            EXPECT_EQ(::chown(folder.c_str(), kOwner, static_cast<gid_t>(-1)), 0) << folder;
        ::setfsuid(kOwner);
        // setfsuid returns the previous ID whether or not it succeeded, so a second call with the
        // invalid ID -1 changes nothing and reveals the ID now in force.
        switched_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == kOwner;
        EXPECT_TRUE(switched_);
    }
    ~AsFolderOwner()
    {
        if (switched_)
            ::setfsuid(0);
    }
    AsFolderOwner(const AsFolderOwner&) = delete;
    AsFolderOwner& operator=(const AsFolderOwner&) = delete;

private:
    static constexpr uid_t kOwner = 65534;
    bool switched_ = false;
};

TEST_F(AutostartTest, AReadOnlyFolderIsAReportedFailure)
{
    const fs::path folder = root_ / "autostart";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    AutostartLoginItemService service(folder, "/usr/bin/tandrel");
    {
        // root_ is in the list because mkdtemp opens it to its owner only: the switched user could
        // not reach the folder inside it otherwise. The block ends the switch before the last
        // check.
        AsFolderOwner owner({root_, folder});
        const auto status = service.registerItem();
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.error().message.find(folder.string()), std::string::npos) << status.error().message;
        EXPECT_FALSE(fs::exists(service.entryPath()));

        // The same folder made writable takes the entry: the mode was what refused it.
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_TRUE(service.registerItem().ok());
    }
    EXPECT_TRUE(fs::exists(service.entryPath()));
}

TEST(AutostartDirectory, FollowsXDGConfigHome)
{
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(AutostartLoginItemService::defaultAutostartDirectory(), fs::path("/tmp/cfg/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    // A relative XDG_CONFIG_HOME is invalid and is passed over, so the path falls back to .config
    // under HOME.
    EXPECT_EQ(AutostartLoginItemService::defaultAutostartDirectory(), fs::path("/home/u/.config/autostart"));
    EXPECT_FALSE(AutostartLoginItemService::runningExecutable().empty());
}

} // namespace
} // namespace tandrel
