/*
 * Checks the process-wide logger through its three outputs. A call to log() reaches the sink's
 * console and system lists before it returns, while the entry list changes only when the main loop
 * is turned by hand. Tests therefore log, call runPending() and then read entries(). Because the
 * logger is shared, the fixture installs its own sink and empties the list before each test, and a
 * test that changes the home folder puts it back.
 */
#include "core/DiagnosticLogger.h"

#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/ReadOnlyView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

namespace tandrel {
namespace {

static_assert(testing::ReadOnlyView<decltype(DiagnosticLogger::shared().entries())>,
    "only the logger changes its entries");

// Keeps copies of the text, since a string_view need not outlive the call that passed it. The
// mutex covers writes from logging threads; the tests read both lists without it, once those
// threads have been joined.
class RecordingSink final : public LogSink {
public:
    struct SystemLine {
        LogCategory category;
        std::string message;
        bool isError;
    };
    void writeConsoleLine(std::string_view line) override
    {
        std::lock_guard lock(mutex);
        console.emplace_back(line);
    }
    void writeSystemLog(LogCategory category, std::string_view message, bool isError) override
    {
        std::lock_guard lock(mutex);
        system.push_back({category, std::string(message), isError});
    }
    std::mutex mutex;
    std::vector<std::string> console;
    std::vector<SystemLine> system;
};

class DiagnosticLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger.setSink(sink);
        logger.clear();
        // clear() takes effect on the main queue, so without this turn the lines of the previous
        // test would still be listed when a test expects an empty list.
        loop.runPending();
    }
    // The logger outlives the fixture, so this test's sink is taken off it here.
    void TearDown() override { logger.setSink(nullptr); }

    ManualMainLoop loop;
    DiagnosticLogger& logger = DiagnosticLogger::shared();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(DiagnosticLoggerTest, WritesOneLineWithTimeCategoryMarkerAndMessage)
{
    struct Case {
        LogCategory category;
        bool isError;
        std::string message;
        std::string expectedTail;
    };
    const Case cases[] = {
        {LogCategory::raop, false, "Connexion établie", "[RAOP] \u25B8 Connexion établie\n"},
        {LogCategory::discovery, true, "boom", "[mDNS] \u274C boom\n"},
        {LogCategory::capture, false, "", "[COREAUDIO] \u25B8 \n"}, // empty message: marker and one blank
        {LogCategory::dsp, false, "x", "[DSP] \u25B8 x\n"},
        {LogCategory::sync, true, "y", "[SYNC] \u274C y\n"},
    };
    for (const auto& c : cases)
        logger.log(c.category, c.message, c.isError);

    ASSERT_EQ(sink->console.size(), std::size(cases));
    // The time differs on each run, so the head of a line is matched by its shape and the tail by
    // exact text.
    const std::regex timePrefix(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] )");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& line = sink->console[i];
        EXPECT_TRUE(std::regex_search(line, timePrefix)) << line;
        EXPECT_TRUE(line.ends_with(cases[i].expectedTail)) << line;
        EXPECT_EQ(sink->system[i].category, cases[i].category);
        // The system log gets the bare message: time, category and marker belong to the console
        // line, and the error state travels as a flag.
        EXPECT_EQ(sink->system[i].message, cases[i].message);
        EXPECT_EQ(sink->system[i].isError, cases[i].isError);
    }

    // The entries appear only once the main queue turns, with the console's time text.
    EXPECT_TRUE(logger.entries().get().empty());
    loop.runPending();
    const auto& entries = logger.entries().get();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].message, cases[i].message);
        EXPECT_EQ(entries[i].isError, cases[i].isError);
        EXPECT_EQ(entries[i].category, cases[i].category);
        // Ties both outputs to one clock reading: a second reading for the entry could differ by a
        // millisecond from the printed time.
        EXPECT_TRUE(sink->console[i].starts_with("[" + entries[i].formattedTime + "]"));
        EXPECT_EQ(entries[i].formattedTime, DiagnosticLogger::formatTime(entries[i].timestamp));
    }
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_EQ(entries[0].id.size(), 36u);
}

