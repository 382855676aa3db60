/*
 * Checks that a small file is read whole or answered with an error value, whose code and message
 * are compared exactly. The first test runs a table of paths through readSmallFile. The second
 * opens a /proc entry of a child process, ends the child and only then reads, so its order of
 * open, kill, reap and read matters.
 */
#include "platform/file/SmallFileReader.h"

#include "tests/support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tandrel {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

TEST(SmallFileReaderTest, ReadsAWholeFileOrTellsWhyNot)
{
    TemporaryDirectory directory;
    const auto path = [&](const char* name) { return directory.path() / name; };
    // Longer than one read, so the text is put together from several.
    const std::string longText(10000, 'x');
    writeFile(path("long"), longText);
    writeFile(path("empty"), "");
    writeFile(path("limit"), std::string(64, 'y'));
    std::filesystem::create_directory(path("folder"));

    // `text` is nullopt for a case that must fail; only then are `error` and `message` compared.
    struct Case {
        std::filesystem::path path;
        std::size_t limit;
        std::optional<std::string> text;
        int error;
        std::string message;
    };
    // The limit is inclusive: 64 bytes pass with a limit of 64 and give EFBIG with 63. A folder
    // can be opened and fails at the read, so its message starts with "read", while the absent
    // file fails at "open".
    const Case cases[] = {
        { path("long"), SmallFileReader::kDefaultLimit, longText, 0, "" },
        { path("empty"), SmallFileReader::kDefaultLimit, "", 0, "" },
        { path("limit"), 64, std::string(64, 'y'), 0, "" },
        { path("limit"), 63, std::nullopt, EFBIG, "read " + path("limit").string() + ": File too large" },
        { path("gone"), SmallFileReader::kDefaultLimit, std::nullopt, ENOENT,
            "open " + path("gone").string() + ": No such file or directory" },
        { path("folder"), SmallFileReader::kDefaultLimit, std::nullopt, EISDIR,
            "read " + path("folder").string() + ": Is a directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " limit " + std::to_string(c.limit));
        auto text = readSmallFile(c.path, c.limit);
        ASSERT_EQ(text.ok(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(*text, *c.text);
        } else {
            EXPECT_EQ(text.error(), (Error { "File", c.error, c.message }));
        }
    }
}

// A child that waits to be killed.
pid_t startSleeper()
{
    const pid_t child = ::fork();
    if (child == 0) {
        // A handled signal makes pause return, hence the loop.
        for (;;)
            ::pause();
    }
    return child;
}

TEST(SmallFileReaderTest, AnEntryOfAProcessThatExitedAndWasReapedReadsAsAnErrorValue)
{
    struct Case {
        const char* entry;
        int error; // 0: reads as empty
    };
    // What the kernel says once the process is gone; environ has no task to ask and is empty.
    const Case cases[] = { { "stat", ESRCH }, { "status", ESRCH }, { "cmdline", ESRCH }, { "environ", 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const pid_t child = startSleeper();
        // A failed fork gives -1 and must stop here, because kill with pid -1 signals every
        // process the caller may signal.
        ASSERT_GT(child, 0);
        const auto path = std::filesystem::path("/proc") / std::to_string(child) / c.entry;
        // Opened while the child is alive, since the path disappears with the process.
        auto reader = SmallFileReader::open(path);
        ASSERT_TRUE(reader.ok()) << reader.error().message;
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        // A killed child stays as a zombie, with its /proc folder, until it is reaped here.
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);

        auto text = reader->readAll();
        if (c.error == 0) {
            ASSERT_TRUE(text.ok()) << text.error().message;
            EXPECT_EQ(*text, "");
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), (Error { "File", c.error, "read " + path.string() + ": No such process" }));
        }
        // And the entry cannot be opened again.
        EXPECT_EQ(SmallFileReader::open(path).error().code, ENOENT);
    }
}

} // namespace
} // namespace tandrel
