/*
 * Checks how running processes are turned into applications, and how launches and terminations are
 * announced. The fixture builds a fake process tree and a folder of desktop entries, and options()
 * points a LinuxWorkspace at both, so the results don't depend on the programs of the machine.
 * Tests then change the tree or the folder and either ask for runningApplications() again or run
 * the main loop until a poll has reported the change. The last test uses the default options and
 * looks for its own process.
 */
#include "platform/workspace/LinuxWorkspace.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/platform/process/FakeProcTree.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeProcTree;
using namespace std::chrono_literals;

// Builds an environment block in the layout of /proc/<pid>/environ, where a NUL ends every
// variable. The NUL is appended as a character because a C string literal would end at it.
std::string environment(std::initializer_list<std::string> variables)
{
    std::string text;
    for (const auto& variable : variables) {
        text += variable;
        text += '\0';
    }
    return text;
}

// A session: desktop entries for a browser and a terminal, and the processes of a few programs.
class LinuxWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(desktop_);
        fs::create_directories(applications_);
        entry("org.mozilla.firefox.desktop", "Name=Firefox\nExec=firefox %u\nIcon=firefox\n");
        entry("org.gnome.Terminal.desktop", "Name=Terminal\nExec=gnome-terminal\nIcon=utilities-terminal\n");
        entry("org.gnome.Terminal.Preferences.desktop",
            "Name=Terminal Preferences\nExec=gnome-terminal --preferences\nNoDisplay=true\n");
        entry("mpv.desktop", "Name=mpv Media Player\nExec=mpv --player-operation-mode=pseudo-gui -- %U\nIcon=mpv\n");

        procs_.addProcess(1, "systemd", 0, "/usr/lib/systemd/systemd");
        procs_.addProcess(2, "kthreadd", 0); // a kernel thread: no executable
        // The kernel cuts process names to 15 characters, which gives "gnome-terminal-". The id
        // expected for this process is the full "gnome-terminal-server", so it has to come from
        // the executable.
        procs_.addProcess(900, "gnome-terminal-", 1, "/usr/libexec/gnome-terminal-server");
        procs_.addProcess(1200, "firefox", 1, "/usr/lib/firefox/firefox");
        procs_.addProcess(1210, "Web Content", 1200, "/usr/lib/firefox/firefox"); // a helper of the same program
        procs_.addProcess(1300, "bash", 900, "/usr/bin/bash");
        procs_.addProcess(1310, "mpv", 1300, "/usr/bin/mpv", environment({ "HOME=/home/u" }));
        // The launched file counts only when the pid recorded with it is the process's own. Here
        // both are 1400, so the process belongs to the Terminal entry although its program is not
        // the one in Exec. Process 1500 carries the same two variables, but 1400 is not its pid.
        procs_.addProcess(1400, "term", 1, "/usr/libexec/gnome-terminal-server",
            environment({ "GIO_LAUNCHED_DESKTOP_FILE=" + (applications_ / "org.gnome.Terminal.desktop").native(),
                "GIO_LAUNCHED_DESKTOP_FILE_PID=1400" }));
        procs_.addProcess(1500, "child", 1400, "/usr/bin/sleep",
            environment({ "GIO_LAUNCHED_DESKTOP_FILE=" + (applications_ / "org.gnome.Terminal.desktop").native(),
                "GIO_LAUNCHED_DESKTOP_FILE_PID=1400" })); // inherited: not for this process
    }
    void TearDown() override { fs::remove_all(desktop_); }

    // Writes the header and the type, so the body starts at the name. A file that already exists
    // is replaced.
    void entry(const std::string& file, const std::string& body)
    {
        std::ofstream(applications_ / file) << "[Desktop Entry]\nType=Application\n" << body;
    }

    LinuxWorkspace::Options options()
    {
        LinuxWorkspace::Options o;
        o.procRoot = procs_.root();
        o.applicationFolders = { applications_ };
        // With no search path, a bare Exec name cannot be resolved to a program installed on this
        // machine; matching has to work from names.
        o.searchPath = {};
        o.language = "";
        // Short enough that the tests waiting for a poll finish quickly.
        o.noticeInterval = 10ms;
        return o;
    }

    // Returns null when the pid is not listed. The pointer leads into the given vector, so a
    // result found in a temporary is good only until the end of that statement.
    static const RunningApplication* find(const std::vector<RunningApplication>& apps, std::int32_t pid)
    {
        for (const auto& app : apps) {
            if (app.processIdentifier == pid)
                return &app;
        }
        return nullptr;
    }

    // Members are built in order and before SetUp() runs, so the process tree and the paths are
    // ready when it fills them.
    FakeProcTree procs_ { ::testing::UnitTest::GetInstance()->current_test_info()->name() };
    fs::path desktop_ = fs::temp_directory_path()
        / ("tandrel-desktop-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path applications_ = desktop_ / "applications";
};