// Messages quote text from outside (a receiver's answer, a corrupt settings file): a line break
// must not forge a second line, nor a stray byte break the list or the system log.
TEST_F(DiagnosticLoggerTest, ControlCharactersAndInvalidUTF8AreEscapedInEveryOutput)
{
    struct Case {
        const char* name;
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        { "plain text and UTF-8 stay", "Enceinte « Salon » prête ✓ 🎵", "Enceinte « Salon » prête ✓ 🎵" },
        { "forged line", "RTSP/1.0 200 OK\r\n[12:00:00.000] [RAOP] \u25B8 fake", "RTSP/1.0 200 OK\\r\\n[12:00:00.000] [RAOP] \u25B8 fake" },
        { "tab, escape and DEL", std::string("a\tb\x1b[31mc\x7f"), "a\\tb\\x1B[31mc\\x7F" },
        { "NUL inside", std::string("before\0after", 12), "before\\x00after" },
        { "C1 control", "next\u0085line \u009B", "next\\u0085line \\u009B" },
        { "bidirectional override", "x\u202Eexe.txt \u2066", "x\\u202Eexe.txt \\u2066" },
        { "bidirectional marks", "\u200Ea\u200Fb\u061C", "\\u200Ea\\u200Fb\\u061C" },
        { "invisible characters", "a\u200Bb\uFEFFc\u2028d\u2029", "a\\u200Bb\\uFEFFc\\u2028d\\u2029" },
        { "a tag past the BMP", "\U000E0001x", "\\U000E0001x" },
        { "zero-width joiner stays", "\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469" },
        { "stray continuation and lead bytes", "\x80x\xC3", "\\x80x\\xC3" },
        { "overlong slash", "\xC0\xAF", "\\xC0\\xAF" },
        { "surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80" },
        { "truncated at the end", "ok \xE2\x82", "ok \\xE2\\x82" },
        { "backslash stays", "C:\\path", "C:\\path" },
    };
    for (const auto& c : cases)
        logger.log(LogCategory::raop, c.message);
    loop.runPending();
    const auto& entries = logger.entries().get();
    ASSERT_EQ(entries.size(), std::size(cases));
    ASSERT_EQ(sink->console.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(DiagnosticLogger::escapedMessage(cases[i].message), cases[i].shown);
        EXPECT_TRUE(sink->console[i].ends_with("[RAOP] \u25B8 " + cases[i].shown + "\n")) << sink->console[i];
        // The one break left is the line's own ending; those inside the message have become
        // visible text.
        EXPECT_EQ(std::count(sink->console[i].begin(), sink->console[i].end(), '\n'), 1);
        EXPECT_EQ(sink->system[i].message, cases[i].shown);
        EXPECT_EQ(entries[i].message, cases[i].shown);
    }
}

// Paths under the home folder reach every output, and so the support report, as "~/...".
TEST_F(DiagnosticLoggerTest, PathsUnderTheHomeFolderAreWrittenFromTilde)
{
    // The folder must match as a whole path. In "/home/anabel/x" the letters after "/home/ana"
    // continue the name, as ".old" does, and in "/srv/home/ana/x" the match would start inside a
    // longer path, so all three stay. A quote, comma, bracket or blank beside the path does not
    // prevent the match.
    const std::pair<std::string, std::string> cases[] = {
        {"Réglages illisibles dans /home/ana/.config/tandrel/com.quillmarsh.Tandrel.json (read)",
            "Réglages illisibles dans ~/.config/tandrel/com.quillmarsh.Tandrel.json (read)"},
        {"/home/ana/a -> /home/ana/b", "~/a -> ~/b"},
        {"chemin : /home/ana", "chemin : ~"},
        {"« /home/ana/x »,'/home/ana/y'", "« ~/x »,'~/y'"},
        {"(/home/ana/x)", "(~/x)"},
        {"/home/anabel/x and /home/ana.old/y", "/home/anabel/x and /home/ana.old/y"},
        {"/srv/home/ana/x", "/srv/home/ana/x"},
        {"/tmp/tandrel_status.json", "/tmp/tandrel_status.json"},
    };
    // The trailing slash is part of the test: "/home/ana" at the end of a message must still
    // become "~".
    logger.setHomeDirectory("/home/ana/");
    for (const auto& [message, shown] : cases)
        logger.log(LogCategory::sync, message);
    loop.runPending();
    // Puts the shared logger back on the real home folder for later tests. With HOME unset the
    // empty string is used, which abbreviates nothing, as the loop at the end shows.
    logger.setHomeDirectory(std::getenv("HOME") ? std::getenv("HOME") : "");
    const auto& entries = logger.entries().get();
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(entries[i].message, cases[i].second);
        EXPECT_EQ(sink->system[i].message, cases[i].second);
        EXPECT_TRUE(sink->console[i].ends_with(cases[i].second + "\n")) << sink->console[i];
    }
    // Taken literally, either value would match the start of an absolute path, so both must leave
    // the text as it is.
    for (const char* home : {"", "/"})
        EXPECT_EQ(DiagnosticLogger::withHomeAbbreviated("/home/ana/x", home), "/home/ana/x");
}

