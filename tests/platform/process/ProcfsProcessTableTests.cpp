/*
 * Tests reading process records from procfs: the stat parser on its own, the table on a made-up
 * tree in a temporary folder, and then the table on the live /proc. The made-up tree gives exact
 * values to expect, while the live tests compare with what system calls say about this process.
 * The last test reads entries while a second thread keeps starting and reaping children, because a
 * process can exit between the listing and the read, and that must not throw.
 */
#include "platform/process/ProcfsProcessTable.h"

#include "platform/file/SmallFileReader.h"
#include "tests/platform/process/FakeProcTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

using testing::FakeProcTree;

TEST(ProcfsProcessTableTest, ParsesStatRecordsWhoseNamesHoldParenthesesAndBlanks)
{
    struct Case {
        std::string name;
        int parent;
    };
    // The name may hold anything, so it has to end at the last closing parenthesis. The third case
    // gives "4321 (a) S 99 (b) S 77": stopping at the first one would yield the name "a" and
    // parent 99 instead of 77.
    const Case cases[] = {
        { "bash", 1 },
        { "Web Content", 2201 },
        { "a) S 99 (b", 77 }, // a name that imitates the following fields
        { "))", 5 },
        { "", 12 },
        { "tab\tname", 3 },
    };
    for (const auto& c : cases) {
        auto record = ProcfsProcessTable::parseStat(FakeProcTree::statLine(4321, c.name, c.parent, 987654));
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->name, c.name);
        EXPECT_EQ(record->parentPid, c.parent) << c.name;
        EXPECT_EQ(record->startTime, 987654u) << c.name;
    }
}

TEST(ProcfsProcessTableTest, RejectsMalformedStatRecords)
{
    const std::string_view cases[] = {
        "",
        "1234 bash S 1 1 1", // no parentheses
        "1234 (bash S 1", // no closing parenthesis
        "1234 (bash) S", // record cut after the state
        "1234 (bash) S x 1 1 0 -1 4 1 0 0 0 5 3 0 0 20 0 1 0 42", // parent not a number
        "1234 (bash) S -5 1 1 0 -1 4 1 0 0 0 5 3 0 0 20 0 1 0 42", // negative parent
        "1234 (bash) S 1 1 1 0 -1 4 1 0 0 0 5 3 0 0 20 0 1 0", // no start time
        ")1234 (bash S 1 1 1 0 -1 4 1 0 0 0 5 3 0 0 20 0 1 0 42", // ')' before '('
    };
    for (auto text : cases)
        EXPECT_FALSE(ProcfsProcessTable::parseStat(text)) << text;
}

class ProcfsTreeTest : public ::testing::Test {
protected:
    FakeProcTree tree_ { ::testing::UnitTest::GetInstance()->current_test_info()->name() };
    // Bound to a member of tree_, so it must stay declared after it.
    const fs::path& root_ = tree_.root();
    void addProcess(int pid, std::string_view name, int parent, std::string exe = {})
    {
        tree_.addProcess(pid, name, parent, std::move(exe));
    }
};

TEST_F(ProcfsTreeTest, ListsNumericEntriesOnlyInAscendingOrder)
{
    addProcess(300, "c", 1);
    addProcess(12, "a", 1);
    addProcess(4000, "d", 1);
    fs::create_directories(root_ / "self");
    fs::create_directories(root_ / "sys");
    std::ofstream(root_ / "uptime") << "1.0 2.0\n";
    // Starts with digits but is no pid: a parser that stops at the first letter would list 12
    // twice.
    fs::create_directories(root_ / "12abc");

    ProcfsProcessTable table(root_);
    EXPECT_EQ(table.pids(), (std::vector<std::int32_t> { 12, 300, 4000 }));
}

TEST_F(ProcfsTreeTest, ReadsTheRecordOfOneProcess)
{
    addProcess(2201, "firefox", 1500, "/usr/lib/firefox/firefox");
    addProcess(2300, "Isolated Web Co", 2201, "/usr/lib/firefox/firefox (deleted)");
    addProcess(77, "kworker/0:1", 2);

    ProcfsProcessTable table(root_);
    auto firefox = table.info(2201);
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->pid, 2201);
    EXPECT_EQ(firefox->parentPid, 1500);
    EXPECT_EQ(firefox->name, "firefox");
    EXPECT_EQ(firefox->executablePath, "/usr/lib/firefox/firefox");
    // The stat line holds no user ID. The test made the folders itself, so its own user is
    // expected.
    EXPECT_EQ(firefox->uid, ::getuid());
    EXPECT_EQ(firefox->startTime, 4242u);

    // A binary replaced by an upgrade keeps its path, without the kernel's marker.
    EXPECT_EQ(table.info(2300)->executablePath, "/usr/lib/firefox/firefox");
    // No executable link: a kernel thread.
    EXPECT_EQ(table.info(77)->executablePath, "");

    EXPECT_EQ(table.parentPid(2300), 2201);
    EXPECT_EQ(table.parentPid(77), 2);
}

