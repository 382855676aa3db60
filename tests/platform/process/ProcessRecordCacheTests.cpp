#include "platform/process/ProcessRecordCache.h"

#include "tests/platform/process/FakeProcTree.h"

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

namespace tandrel {
namespace {

using testing::FakeProcTree;

class ProcessRecordCacheTest : public ::testing::Test {
protected:
    std::map<std::int32_t, std::string> executables()
    {
        std::map<std::int32_t, std::string> result;
        for (const auto& [pid, info] : cache_.look())
            result.emplace(pid, info.executablePath);
        return result;
    }

    // The start time, in clock ticks since boot, of a process started `ago` before now.
    static std::uint64_t startedAgo(std::chrono::seconds ago)
    {
        timespec now {};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<std::uint64_t>(now.tv_sec - ago.count())
            * static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    }

    FakeProcTree procs_ { ::testing::UnitTest::GetInstance()->current_test_info()->name() };
    ProcessRecordCache cache_ { procs_.root() };
};

TEST_F(ProcessRecordCacheTest, ReadsNoProcessFilesAgainWhileTheSetOfProcessesIsUnchanged)
{
    procs_.addProcess(1, "systemd", 0, "/usr/lib/systemd/systemd");
    procs_.addProcess(1200, "firefox", 1, "/usr/lib/firefox/firefox");
    procs_.addProcess(1300, "bash", 1, "/usr/bin/bash");
    const std::map<std::int32_t, std::string> first { { 1, "/usr/lib/systemd/systemd" },
        { 1200, "/usr/lib/firefox/firefox" }, { 1300, "/usr/bin/bash" } };
    EXPECT_EQ(executables(), first);
    const auto reads = cache_.fileReads();
    EXPECT_EQ(reads, 3u);

    // Files that changed under the same folders are not looked at: had they been read, the
    // records would say so.
    procs_.rewriteFiles(1200, "other", 1, "/usr/bin/other");
    procs_.rewriteFiles(1300, "other", 1, "/usr/bin/other", {}, 9999);
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(executables(), first);
    EXPECT_EQ(cache_.fileReads(), reads);

    // A new pid is read, and only it; a process gone is dropped without a read.
    procs_.addProcess(1400, "mpv", 1300, "/usr/bin/mpv");
    procs_.removeProcess(1200);
    EXPECT_EQ(executables(),
        (std::map<std::int32_t, std::string> {
            { 1, "/usr/lib/systemd/systemd" }, { 1300, "/usr/bin/bash" }, { 1400, "/usr/bin/mpv" } }));
    EXPECT_EQ(cache_.fileReads(), reads + 1);
}

TEST_F(ProcessRecordCacheTest, AFolderMadeAnewIsAnotherProcessOnlyWhenItsStartTimeDiffers)
{
    procs_.addProcess(1300, "bash", 1, "/usr/bin/bash", {}, 4242);
    EXPECT_EQ(executables().at(1300), "/usr/bin/bash");

    // The kernel remade the folder of the same process (same start time): one stat read, and
    // the record stands.
    procs_.addProcess(1300, "bash", 1, "/usr/bin/unread", {}, 4242);
    EXPECT_EQ(executables().at(1300), "/usr/bin/bash");
    EXPECT_EQ(cache_.fileReads(), 2u);

    // The pid was taken by another program.
    procs_.addProcess(1300, "mpv", 1, "/usr/bin/mpv", {}, 9999);
    EXPECT_EQ(executables().at(1300), "/usr/bin/mpv");
    EXPECT_EQ(cache_.look().at(1300).startTime, 9999u);
}

TEST_F(ProcessRecordCacheTest, AYoungProcessIsReadAgainUntilItHasSettled)
{
    struct Case {
        std::chrono::seconds age;
        bool readAgain;
    };
    // A process caught between its fork and its exec still runs its parent's program.
    const Case cases[]
        = { { std::chrono::seconds(0), true }, { ProcessRecordCache::kSettleAge + std::chrono::seconds(8), false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        ProcessRecordCache cache(procs_.root());
        procs_.addProcess(1500, "gnome-shell", 1, "/usr/bin/gnome-shell", {}, startedAgo(c.age));
        EXPECT_EQ(cache.look().at(1500).executablePath, "/usr/bin/gnome-shell");
        procs_.rewriteFiles(1500, "firefox", 1, "/usr/lib/firefox/firefox", {}, startedAgo(c.age));
        EXPECT_EQ(
            cache.look().at(1500).executablePath, c.readAgain ? "/usr/lib/firefox/firefox" : "/usr/bin/gnome-shell");
    }
}

TEST(ProcessRecordCacheLive, FindsThisProcess)
{
    ProcessRecordCache cache;
    const auto self = static_cast<std::int32_t>(::getpid());
    auto record = cache.look().at(self);
    EXPECT_EQ(record.parentPid, ::getppid());
    EXPECT_EQ(record.executablePath, std::filesystem::read_symlink("/proc/self/exe").native());
}

} // namespace
} // namespace tandrel