TEST_F(DiagnosticLoggerTest, KeepsTheNewest250InCallOrderFromABackgroundBurst)
{
    std::thread burst([&] {
        for (int i = 0; i < 300; ++i)
            logger.log(LogCategory::sync, "line " + std::to_string(i));
    });
    burst.join();
    loop.runPending(); // one turn of the main queue
    const auto& entries = logger.entries().get();
    ASSERT_EQ(entries.size(), 250u);
    EXPECT_EQ(entries.front().message, "line 50");
    EXPECT_EQ(entries.back().message, "line 299");
    // Equal times are allowed, since neighbouring calls can fall on the same clock tick.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(entries[i - 1].timestamp, entries[i].timestamp);
}

// Tests the exact limit: 250 entries, "0" to "249", all stay, and one more pushes out "0", leaving
// "1" in front.
TEST_F(DiagnosticLoggerTest, The251stCallDropsTheFirst)
{
    for (int i = 0; i < 250; ++i)
        logger.log(LogCategory::dsp, std::to_string(i));
    loop.runPending();
    ASSERT_EQ(logger.entries().get().size(), 250u);
    logger.log(LogCategory::dsp, "250");
    loop.runPending();
    ASSERT_EQ(logger.entries().get().size(), 250u);
    EXPECT_EQ(logger.entries().get().front().message, "1");
    EXPECT_EQ(logger.entries().get().back().message, "250");
}

// The clear has to wait its turn behind "before". Acting at once, it would find an empty list, and
// "before" would still appear on the next turn. The join fixes the order of the calls, so "after"
// is queued behind the clear and survives it.
TEST_F(DiagnosticLoggerTest, ClearOrdersWithLinesThroughTheMainQueue)
{
    logger.log(LogCategory::raop, "before");
    logger.clear();
    std::thread other([&] { logger.log(LogCategory::raop, "after"); });
    other.join();
    loop.runPending();
    ASSERT_EQ(logger.entries().get().size(), 1u);
    EXPECT_EQ(logger.entries().get().front().message, "after");
    EXPECT_EQ(sink->console.size(), 2u); // clearing never touches what was printed
}

// The text is matched with its case: "mDNS" is a category but "MDNS" is not.
TEST(LogCategory, RawValuesRoundTripAndRejectOtherText)
{
    const std::pair<LogCategory, const char*> cases[] = {
        {LogCategory::discovery, "mDNS"}, {LogCategory::capture, "COREAUDIO"}, {LogCategory::dsp, "DSP"},
        {LogCategory::raop, "RAOP"},      {LogCategory::sync, "SYNC"},
    };
    for (auto [category, raw] : cases) {
        EXPECT_EQ(rawValue(category), raw);
        EXPECT_EQ(logCategoryFromRawValue(raw), category);
    }
    EXPECT_FALSE(logCategoryFromRawValue("MDNS"));
    EXPECT_FALSE(logCategoryFromRawValue("raop"));
}

} // namespace
} // namespace tandrel