TEST_F(LinuxWorkspaceTest, DescribesEveryProcessOfTheUser)
{
    auto workspace = LinuxWorkspace::create(options());
    auto apps = workspace->runningApplications();

    struct Expected {
        std::int32_t pid;
        std::string id;
        std::string name;
        std::optional<std::string> icon;
        // The entry file for a process matched to an entry, otherwise the executable.
        std::string path;
        bool regular;
    };
    const std::string entries = applications_.native() + "/";
    // Regular applications come first and all others after them, each part ordered by pid. Process
    // 2 is missing because it has no executable. Process 1210 runs the same program as its parent
    // 1200, so it keeps the id, name and icon of Firefox but is not regular.
    const Expected expected[] = {
        { 1200, "org.mozilla.firefox", "Firefox", "firefox", entries + "org.mozilla.firefox.desktop", true },
        { 1310, "mpv", "mpv Media Player", "mpv", entries + "mpv.desktop", true },
        { 1400, "org.gnome.Terminal", "Terminal", "utilities-terminal", entries + "org.gnome.Terminal.desktop", true },
        { 1, "systemd", "systemd", std::nullopt, "/usr/lib/systemd/systemd", false },
        // The server of the terminal started by the session bus, not from the entry: its
        // program is not the entry's, so it stays a plain process.
        { 900, "gnome-terminal-server", "gnome-terminal-server", std::nullopt, "/usr/libexec/gnome-terminal-server",
            false },
        { 1210, "org.mozilla.firefox", "Firefox", "firefox", entries + "org.mozilla.firefox.desktop", false },
        { 1300, "bash", "bash", std::nullopt, "/usr/bin/bash", false },
        { 1500, "sleep", "sleep", std::nullopt, "/usr/bin/sleep", false },
    };
    // Stops the test on a different count, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(apps.size(), std::size(expected));
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.pid);
        EXPECT_EQ(apps[i].processIdentifier, e.pid);
        EXPECT_EQ(apps[i].bundleIdentifier, e.id);
        EXPECT_EQ(apps[i].localizedName, e.name);
        EXPECT_EQ(apps[i].icon, e.icon ? std::optional(ApplicationIcon { *e.icon }) : std::nullopt);
        EXPECT_EQ(apps[i].bundlePath, e.path);
        EXPECT_EQ(apps[i].isRegular, e.regular);
    }
}

TEST_F(LinuxWorkspaceTest, ListsNothingOfOtherUsers)
{
    auto o = options();
    // The fake process files belong to the user running the test, so with any other uid none of
    // them should be listed.
    o.uid = ::getuid() + 1;
    EXPECT_TRUE(LinuxWorkspace::create(o)->runningApplications().empty());
}

TEST_F(LinuxWorkspaceTest, FollowsNewEntriesAndReusedPids)
{
    auto workspace = LinuxWorkspace::create(options());
    // Asking once before the change gives the workspace a chance to remember pid 1300 as bash,
    // which it must then not reuse.
    EXPECT_EQ(find(workspace->runningApplications(), 1300)->bundleIdentifier, "bash");

    // The pid is taken by another program.
    procs_.addProcess(1300, "mpv", 900, "/usr/bin/mpv", {}, 9999);
    EXPECT_EQ(find(workspace->runningApplications(), 1300)->bundleIdentifier, "mpv");

    // A newly installed entry is seen without a restart.
    procs_.addProcess(1600, "gimp", 1, "/usr/bin/gimp");
    // Without an entry the id is the file name of the executable. This call also makes the
    // workspace look at the folder before the new entry arrives.
    EXPECT_EQ(find(workspace->runningApplications(), 1600)->bundleIdentifier, "gimp");
    entry("org.gimp.GIMP.desktop", "Name=GNU Image Manipulation Program\nExec=gimp %U\nIcon=gimp\n");
    // Moves the folder's time clearly forward, because on a file system with coarse timestamps the
    // new file alone might leave it unchanged.
    fs::last_write_time(applications_, fs::last_write_time(applications_) + 2s);
    // Kept in a variable because the pointer from find() is used in more than one statement.
    auto apps = workspace->runningApplications();
    auto gimp = find(apps, 1600);
    EXPECT_EQ(gimp->bundleIdentifier, "org.gimp.GIMP");
    EXPECT_TRUE(gimp->isRegular);
}

TEST_F(LinuxWorkspaceTest, ThePollReadsNoProcessFilesAgainWhileTheProcessesAreTheSame)
{
    ManualMainLoop loop;
    auto workspace = LinuxWorkspace::create(options());
    std::vector<std::int32_t> launched;
    auto launch = workspace->addObserver(Workspace::Notice::didLaunchApplication,
        [&](const RunningApplication& app) { launched.push_back(app.processIdentifier); });
    // Taken before the files are rewritten, as the state that the later list must still equal.
    const auto before = workspace->runningApplications();

    // New contents in the same folders: a poll that read them would see an mpv launched and the
    // terminal become a plain program.
    procs_.rewriteFiles(1300, "mpv", 900, "/usr/bin/mpv");
    procs_.rewriteFiles(1400, "term", 1, "/usr/libexec/gnome-terminal-server", environment({ "HOME=/home/u" }));
    procs_.addProcess(1600, "marker", 1, "/usr/bin/mpv"); // a new pid, so that a poll is seen to have run
    ASSERT_TRUE(loop.runUntil([&] { return !launched.empty(); }));
    // If the poll had read process 1300 again, it would be here too as a launched mpv.
    EXPECT_EQ(launched, std::vector<std::int32_t> { 1600 });

    auto after = workspace->runningApplications();
    // Only the marker is new, so without it the whole lists can be compared, including names,
    // icons and the regular flag.
    std::erase_if(after, [](const RunningApplication& app) { return app.processIdentifier == 1600; });
    EXPECT_EQ(after, before);
    workspace->removeObserver(launch);
}