TEST_F(ProcfsTreeTest, MissingOrCorruptProcessesGiveNothing)
{
    addProcess(10, "ok", 1);
    fs::create_directories(root_ / "11");
    std::ofstream(root_ / "11" / "stat") << "garbage";
    fs::create_directories(root_ / "12"); // exited between the listing and the read

    ProcfsProcessTable table(root_);
    // In turn: a stat file that cannot be parsed, a folder without one, no folder at all, and two
    // numbers that are no process's pid. For each, info() is empty and parentPid() gives 0.
    for (int pid : { 11, 12, 13, 0, -4 }) {
        EXPECT_FALSE(table.info(pid)) << pid;
        EXPECT_EQ(table.parentPid(pid), 0) << pid;
    }
    EXPECT_TRUE(table.info(10));
}

TEST(ProcfsProcessTableLive, DescribesThisProcess)
{
    ProcfsProcessTable table;
    const auto self = static_cast<std::int32_t>(::getpid());
    auto info = table.info(self);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parentPid, ::getppid());
    EXPECT_EQ(table.parentPid(self), ::getppid());
    EXPECT_EQ(info->uid, ::getuid());
    EXPECT_EQ(info->executablePath, fs::read_symlink("/proc/self/exe").native());
    // The kernel keeps at most 15 bytes of a process name, so a longer file name is cut before the
    // comparison.
    EXPECT_EQ(info->name, fs::path(info->executablePath).filename().native().substr(0, 15));
    auto all = table.pids();
    // The binary search relies on pids() being in ascending order. Pid 1 is there as well as this
    // process.
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), self));
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), 1));
}

// Short-lived children, started and reaped one after another until stopped.
class ProcessChurn {
public:
    ProcessChurn()
        : thread_([this] { run(); })
    {
    }
    // The flag goes first, or join() would wait forever. The thread looks at it between children,
    // so the one under way is still reaped.
    ~ProcessChurn()
    {
        stop_ = true;
        thread_.join();
    }
    std::size_t reaped() const { return reaped_.load(); }
    // The first child's pid, once one was reaped: every later child's is larger until pids wrap.
    pid_t firstChild() const { return firstChild_.load(); }

private:
    void run()
    {
        while (!stop_) {
            const pid_t child = ::fork();
            // The child of a threaded process has only the forking thread, and locks held by
            // others stay locked. It therefore just sleeps for 2 ms and leaves by _exit, which
            // skips exit handlers and stream flushing.
            if (child == 0) {
                const timespec pause { 0, 2'000'000 };
                ::nanosleep(&pause, nullptr);
                ::_exit(0);
            }
            if (child > 0 && ::waitpid(child, nullptr, 0) == child) {
                // The exchange succeeds only while firstChild_ is 0, so later children leave it
                // alone. A failed exchange writes the stored pid into `none`, which is why it is
                // set to 0 again for each child.
                pid_t none = 0;
                firstChild_.compare_exchange_strong(none, child);
                ++reaped_;
            }
        }
    }

    std::atomic<bool> stop_ { false };
    std::atomic<std::size_t> reaped_ { 0 };
    std::atomic<pid_t> firstChild_ { 0 };
    // Declared last: the thread starts in the constructor and uses the atomics above at once, so
    // they must be initialised before it.
    std::thread thread_;
};

TEST(ProcfsProcessTableLive, ReadsEntriesOfProcessesThatExitDuringTheReadWithoutThrowing)
{
    ProcfsProcessTable table;
    const auto self = static_cast<std::int32_t>(::getpid());
    std::size_t rounds = 0;
    std::size_t failedReads = 0;
    {
        ProcessChurn churn;
        // A liveness limit: a round reads only the processes started since the churn began (its
        // children among them), so the machine's other processes do not set the pace.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Until the first child is reaped firstChild() is 0, and the filter below would let every
        // process through.
        while (churn.firstChild() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // Both goals must be met, 20 rounds and 200 reaped children, unless the deadline comes
        // first; then the checks after the loop fail.
        while ((rounds < 20 || churn.reaped() < 200) && std::chrono::steady_clock::now() < deadline) {
            for (auto pid : table.pids()) {
                // With a first child of 5000, pid 3000 is skipped and 5003 is read. This process
                // is older than its children, so it is let through by name.
                if (pid != self && pid < churn.firstChild())
                    continue;
                const auto dir = fs::path("/proc") / std::to_string(pid);
                // The results are dropped on purpose: whether a child is still there is a matter
                // of timing, and the point is that neither call throws.
                table.info(pid);
                table.parentPid(pid);
                for (const char* entry : { "status", "cmdline", "environ" })
                    failedReads += readSmallFile(dir / entry).ok() ? 0 : 1;
            }
            ++rounds;
        }
        EXPECT_GE(churn.reaped(), 200u);
    }
    EXPECT_GE(rounds, 20u);
    // Whatever vanished on the way, the table still reads the living.
    EXPECT_EQ(table.parentPid(self), ::getppid());
    // The number of failed reads varies from run to run, so it goes into the test report and is
    // not checked.
    RecordProperty("failedReads", std::to_string(failedReads));
}

} // namespace
} // namespace tandrel
