#include "platform/file/StatusFileWriter.h"

#include "tests/support/FileTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tandrel {
namespace {

using testing::listDirectory;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

mode_t permissionsOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(StatusFileWriterTest, EachWriteReplacesTheFileReadableByItsOwnerOnly)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / "tandrel_status.json";
    writeFile(path, "an older, longer status text");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const mode_t previousMask = ::umask(0);

    const StatusFileWriter writer(path);
    EXPECT_TRUE(writer.write("{\"first\": 1}"));
    EXPECT_EQ(readFile(path), "{\"first\": 1}");
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_TRUE(writer.write("{}"));
    EXPECT_EQ(readFile(path), "{}");
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{"tandrel_status.json"});
    ::umask(previousMask);
}

// A link planted on the name is replaced, not followed: the file it points at stays as it was.
TEST(StatusFileWriterTest, ALinkOnTheNameIsReplacedNotFollowed)
{
    TemporaryDirectory directory;
    const auto target = directory.path() / "elsewhere";
    const auto path = directory.path() / "tandrel_status.json";
    writeFile(target, "keep me");
    std::filesystem::create_symlink(target, path);

    EXPECT_TRUE(StatusFileWriter(path).write("status"));
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(readFile(path), "status");
}

// Each failure: one error line that names the path, the old file as it was, no temporary left.
// The failing write runs in an unprivileged child (the tests may run as root, who passes every
// permission check); the child's exit status says what it saw.
enum ChildVerdict { wroteNothing = 0, reportedSuccess = 1, wrongLogLines = 2 };

int writeAsChild(const std::filesystem::path& path)
{
    return testing::runUnprivileged([&] {
        testing::LogSinkReset reset;
        auto lines = testing::LogLines::install();
        if (StatusFileWriter(path, /*runtimeDirectory*/ {}).write("new status"))
            return static_cast<int>(reportedSuccess);
        const bool oneLine = lines->count("E ") == 1 && lines->count("Fichier d'état non écrit : " + path.string()) == 1;
        return static_cast<int>(oneLine ? wroteNothing : wrongLogLines);
    });
}

TEST(StatusFileWriterTest, AnotherUsersFileInAStickyDirectoryIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the name to another user";
    TemporaryDirectory directory;
    ASSERT_EQ(::chmod(directory.path().c_str(), 01777), 0); // like /tmp
    const auto path = directory.path() / "tandrel_status.json";
    writeFile(path, "root's file");

    EXPECT_EQ(writeAsChild(path), wroteNothing);
    EXPECT_EQ(readFile(path), "root's file");
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{"tandrel_status.json"});
}

// Root passes every permission check, so the owner is what decides: a name another user holds
// first (a file, or a link that would lead elsewhere) is left as it is, and the status goes to
// the runtime folder, with one line each time the place changes.
TEST(StatusFileWriterTest, AnotherUsersNameIsLeftAloneAndTheStatusGoesToTheRuntimeFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    constexpr uid_t kNobody = 65534;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        TemporaryDirectory shared;
        TemporaryDirectory runtime;
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0); // like /tmp
        const auto path = shared.path() / "tandrel_status.json";
        const auto target = shared.path() / "victim";
        writeFile(target, "another user's text");
        if (link)
            std::filesystem::create_symlink(target, path);
        else
            writeFile(path, "another user's text");
        ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
        testing::LogSinkReset reset;
        auto lines = testing::LogLines::install();

        const StatusFileWriter writer(path, runtime.path());
        EXPECT_TRUE(writer.write("first"));
        EXPECT_TRUE(writer.write("second"));
        const auto runtimeFile = runtime.path() / "tandrel_status.json";
        EXPECT_EQ(readFile(runtimeFile), "second");
        EXPECT_EQ(permissionsOf(runtimeFile), 0600u);
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kNobody);
        EXPECT_EQ(S_ISLNK(info.st_mode), link);
        EXPECT_EQ(readFile(link ? target : path), "another user's text");
        EXPECT_EQ(lines->count("I Fichier d'état écrit dans " + runtimeFile.string() + " : " + path.string()
                      + " appartient à un autre utilisateur"),
            1u);
        EXPECT_EQ(lines->lines().size(), 1u);

        // Once the name is free again, the status is back at its path.
        std::filesystem::remove(path);
        EXPECT_TRUE(writer.write("third"));
        EXPECT_EQ(readFile(path), "third");
        EXPECT_EQ(lines->count("I Fichier d'état de nouveau écrit dans " + path.string()), 1u);
    }
}

TEST(StatusFileWriterTest, ADirectoryThatCannotBeWrittenIsOneErrorLine)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / "tandrel_status.json";
    writeFile(path, "old");
    ASSERT_EQ(::chmod(directory.path().c_str(), 0555), 0);

    EXPECT_EQ(writeAsChild(path), wroteNothing);
    ::chmod(directory.path().c_str(), 0755);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{"tandrel_status.json"});
}

TEST(StatusFileWriterTest, AFullDiskRemovesTheTemporaryFile)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / "tandrel_status.json";
    writeFile(path, "old");
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    {
        testing::FileSizeLimit limit(16);
        EXPECT_FALSE(StatusFileWriter(path).write(std::string(4096, 'x')));
    }
    EXPECT_EQ(lines->count("E "), 1u);
    EXPECT_EQ(lines->count("Fichier d'état non écrit : " + path.string() + " (write: File too large)"), 1u);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{"tandrel_status.json"});
}

TEST(StatusFileWriterTest, AMissingDirectoryIsOneErrorLine)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / "missing" / "tandrel_status.json";
    testing::LogSinkReset reset;
    auto lines = testing::LogLines::install();
    EXPECT_FALSE(StatusFileWriter(path).write("status"));
    EXPECT_EQ(lines->count("E "), 1u);
    EXPECT_EQ(lines->count("Fichier d'état non écrit : " + path.string()), 1u);
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "missing"));
}

} // namespace
} // namespace tandrel