TEST_F(LinuxWorkspaceTest, IconForADesktopFile)
{
    auto workspace = LinuxWorkspace::create(options());
    EXPECT_EQ(workspace->iconForFile((applications_ / "mpv.desktop").native()), ApplicationIcon { "mpv" });
    // This file is indexed but has no Icon key, so there is nothing to return.
    EXPECT_EQ(
        workspace->iconForFile((applications_ / "org.gnome.Terminal.Preferences.desktop").native()), std::nullopt);
    // An executable is not an entry file, even though an entry for mpv exists. The missing file on
    // the next line gives no icon either, and no failure.
    EXPECT_EQ(workspace->iconForFile("/usr/bin/mpv"), std::nullopt);
    EXPECT_EQ(workspace->iconForFile("/nowhere/gone.desktop"), std::nullopt);

    // An entry file outside the indexed folders (an application uninstalled from the menu, kept
    // by the user's selection) still gives its icon.
    std::ofstream(desktop_ / "elsewhere.desktop")
        << "[Desktop Entry]\nType=Application\nName=E\nIcon=/opt/e/icon.png\n";
    EXPECT_EQ(workspace->iconForFile((desktop_ / "elsewhere.desktop").native()), ApplicationIcon { "/opt/e/icon.png" });
}

TEST_F(LinuxWorkspaceTest, NotifiesLaunchesAndTerminationsOfApplicationsWhileObserved)
{
    ManualMainLoop loop;
    auto workspace = LinuxWorkspace::create(options());
    std::vector<std::pair<std::string, std::int32_t>> notices;
    // Both observers are added before the tree changes, and the applications already running are
    // not announced: the first notice has to be process 1700.
    auto launch = workspace->addObserver(Workspace::Notice::didLaunchApplication, [&](const RunningApplication& app) {
        notices.emplace_back("launch " + app.bundleIdentifier.value_or("?"), app.processIdentifier);
    });
    auto terminate
        = workspace->addObserver(Workspace::Notice::didTerminateApplication, [&](const RunningApplication& app) {
              notices.emplace_back("terminate " + app.bundleIdentifier.value_or("?"), app.processIdentifier);
          });

    procs_.addProcess(1700, "firefox", 1, "/usr/lib/firefox/firefox");
    procs_.addProcess(1710, "Web Content", 1700, "/usr/lib/firefox/firefox"); // helpers are not announced
    procs_.addProcess(1720, "cat", 1300, "/usr/bin/cat"); // nor plain processes
    // Waiting for the launch before removing a process fixes the order of the two notices, which
    // the comparison below relies on.
    ASSERT_TRUE(loop.runUntil([&] { return !notices.empty(); }));
    procs_.removeProcess(1310);
    ASSERT_TRUE(loop.runUntil([&] { return notices.size() >= 2; }));
    // An exact list, so a notice for the helper 1710 or for cat would fail here as well.
    EXPECT_EQ(notices,
        (std::vector<std::pair<std::string, std::int32_t>> {
            { "launch org.mozilla.firefox", 1700 }, { "terminate mpv", 1310 } }));

    workspace->removeObserver(launch);
    workspace->removeObserver(terminate);
    EXPECT_EQ(workspace->observerCount(), 0u);
    // Firefox would be announced as terminated if anything still listened.
    procs_.removeProcess(1700);
    // The condition never holds, so the loop runs for the full 100ms, about ten notice intervals
    // of 10ms, and a late notice would have time to arrive.
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(notices.size(), 2u);
}

TEST(LinuxWorkspaceLive, ListsThisProcess)
{
    auto workspace = LinuxWorkspace::create();
    auto apps = workspace->runningApplications();
    const auto self = static_cast<std::int32_t>(::getpid());
    // The link gives the real path of the test binary, the same source the workspace is expected
    // to use for an id and a path when no entry matches.
    const auto exe = fs::read_symlink("/proc/self/exe");
    auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& app) { return app.processIdentifier == self; });
    // Has to stop the test, because the checks below dereference the iterator.
    ASSERT_NE(it, apps.end());
    EXPECT_EQ(it->bundleIdentifier, exe.filename().native());
    EXPECT_EQ(it->bundlePath, exe.native());
    EXPECT_FALSE(it->isRegular);
}

} // namespace
} // namespace tandrel
