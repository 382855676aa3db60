/*
 * Runs the file-backed settings store against real files in temporary directories and checks what
 * values, damaged files, failing writes and a killed writer leave behind. The usual path is to put
 * a file in place, by hand or through a store, open a store on the directory, and judge the result
 * from three sides: the store's contents, the captured log lines and the directory listing.
 * Opening the directory a second time stands for a restart and shows what really reached the file.
 * Log lines are matched by fragments of their French text, so rewording a message in the store
 * breaks tests here.
 */
#include "platform/defaults/FileUserDefaults.h"

#include "tests/platform/defaults/DefaultsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <csignal>
#include <limits>
#include <random>
#include <string_view>
#include <ctime>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tandrel {
namespace {

using testing::FileSizeLimit;
using testing::listDirectory;
using testing::LogCapture;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr std::string_view kDomain = "com.example.Store";
const std::string kFileName = std::string(kDomain) + ".json";

std::shared_ptr<FileUserDefaults> openStore(const std::filesystem::path& directory,
                                            DefaultsAccess access = DefaultsAccess::readWrite,
                                            std::string_view domain = kDomain)
{
    auto store = FileUserDefaults::open(domain, access, directory);
    // An error becomes an exception, so the helper can hand back the store itself and calls can be
    // chained on it; GoogleTest reports the exception as a failure of the running test.
    if (!store)
        throw std::runtime_error(store.error().message);
    return std::move(store).value();
}

// Copies carry an ending the tests do not predict, so they are looked up by the part of the name
// before it.
std::vector<std::string> filesStartingWith(const std::filesystem::path& directory, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& name : listDirectory(directory)) {
        if (name.starts_with(prefix))
            found.push_back(name);
    }
    return found;
}

// The 256 bytes run from 0 to 255. As 256 is 3 * 85 + 1, the base64 form also ends in an
// incomplete group.
DefaultsData everyByte()
{
    DefaultsData bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(FileUserDefaultsTest, ValuesKeepTheirKindThroughAReload)
{
    // Neighbouring cases are easy to confuse once written as JSON: false, 0 and 0.0, or 1 and 1.0.
    // 18014398509481984.0 is 2^54, a whole number that an integer could hold as well, and it must
    // still come back as a double.
    const struct {
        const char* name;
        DefaultsValue value;
    } cases[] = {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative integer", -1},
        {"largest integer", std::numeric_limits<std::int64_t>::max()},
        {"smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"double that looks whole", 1.0},
        {"double zero", 0.0},
        {"double with no short form", 0.1},
        {"huge double", 1e300},
        {"smallest subnormal", 5e-324},
        {"double beyond 2^53", 18014398509481984.0},
        {"empty string", ""},
        {"non-ASCII string", "Salle de séjour \xF0\x9F\x8E\xB5"},
        {"string with escapes and a NUL", std::string("quote \" slash \\ line\n nul\0end", 30)},
        {"string that reads like a tag", "$data"},
        {"empty string array", std::vector<std::string>{}},
        {"string array", std::vector<std::string>{"", "com.example.Player", "$data"}},
        {"empty data", DefaultsData{}},
        {"data of every length modulo 3", DefaultsData{0xFF}},
        {"data of two bytes", DefaultsData{0x00, 0xFE}},
        {"data of every byte", everyByte()},
        {"empty dictionary", DefaultsDictionary{}},
        // A user's dictionary that looks like a tagged value stays a dictionary of a string.
        {"dictionary posing as data", DefaultsDictionary{{"$data", "AQID"}}},
        {"dictionary holding data under the tag's name", DefaultsDictionary{{"$data", DefaultsData{1, 2, 3}}}},
        {"dictionary with dollar keys", DefaultsDictionary{{"$", 1}, {"$$", 2}, {"$$data", 3}, {"", 4}}},
        {"nested dictionary",
         DefaultsDictionary{{"speakers",
                             DefaultsDictionary{{"kitchen", DefaultsDictionary{{"port", 7000},
                                                                               {"volume", 0.5},
                                                                               {"blob", DefaultsData{9}},
                                                                               {"codecs", std::vector<std::string>{"0"}}}}}}}},
    };
    // Keys of the store itself are escaped like dictionary keys.
    const std::string keys[] = {"Tandrel.Value", "$data", "$", "$$data", ""};

    // One directory serves all cases, so each case overwrites the keys of the one before; a set
    // that did nothing would show up as the earlier case's value.
    TemporaryDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openStore(directory.path());
        for (const auto& key : keys)
            store->set(key, c.value);
        auto reloaded = openStore(directory.path());
        for (const auto& key : keys) {
            SCOPED_TRACE(key);
            const auto value = reloaded->objectForKey(key);
            ASSERT_TRUE(value.has_value());
            // The kind is compared apart from the value, so that an integer 1 cannot pass for the
            // double 1.0 whatever the equality of the values says.
            EXPECT_EQ(value->storage().index(), c.value.storage().index());
            EXPECT_EQ(*value, c.value);
        }
    }
}

TEST(FileUserDefaultsTest, NegativeZeroKeepsItsSign)
{
    TemporaryDirectory directory;
    openStore(directory.path())->set("zero", -0.0);
    const auto value = openStore(directory.path())->doubleForKey("zero");
    ASSERT_TRUE(value.has_value());
    // -0.0 == 0.0 holds, so comparing the values would not notice a lost minus; the sign bit does.
    EXPECT_TRUE(std::signbit(*value));
}

// The file form is what another reader (or a person) sees; see docs/user-defaults.md.
TEST(FileUserDefaultsTest, FileFormTagsDataAndEscapesDollarKeys)
{
    TemporaryDirectory directory;
    auto store = openStore(directory.path());
    // The bytes 1, 2, 3 are "AQID" in base64, the very text the next value holds as a plain
    // string. In the file, the tag "$data" against the escaped key "$$data" is what tells the two
    // apart.
    store->set("blob", DefaultsData{1, 2, 3});
    store->set("$data", DefaultsDictionary{{"$data", "AQID"}});
    store->set("one", 1.0);
    store->set("count", 1);

    const auto file = nlohmann::json::parse(readFile(directory.path() / kFileName));
    EXPECT_EQ(file, nlohmann::json::parse(R"({
        "blob": {"$data": "AQID"},
        "$$data": {"$$data": "AQID"},
        "one": 1.0,
        "count": 1
    })"));
    // JSON equality ignores the difference; the text does not.
    EXPECT_TRUE(file["one"].is_number_float());
    EXPECT_TRUE(file["count"].is_number_integer());
}

TEST(FileUserDefaultsTest, DeepestAcceptedValueReadsBack)
{
    // With a bound of 64 the loop wraps the data in 62 dictionaries; the store's object and the
    // data tag bring the file to exactly 64 levels.
    DefaultsValue deepest = DefaultsData{1};
    // The store's object and the data tag each take a level.
    for (int i = 0; i < UserDefaults::kMaxNestingDepth - 2; ++i)
        deepest = DefaultsDictionary{{"inner", std::move(deepest)}};

    TemporaryDirectory directory;
    LogCapture log;
    openStore(directory.path())->set("deep", deepest);
    EXPECT_EQ(openStore(directory.path())->objectForKey("deep"), deepest);
    // No error line at all: neither the write nor the reading back may complain about a value at
    // the bound.
    EXPECT_EQ(log.errorCount(), 0u);
}

std::string binaryGarbage()
{
    // The fixed seed gives the same 4096 bytes on each run, since the standard defines the
    // generator's sequence, so a failure can be repeated.
    std::mt19937 random(20240301);
    std::string bytes(4096, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    // Some callers ask for 200,000 pieces; reserving the whole length first avoids growing and
    // copying the text again and again.
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The parts one after another (GCC 12 at -O3 warns of an overlapping copy when a literal is put
// before a long temporary string with operator+).
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (const std::string_view part : parts)
        text.append(part);
    return text;
}

TEST(FileUserDefaultsTest, UnparsableFileIsSetAsideAndNeverOverwritten)
{
    // Well-formed JSON counts as corrupt too when its top level is no object, as with [1, 2], 42,
    // "text" and null. The texts of 200,000 levels would exhaust the call stack of a parser that
    // calls itself once per level.
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"empty file", ""},
        {"truncated", R"({"Tandrel.MasterVolume": 0.5, "Tandrel.Bal)"},
        {"trailing garbage", R"({"a": 1} x)"},
        {"array", "[1, 2]"},
        {"number", "42"},
        {"string", R"("text")"},
        {"null", "null"},
        {"binary garbage", binaryGarbage()},
        {"deep arrays, unterminated", std::string(200000, '[')},
        {"deep objects, unterminated", repeated(R"({"a":)", 200000)},
        {"deep arrays, complete", std::string(200000, '[') + std::string(200000, ']')},
        {"string left open", "{\"a\": \"open}"},
        {"a comma with nothing before it", R"({, "a": 1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        writeFile(directory.path() / kFileName, c.contents);

        LogCapture log;
        auto store = openStore(directory.path());
        EXPECT_TRUE(store->dictionaryRepresentation().empty());
        // One line for the whole file, however much of it is damaged.
        EXPECT_EQ(log.errorsContaining("Fichier de réglages corrompu mis de côté"), 1u);
        const auto aside = filesStartingWith(directory.path(), kFileName + ".corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        // A single file is left, the one set aside: the corrupt file was renamed and not copied,
        // so nothing remains under the settings name until the next write.
        EXPECT_EQ(listDirectory(directory.path()).size(), 1u);
        EXPECT_EQ(readFile(directory.path() / aside[0]), c.contents);

        // The first write after the damage starts a new settings file; the copy set aside must
        // keep its bytes through it.
        store->set("fresh", 1);
        EXPECT_EQ(openStore(directory.path())->integerForKey("fresh"), 1);
        EXPECT_EQ(readFile(directory.path() / aside[0]), c.contents);
    }
}

TEST(FileUserDefaultsTest, EachCorruptFileGetsItsOwnCopy)
{
    // Two corruptions within the same second must not share a name.
    TemporaryDirectory directory;
    writeFile(directory.path() / kFileName, "first garbage");
    openStore(directory.path());
    writeFile(directory.path() / kFileName, "second garbage");
    openStore(directory.path());

    const auto aside = filesStartingWith(directory.path(), kFileName + ".corrupt-");
    ASSERT_EQ(aside.size(), 2u);
    std::vector<std::string> contents{readFile(directory.path() / aside[0]), readFile(directory.path() / aside[1])};
    // The copies are found in the order of the listing, which need not be the order they were made
    // in, so the contents are sorted before the comparison.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first garbage", "second garbage"}));
}

// When the corrupt file cannot be renamed, the store must not write over it.
TEST(FileUserDefaultsTest, CorruptFileThatCannotBeSetAsideIsLeftAlone)
{
    // A domain name that leaves room for a temporary file's suffix but not for the corrupt
    // copy's: the rename aside fails while a write would still succeed.
    const std::string domain(230, 'd');
    // The file name has 235 of the 255 bytes a Linux file name may usually have. An ending such as
    // ".tmp-Q7xk2p" takes 11 and fits; one longer than 20 bytes does not.
    const auto fileName = domain + ".json";
    TemporaryDirectory directory;
    writeFile(directory.path() / fileName, "garbage");

    LogCapture log;
    auto store = openStore(directory.path(), DefaultsAccess::readWrite, domain);
    EXPECT_EQ(log.errorsContaining("Fichier de réglages corrompu conservé à sa place"), 1u);
    store->set("key", "value");
    // The store remembers that the corrupt file is still in place: the change is reported as not
    // saved and lives in memory alone, as the next checks show.
    EXPECT_EQ(log.errorsContaining("Changement non enregistré"), 1u);
    EXPECT_EQ(store->stringForKey("key"), "value");
    EXPECT_EQ(readFile(directory.path() / fileName), "garbage");
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{fileName});
}

// Runs `body` unprivileged with the directory handed to that user, so that only the file's own
// permissions stand in the way.
int runUnprivileged(const std::filesystem::path& directory, const std::function<int()>& body)
{
    // Root passes over permission bits, so a file of mode 0 would still open for it. When the test
    // runs as root, the directory is given to the other user first, since the body must be able to
    // create files there. The -1 differs from the body's own results, 0 to 3.
    if (::geteuid() == 0 && ::chown(directory.c_str(), testing::kNobody, testing::kNobody) != 0)
        return -1;
    return testing::runUnprivileged(body);
}

TEST(FileUserDefaultsTest, UnreadableFileIsNeverOverwritten)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / kFileName;
    writeFile(path, R"({"kept": true})");
    // Mode 0 shuts out the owner as well, while the directory stays writable: replacing the file
    // by a rename would be possible, and the store has to refrain from it.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    // The body tells by number which check failed: 1 for the line about the unreadable file, 2 for
    // the value in memory, 3 for the line about the unsaved change. 0 means all three held.
    const int status = runUnprivileged(directory.path(), [&] {
        LogCapture log;
        auto store = openStore(directory.path());
        if (log.errorsContaining("Réglages illisibles") != 1)
            return 1;
        store->set("key", "value");
        if (store->stringForKey("key") != "value")
            return 2;
        return log.errorsContaining("Changement non enregistré") == 1 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    // The mode is given back so that the test itself can read the file and compare it.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(readFile(path), R"({"kept": true})");
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});
}

// Something other than a file where the settings belong is neither read nor replaced; a FIFO must
// not block the opening (the child is killed when it has not finished by the deadline).
TEST(FileUserDefaultsTest, PathThatIsNoRegularFileIsLeftAlone)
{
    using namespace std::chrono_literals;
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "directory");
        TemporaryDirectory directory;
        const auto path = directory.path() / kFileName;
        ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);

        // The opening runs in a child, so that a hang can be ended from outside. The child answers
        // through its exit code, because a GoogleTest failure recorded in the child would not
        // reach the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves through _exit, which runs no destructors: its copies of the
            // parent's objects, the temporary directory among them, must not clean up what the
            // parent still inspects.
            LogCapture log;
            auto store = openStore(directory.path());
            store->set("key", "value");
            const bool ok = log.errorsContaining("Réglages illisibles") == 1
                && log.errorsContaining("Changement non enregistré") == 1 && store->stringForKey("key") == "value";
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        pid_t finished = 0;
        // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended. The
        // loop asks every 5 ms for up to 10 s and leaves `finished` at 0 when the time is up.
        for (const auto deadline = std::chrono::steady_clock::now() + 10s;
             (finished = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        // The second waitpid collects the killed child, so no zombie stays behind. `finished`
        // keeps its 0, which makes the next check fail with its message.
        if (finished == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_EQ(finished, child) << "opening the store did not return";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // lstat looks at the path itself and follows no link, so it shows whether the very FIFO or
        // directory made above is still there.
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode), true);
        EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});
    }
}

// What is set aside is kept as data and not as a string, so the expected texts are turned into
// bytes for the comparison.
DefaultsData bytesOf(const std::string& text) { return DefaultsData(text.begin(), text.end()); }

// `"r0": value, "r1": value, ...`: the members of a record.
std::string numberedRecords(std::size_t count, std::string_view value)
{
    // The braces are left to the caller: numberedRecords(2, "1") gives "r0": 1, "r1": 1. The
    // number in the name keeps the members distinct, so the count is exact.
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += joined({i ? ", \"r" : "\"r", std::to_string(i), "\": ", value});
    return text;
}

// Each member is read on its own: one the store cannot take goes aside under "<key>.unreadable"
// with its text as written and one error line; the rest of the file loads, and the next write
// keeps the text under that name.
TEST(FileUserDefaultsTest, EachMemberTheStoreCannotTakeIsSetAsideAlone)
{
    // 1e400 lies beyond the largest double, about 1.8e308. 18446744073709551615 is 2^64 - 1, which
    // fits an unsigned 64-bit integer but not the store's std::int64_t. The value one level too
    // deep has 64 objects of its own, and the store's object around it makes 65 levels.
    const struct {
        const char* name;
        // The value exactly as it stands in the file; the same text is later expected byte for
        // byte in the copy set aside.
        std::string value;
    } cases[] = {
        {"null", "null"},
        {"array of numbers", "[1, 2]"},
        {"mixed array", R"(["a", 1])"},
        {"bad base64", R"({"$data": "***"})"},
        {"data that is no string", R"({"$data": 7})"},
        {"unknown tag", R"({"$date": "2024-03-01"})"},
        {"tag with company", R"({"$data": "AA==", "other": 1})"},
        {"number beyond a double", "1e400"},
        {"negative number beyond a double", "-1e400"},
        {"integer beyond 64 bits", "18446744073709551615"},
        {"string that is not UTF-8", "\"\xFF\xFE\""},
        {"no JSON value", "tru"},
        {"bad member deep inside", R"({"kept": 1, "inner": {"dropped": null}})"},
        {"one level too deep",
         repeated(R"({"a":)", UserDefaults::kMaxNestingDepth) + "1"
             + std::string(UserDefaults::kMaxNestingDepth, '}')},
        {"100 levels of arrays", std::string(100, '[') + std::string(100, ']')},
        {"100000 levels of objects", repeated(R"({"a":)", 100000) + "1" + std::string(100000, '}')},
        {"text of nearly 1 MB", joined({"\"", std::string(1000 * 1000, 'x'), "\""})},
        {"text beyond the bound", joined({"\"", std::string(UserDefaults::kMaxTextBytes + 1, 't'), "\""})},
        {"list beyond the bound", joined({"[", repeated(R"("id",)", UserDefaults::kMaxListEntries), R"("id"])"})},
        {"record beyond the bound", joined({"{", numberedRecords(UserDefaults::kMaxListEntries + 1, "1"), "}"})},
        {"list beyond the bound inside a record",
         joined({R"({"inner": [)", repeated(R"("id",)", UserDefaults::kMaxListEntries), R"("id"]})"})},
        {"list entry beyond the bound", joined({R"([")", std::string(UserDefaults::kMaxNameBytes + 1, 'i'), R"("])"})},
        {"dictionary key beyond the bound",
         joined({R"({")", std::string(UserDefaults::kMaxNameBytes + 1, 'k'), R"(": 1})"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string key = "Tandrel.Setting";
        // The bad member stands between two good ones, so the store has to find where it ends to
        // read "after" at all.
        writeFile(directory.path() / kFileName,
                  R"({"before": 0.5, ")" + key + R"(": )" + c.value + R"(, "after": ["a", "b"]})");

        LogCapture log;
        auto store = openStore(directory.path());
        // The key itself is gone and its text appears under the new name, while both neighbours
        // keep their values.
        EXPECT_EQ(store->dictionaryRepresentation(),
                  (DefaultsDictionary{{"before", 0.5},
                                      {key + ".unreadable", bytesOf(c.value)},
                                      {"after", std::vector<std::string>{"a", "b"}}}));
        EXPECT_EQ(log.errorsContaining("Réglage illisible sous « " + key + " »"), 1u);
        // The total is checked as well, so that a second error line with another wording does not
        // go unnoticed.
        EXPECT_EQ(log.errorCount(), 1u);
        // One bad member must not make the whole file count as corrupt.
        EXPECT_TRUE(filesStartingWith(directory.path(), kFileName + ".corrupt-").empty());

        // Writing another key saves the whole store, the copy included; the second opening then
        // shows that the copy is an ordinary data value which reads back.
        store->set("fresh", 1);
        auto reloaded = openStore(directory.path());
        EXPECT_EQ(reloaded->dataForKey(key + ".unreadable"), bytesOf(c.value));
        EXPECT_EQ(reloaded->objectForKey(key), std::nullopt);
        EXPECT_EQ(reloaded->doubleForKey("before"), 0.5);
    }
}

// A record of 200,000 records (2.6 MB) is refused where the parse meets its 513th entry: one line, the
// other members load, and the file opens in about the time one of the same size whose member is a
// data value takes (read without any tree). Building the whole tree before the bound is judged
// takes about ten times that; a parse that rescans an object's members as each child ends, minutes.
TEST(FileUserDefaultsTest, AMemberOf200000RecordsIsSetAsideWhereItPassesTheBound)
{
    const std::string member = joined({"{", numberedRecords(200000, "{}"), "}"});
    auto fileWith = [](const std::string& value) {
        return joined({R"({"before": 0.5, "Tandrel.Setting": )", value, R"(, "after": ["a", "b"]})"});
    };
    TemporaryDirectory records;
    writeFile(records.path() / kFileName, fileWith(member));
    TemporaryDirectory reference;
    // Base64 comes in groups of four digits, so the length is rounded down to a multiple of four
    // and stays within three characters of the other member's. It decodes to about 2.17 million
    // bytes, under the bound of 4194304, so the reference value is read whole.
    writeFile(reference.path() / kFileName,
              fileWith(joined({R"({"$data": ")", std::string(member.size() / 4 * 4, 'A'), R"("})"})));

    {
        LogCapture log;
        // Opened read-only, so the file stays as written for the timed openings below.
        auto store = openStore(records.path(), DefaultsAccess::readOnly);
        EXPECT_EQ(store->dictionaryRepresentation(),
                  (DefaultsDictionary{{"before", 0.5}, {"after", std::vector<std::string>{"a", "b"}}}));
        EXPECT_EQ(log.errorsContaining("Réglage illisible sous « Tandrel.Setting » dans "), 1u);
        EXPECT_EQ(log.errorsContaining("a record of more than 512 entries"), 1u);
        EXPECT_EQ(log.errorCount(), 1u);
    }
    // In this thread's CPU time: a loaded machine keeps the thread waiting for a core, which a
    // wall clock would count (once 40 ms against 2.7).
    auto cpuMs = [] {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    // The fastest of three openings counts: disturbances such as a cold cache can add time but
    // take none away, so the smallest figure is nearest to the real cost.
    auto fastestOpen = [&](const std::filesystem::path& directory) {
        double fastest = std::numeric_limits<double>::max();
        for (int i = 0; i < 3; ++i) {
            const double start = cpuMs();
            openStore(directory, DefaultsAccess::readOnly);
            fastest = std::min(fastest, cpuMs() - start);
        }
        return fastest;
    };
    // Takes the error lines of the timed openings. Its console method does nothing, so no terminal
    // output enters the measurement.
    LogCapture quiet;
    const double recordsMs = fastestOpen(records.path());
    const double referenceMs = fastestOpen(reference.path());
    std::cout << "figure defaults_200000_records_open_ms " << recordsMs << " (same size as data: " << referenceMs
              << ")\n";
    // The limit is a ratio and not a number of milliseconds, so it holds on slow and fast machines
    // alike.
    EXPECT_LT(recordsMs, 10 * referenceMs);
}

// Data one byte beyond the bound is set aside as read, as its digits say, and refused when set;
// data at the bound reads and is stored.
TEST(FileUserDefaultsTest, DataBeyondTheBoundIsSetAsideWithOneLineAndRefusedWhenSet)
{
    // The bound of 4194304 bytes is 3 * 1398101 + 1, so data at the bound ends in "AA==" and data
    // one byte longer in "AAA=". Both texts have 5592408 digits and padding characters; a check of
    // the text's length alone could not tell them apart.
    auto dataMember = [](std::size_t bytes) {
        // Whole groups of three bytes are four digits; "AA==" is one byte, "AAA=" two.
        const std::string tail[] = {"", "AA==", "AAA="};
        return joined({R"({"$data": ")", std::string(bytes / 3 * 4, 'A'), tail[bytes % 3], R"("})"});
    };
    TemporaryDirectory directory;
    writeFile(directory.path() / kFileName,
              joined({R"({"at": )", dataMember(UserDefaults::kMaxDataBytes), R"(, "beyond": )",
                      dataMember(UserDefaults::kMaxDataBytes + 1), R"(, "after": 1})"}));
    LogCapture log;
    auto store = openStore(directory.path());
    // The digit "A" stands for six zero bits, so the data reads back as zeros.
    EXPECT_EQ(store->dataForKey("at"), DefaultsData(UserDefaults::kMaxDataBytes, 0));
    EXPECT_FALSE(store->objectForKey("beyond"));
    EXPECT_EQ(store->integerForKey("after"), 1);
    EXPECT_EQ(log.errorsContaining("Réglage illisible sous « beyond » dans "), 1u);
    EXPECT_EQ(log.errorsContaining("(data of 4194305 bytes, more than 4194304 bytes)"), 1u);
    EXPECT_EQ(log.errorCount(), 1u);

    // A refused set leaves the key absent, so the set at the bound that follows is what makes it
    // appear.
    store->set("set", DefaultsData(UserDefaults::kMaxDataBytes + 1, 0));
    EXPECT_FALSE(store->objectForKey("set"));
    store->set("set", DefaultsData(UserDefaults::kMaxDataBytes, 0));
    EXPECT_TRUE(store->objectForKey("set"));
}

// A member whose very name cannot be read cannot be set aside under a name: before the first
// write drops it, the file as it was read gets a second name, once.
TEST(FileUserDefaultsTest, FileWithAnUnreadableNameIsKeptBeforeTheFirstWrite)
{
    const struct {
        const char* name;
        std::string member;
    } cases[] = {
        {"name that is not UTF-8", "\"\xFF\": 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        // The text is kept aside for the comparison below: the copy must be the file as it was
        // read, not a fresh rendering of what could be understood.
        const std::string original = R"({"good": "yes", )" + c.member + "}";
        writeFile(directory.path() / kFileName, original);

        LogCapture log;
        auto store = openStore(directory.path());
        EXPECT_EQ(store->dictionaryRepresentation(), (DefaultsDictionary{{"good", "yes"}}));
        // The line differs from the one for a member set aside, as here there is no readable key
        // to name or to keep the value under.
        EXPECT_EQ(log.errorsContaining("Valeur ignorée"), 1u);
        // Three changes in a row, two sets and a removal, write the file three times; the copy
        // belongs before the first of them and must not be made again.
        store->set("fresh", 1);
        store->set("fresher", 2);
        store->remove("good");

        const auto kept = filesStartingWith(directory.path(), kFileName + ".original-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(directory.path() / kept[0]), original);
        // Two files: the settings under their own name and the one copy.
        EXPECT_EQ(listDirectory(directory.path()).size(), 2u);
        EXPECT_EQ(openStore(directory.path())->dictionaryRepresentation(),
                  (DefaultsDictionary{{"fresh", 1}, {"fresher", 2}}));

        // A file that reads whole keeps no copy.
        openStore(directory.path())->set("again", 3);
        EXPECT_EQ(filesStartingWith(directory.path(), kFileName + ".original-").size(), 1u);
        EXPECT_EQ(log.errorsContaining("Changement non enregistré"), 0u);
    }
}

// Without a copy the file is not replaced.
TEST(FileUserDefaultsTest, FileWithAnUnreadableNameThatCannotBeKeptIsNotOverwritten)
{
    // As for a corrupt file: the name of the copy is too long while the temporary file's is not.
    const std::string domain(230, 'd');
    const auto fileName = domain + ".json";
    const std::string original = "{\"good\": \"yes\", \"\xFF\": null}";
    TemporaryDirectory directory;
    writeFile(directory.path() / fileName, original);

    LogCapture log;
    // Reading succeeds here, so "good" is known to the store; the trouble starts with the write,
    // which would drop the second member.
    auto store = openStore(directory.path(), DefaultsAccess::readWrite, domain);
    store->set("key", "value");
    // One line for the failed copy, after which the write is given up: the new value stays in
    // memory and the file keeps its bytes.
    EXPECT_EQ(log.errorsContaining("Fichier de réglages d'origine impossible à conserver"), 1u);
    EXPECT_EQ(store->stringForKey("key"), "value");
    EXPECT_EQ(readFile(directory.path() / fileName), original);
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{fileName});
}

// What a hand-edited file often holds is read as its writer meant, with one line, and no copy.
TEST(FileUserDefaultsTest, AByteOrderMarkAndTrailingCommasAreReadAsMeant)
{
    // The three bytes are U+FEFF in UTF-8, which some editors put at the start of a file.
    const std::string bom = "\xEF\xBB\xBF";
    // The four commas of the third case are the one after "y", the one after the value of "f", and
    // the two behind the closing braces of the inner objects. Those in "t,]" and in the value of
    // "f" stand inside strings and are not counted.
    const struct {
        const char* name;
        std::string contents;
        const char* line;
    } cases[] = {
        {"byte order mark", bom + R"({"a": 1, "b": ["x", "y"], "c": "t,]"})", "malgré a byte order mark"},
        {"trailing comma", R"({"a": 1, "b": ["x", "y"], "c": "t,]",
})", "malgré a trailing comma"},
        {"trailing commas inside values",
         R"({"a": 1, "b": ["x", "y" , ], "c": "t,]", "d": {"e\"\\": {"f": "\\\",]\\",},},})", "malgré 4 trailing commas"},
        {"both", bom + R"({"a": 1, "b": ["x", "y",], "c": "t,]"})", "malgré a byte order mark, a trailing comma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        writeFile(directory.path() / kFileName, c.contents);
        LogCapture log;
        auto store = openStore(directory.path());
        EXPECT_EQ(store->integerForKey("a"), 1);
        EXPECT_EQ(store->stringArrayForKey("b"), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(store->stringForKey("c"), "t,]"); // a comma inside a string is text
        // "d" exists in one case alone, the one whose name ends in "values", hence four keys there
        // and three elsewhere.
        EXPECT_EQ(store->dictionaryRepresentation().size(), std::string_view(c.name).ends_with("values") ? 4u : 3u);
        if (std::string_view(c.name).ends_with("values")) { // escaped quotes and backslashes end no string
            EXPECT_EQ(store->dictionaryForKey("d"),
                      (DefaultsDictionary{{"e\"\\", DefaultsDictionary{{"f", "\\\",]\\"}}}}));
        }
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].message.find(c.line), std::string::npos) << lines[0].message;
        // The file was understood in full, so the line is a notice and not an error.
        EXPECT_FALSE(lines[0].isError);
        EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});
    }
}

// What is set aside stays within bounds and within reason: a key's copies, a long name, a huge member.
TEST(FileUserDefaultsTest, SetAsideCopiesKeepTheNewestThreeShortNamesAndNoHugeValue)
{
    // Each on its own: an ASSERT ends its section, not the others.
    auto section = [](const std::function<void()>& body) { body(); };
    section([&] {
        SCOPED_TRACE("a 2 KiB name survives a restart, shortened");
        TemporaryDirectory directory;
        // 2048 bytes are beyond the bound for names, so the text cannot be kept under the full
        // name with an ending added.
        const std::string name(2048, 'n');
        writeFile(directory.path() / kFileName, R"({"kept": 1, ")" + name + R"(": "value"})");
        LogCapture log;
        openStore(directory.path())->set("fresh", 2);
        auto reloaded = openStore(directory.path())->dictionaryRepresentation();
        EXPECT_EQ(log.errorCount(), 1u);
        // The three are "kept", "fresh" and the copy. Once the first two are erased, the one left
        // must be the copy, found without assuming its name.
        ASSERT_EQ(reloaded.size(), 3u);
        reloaded.erase("kept");
        reloaded.erase("fresh");
        const auto& [aside, value] = *reloaded.begin();
        EXPECT_EQ(aside, UserDefaults::asideKeyName(name));
        EXPECT_LE(aside.size(), UserDefaults::kMaxNameBytes);
        EXPECT_TRUE(aside.starts_with(std::string(900, 'n')));
        // The shortened key no longer tells the whole name, so the copy holds the full member,
        // name and value, and not the value alone.
        EXPECT_EQ(value, DefaultsValue(bytesOf("\"" + name + "\": \"value\"")));
        // All of the member's text is in the store, so no copy of the whole file is needed.
        EXPECT_TRUE(filesStartingWith(directory.path(), kFileName + ".original-").empty());
    });
    section([&] {
        SCOPED_TRACE("the fourth bad value keeps the newest three, under one naming form");
        TemporaryDirectory directory;
        const std::string key = "Tandrel.Setting";
        const auto path = directory.path() / kFileName;
        // Each round is a run of the program that meets a new bad value: the first writes null
        // into an empty object, the later ones add theirs next to the copies already in the file.
        for (const char* bad : {"null", "[1]", "[2]", "[3]"}) {
            // The file as the last run left it, with a bad value under the key again.
            std::string text = std::filesystem::exists(path) ? readFile(path) : "{}";
            // The closing brace is cut off so that a member can be added behind the others. A ':'
            // in the rest shows that there are others, and then a comma must come first.
            text.erase(text.rfind('}'));
            text += std::string(text.find(':') == std::string::npos ? "" : ", ") + "\"" + key + "\": " + bad + "}";
            writeFile(path, text);
            openStore(directory.path())->set("written", true);
        }
        auto store = openStore(directory.path());
        // The newest copy takes the plain name and the older ones move on by one: [3], then [2],
        // then [1]. The null of the first round has been pushed out.
        EXPECT_EQ(store->dataForKey(key + ".unreadable"), bytesOf("[3]"));
        EXPECT_EQ(store->dataForKey(key + ".unreadable-2"), bytesOf("[2]"));
        EXPECT_EQ(store->dataForKey(key + ".unreadable-3"), bytesOf("[1]"));
        EXPECT_EQ(store->dictionaryRepresentation().size(), 4u); // "null" is gone, "written" stays
        // The same value again adds no copy.
        store->keepAside(key, bytesOf("[2]"));
        EXPECT_EQ(store->dataForKey(key + ".unreadable"), bytesOf("[3]"));
    });
    section([&] {
        SCOPED_TRACE("a key near the bound has its copies shortened too");
        TemporaryDirectory directory;
        // Four bytes below the bound the key itself is allowed, but ".unreadable" adds 11 and
        // would take the name 7 bytes past it.
        const std::string key(UserDefaults::kMaxNameBytes - 4, 'k');
        writeFile(directory.path() / kFileName, R"({")" + key + R"(": null})");
        openStore(directory.path())->set("written", true);
        auto store = openStore(directory.path());
        EXPECT_EQ(store->dataForKey(UserDefaults::asideKeyName(key)), bytesOf("null"));
        EXPECT_EQ(store->dictionaryRepresentation().size(), 2u);
    });
    section([&] {
        SCOPED_TRACE("a member over 1 MB goes aside once, in a copy of the whole file");
        TemporaryDirectory directory;
        // The trailing comma after "c" matters as well: the copy has to hold it, so a file parsed
        // and written out again would not pass for the original.
        const std::string original
            = R"({"kept": 1, "Tandrel.Junk": ")" + std::string(2 * 1024 * 1024, 'x') + R"(", "c": 3,})";
        writeFile(directory.path() / kFileName, original);
        LogCapture log;
        auto store = openStore(directory.path());
        // A member this large gets no ".unreadable" key; until the first write, its text exists in
        // the settings file alone.
        EXPECT_EQ(store->dictionaryRepresentation(), (DefaultsDictionary{{"kept", 1}, {"c", 3}}));
        EXPECT_EQ(log.errorsContaining("Réglage illisible sous « Tandrel.Junk »"), 1u);
        store->set("first", 1);
        store->set("second", 2);
        const auto kept = filesStartingWith(directory.path(), kFileName + ".original-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(directory.path() / kept[0]), original);
        // The settings file has shrunk from over 2 MB to the few small values, so later writes no
        // longer carry the large member.
        EXPECT_LT(std::filesystem::file_size(directory.path() / kFileName), 1000u);
        // Reopened: nothing big comes back, no second copy is made.
        openStore(directory.path())->set("third", 3);
        EXPECT_EQ(filesStartingWith(directory.path(), kFileName + ".original-").size(), 1u);
    });
    section([&] {
        SCOPED_TRACE("a value over 1 MB kept aside at run time stays in a copy of the file, not in the store");
        TemporaryDirectory directory;
        const DefaultsData huge(2 * 1024 * 1024, 'x');
        // 2 MiB are under the 4 MiB bound for data, so the store takes the value as an ordinary
        // setting; it is too large only as a copy.
        openStore(directory.path())->set("Tandrel.Cache", huge);
        // The file as it is while it still holds the value, which is what the copy must equal
        // after the removal.
        const auto before = readFile(directory.path() / kFileName);
        auto store = openStore(directory.path());
        store->keepAside("Tandrel.Cache", huge);
        store->remove("Tandrel.Cache");
        // Neither the key nor a copy of it is left in the store, so the copy of the file is the
        // one place where the value survives.
        EXPECT_TRUE(store->dictionaryRepresentation().empty());
        const auto kept = filesStartingWith(directory.path(), kFileName + ".original-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(directory.path() / kept[0]), before);
    });
    section([&] {
        SCOPED_TRACE("a huge copy left by an earlier version is dropped from the file, kept in a copy");
        TemporaryDirectory directory;
        {
            auto store = openStore(directory.path());
            store->set("kept", 1);
            // set takes the value like any other, as it is within the bound for data. The ending
            // of the key makes it a copy when the file is next read.
            store->set("Tandrel.Junk.unreadable", DefaultsData(2 * 1024 * 1024, 'x'));
        }
        const auto before = readFile(directory.path() / kFileName);
        auto store = openStore(directory.path());
        // The large copy is dropped as the file is read; the file itself changes with the set that
        // follows, and the copy of it has to exist by then.
        EXPECT_EQ(store->dictionaryRepresentation(), (DefaultsDictionary{{"kept", 1}}));
        store->set("next", 2);
        const auto kept = filesStartingWith(directory.path(), kFileName + ".original-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(directory.path() / kept[0]), before);
        EXPECT_LT(std::filesystem::file_size(directory.path() / kFileName), 1000u);
    });
}

// A hostile file does not flood the log: its first 20 unreadable members, then a count.
TEST(FileUserDefaultsTest, ManyUnreadableMembersLogTwentyLinesAndACount)
{
    TemporaryDirectory directory;
    std::string text = "{";
    for (int i = 0; i < 30; ++i)
        text += (i > 0 ? ", \"k" : "\"k") + std::to_string(i) + "\": null";
    writeFile(directory.path() / kFileName, text + "}");
    LogCapture log;
    auto store = openStore(directory.path());
    // The limit concerns the log alone: all 30 members are set aside, the last as well as the
    // first.
    EXPECT_EQ(store->dictionaryRepresentation().size(), 30u);
    EXPECT_EQ(store->dataForKey("k29.unreadable"), bytesOf("null"));
    EXPECT_EQ(log.errorsContaining("Réglage illisible sous"), 20u);
    EXPECT_EQ(log.errorsContaining("10 autres réglages illisibles"), 1u);
    // 20 lines for single members and one that counts the other 10.
    EXPECT_EQ(log.errorCount(), 21u);
}

// Every write of the settings file, counted by inotify as the creation of its temporary file
// (each has a name of its own; identical events in a row would be merged into one).
class WriteCounter {
public:
    // IN_NONBLOCK makes the read fail at once when no event is waiting; without it writesOf would
    // hang after the last event.
    explicit WriteCounter(const std::filesystem::path& directory)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The kernel queues events from here on, so writes made before the counter exists are not
        // counted.
        EXPECT_GE(::inotify_add_watch(fd_, directory.c_str(), IN_CREATE), 0);
    }
    ~WriteCounter() { ::close(fd_); }
    // Reading takes the events out of the queue, so a call counts the writes since the previous
    // call and not since the start.
    std::size_t writesOf(const std::string& name)
    {
        // The buffer is read as inotify_event structures and needs their alignment. A read returns
        // whole events, so none is split between two rounds.
        alignas(inotify_event) char buffer[64 * 1024];
        std::size_t count = 0;
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // `len` is the room taken by the name and its padding, and 0 when there is no
                // name; the name itself ends at its first NUL, so it can be read as a C string.
                if (event->len > 0 && std::string_view(event->name).starts_with(name + ".tmp-"))
                    ++count;
                // Events differ in length: the next one starts behind the fixed part and the `len`
                // bytes of this one.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int fd_;
};

TEST(FileUserDefaultsTest, SeveralValuesAreOneWrite)
{
    TemporaryDirectory directory;
    auto store = openStore(directory.path());
    // This write comes before the counter is set up, so the count of 1 below belongs to setValues
    // alone.
    store->set("first", 0);
    WriteCounter counter(directory.path());
    store->setValues({{"first", 1}, {"second", 2.5}, {"third", "three"}});
    EXPECT_EQ(counter.writesOf(kFileName), 1u);
    EXPECT_EQ(openStore(directory.path())->dictionaryRepresentation(),
              (DefaultsDictionary{{"first", 1}, {"second", 2.5}, {"third", "three"}}));
    // Each set() is a write of its own.
    store->set("fourth", 4);
    store->set("fifth", 5);
    // The earlier call emptied the queue, so these are the two sets just made.
    EXPECT_EQ(counter.writesOf(kFileName), 2u);
}

// Log lines reach the support report: a settings file under the home folder is named from "~".
TEST(FileUserDefaultsTest, LogLinesNameAFileUnderTheHomeFolderFromTilde)
{
    TemporaryDirectory home;
    const auto configDirectory = home.path() / ".config" / "tandrel";
    std::filesystem::create_directories(configDirectory);
    writeFile(configDirectory / kFileName, "{\"Tandrel.Balance\": 1e400}");
    // Set before the store is opened, since the line is logged during the opening.
    DiagnosticLogger::shared().setHomeDirectory(home.path().string());
    LogCapture log;
    auto store = openStore(configDirectory);
    // The logger is shared by the whole process, so the real home folder is put back before the
    // checks can end the test. getenv gives null when HOME is not set, hence the empty text.
    DiagnosticLogger::shared().setHomeDirectory(std::getenv("HOME") ? std::getenv("HOME") : "");
    EXPECT_EQ(log.errorsContaining("Réglage illisible sous « Tandrel.Balance » dans ~/.config/tandrel/" + kFileName), 1u);
    EXPECT_EQ(log.errorsContaining(home.path().string()), 0u);
}

TEST(FileUserDefaultsTest, StrayTemporaryFileFromACrashIsIgnoredAndRemoved)
{
    TemporaryDirectory directory;
    openStore(directory.path())->set("state", "complete");
    // The name follows the pattern of the store's own temporary files, which is how it can be
    // recognised as a leftover.
    const auto stray = directory.path() / (kFileName + ".tmp-Q7xk2p");
    writeFile(stray, R"({"state": "torn)");

    // A reader only looks.
    EXPECT_EQ(openStore(directory.path(), DefaultsAccess::readOnly)->stringForKey("state"), "complete");
    EXPECT_TRUE(std::filesystem::exists(stray));

    LogCapture log;
    EXPECT_EQ(openStore(directory.path())->stringForKey("state"), "complete");
    // Opening for writing clears the leftover away, without an error line and without taking its
    // torn contents for the settings.
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});
    EXPECT_EQ(log.errorCount(), 0u);
}

// The payload repeats the low byte of the counter, so counter 300 goes with 256 KiB of the byte
// 44. A mix of two successive writes would pair a counter with the wrong bytes, and the size gives
// a kill a fair chance of landing inside a write.
DefaultsValue crashState(std::int64_t counter)
{
    return DefaultsDictionary{{"counter", counter},
                              {"payload", DefaultsData(256 * 1024, static_cast<std::uint8_t>(counter))}};
}

// The counter of the whole state that the store holds, or nullopt when the state is missing or
// mixes two writes.
std::optional<std::int64_t> wholeStateCounter(const UserDefaults& store)
{
    const auto state = store.objectForKey("state");
    const auto* dictionary = state ? state->as<DefaultsDictionary>() : nullptr;
    if (!dictionary || !dictionary->contains("counter"))
        return std::nullopt;
    const auto* counter = dictionary->at("counter").as<std::int64_t>();
    // The state is rebuilt from its counter and compared as a whole, payload included.
    if (!counter || *state != crashState(*counter))
        return std::nullopt;
    return *counter;
}

// A writer killed at an arbitrary point of its write loop leaves the old state or the new one.
TEST(FileUserDefaultsCrashTest, WriterKilledMidLoopLeavesAWholeState)
{
    using namespace std::chrono_literals;
    TemporaryDirectory directory;
    LogCapture log;
    // The last counter known to be on disk. The next round's child goes on from it, so the counter
    // grows across rounds and new progress can be told from old state.
    std::int64_t reached = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = openStore(directory.path());
            const auto start = std::chrono::steady_clock::now();
            // The 60 s outlast the parent's deadline of 30 s, so the child is still writing when
            // it is killed, yet it ends by itself should the parent be gone.
            for (std::int64_t counter = reached + 1; std::chrono::steady_clock::now() - start < 60s; ++counter)
                store->set("state", crashState(counter));
            ::_exit(1); // the parent never let it run this long
        }

        // Readers during the loop see whole states too. Kill after a few writes, at whatever
        // point the writer has got to.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::optional<std::int64_t> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            // The reader must be read-only: opening for writing removes temporary files, and here
            // it would take away the one the child is just writing.
            seen = wholeStateCounter(*openStore(directory.path(), DefaultsAccess::readOnly));
            // Waits for 3 more writes in the first round and 6 in the last, so the kill does not
            // come after the same number each time.
            if (seen && *seen >= reached + 3 + round)
                break;
            std::this_thread::sleep_for(1ms);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Ended by the signal and not by its own _exit(1), so the child was indeed interrupted in
        // its loop.
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(seen.has_value()) << "the writer made no progress";

        // The child is gone by now, so this opening may be for writing: it clears away a temporary
        // file the kill left behind, which the listing below relies on.
        const auto counter = wholeStateCounter(*openStore(directory.path()));
        ASSERT_TRUE(counter.has_value());
        // The child may have finished further writes between the last look and the kill, so the
        // counter can be ahead of what was seen but not behind it.
        EXPECT_GE(*counter, *seen);
        reached = *counter;
        EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});
    }
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST(FileUserDefaultsTest, FailedWriteKeepsTheOldFileAndTheValueInMemory)
{
    TemporaryDirectory directory;
    const auto path = directory.path() / kFileName;
    auto store = openStore(directory.path());
    store->set("small", "old");
    const auto before = readFile(path);
    const DefaultsData big(64 * 1024, 'x'); // data, as text this long is beyond the bounds
    {
        // The limit allows 1 KiB more than the old file, while 64 KiB of data become 87384 base64
        // digits, so the write cannot be completed. The limit ends with the block, which lets the
        // later write succeed.
        FileSizeLimit limit(before.size() + 1024);
        LogCapture log;
        store->set("big", big);
        EXPECT_EQ(log.errorsContaining("Impossible d'enregistrer les réglages"), 1u);
    }
    EXPECT_EQ(store->dataForKey("big"), big);
    EXPECT_EQ(readFile(path), before);
    // The temporary file of the failed write has been removed as well.
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});

    // The next write that succeeds carries the kept value.
    store->set("later", 1);
    // Setting "later" wrote "big" too, since a write saves all that is in memory and not just the
    // changed key.
    auto reloaded = openStore(directory.path());
    EXPECT_EQ(reloaded->dataForKey("big"), big);
    EXPECT_EQ(reloaded->integerForKey("later"), 1);
}

TEST(FileUserDefaultsTest, WriteCreatesAMissingDirectory)
{
    TemporaryDirectory directory;
    const auto configDirectory = directory.path() / "config" / "tandrel";
    auto store = openStore(configDirectory);
    // Opening alone makes no directory; the first write makes both missing levels.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "config"));

    store->set("key", "value");
    EXPECT_EQ(openStore(configDirectory)->stringForKey("key"), "value");
    for (const auto& made : {directory.path() / "config", configDirectory}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        // Both new levels, and not just the last one, are open to their owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    // Removed while the program runs: the next write makes it again.
    std::filesystem::remove_all(directory.path() / "config");
    store->set("key", "again");
    EXPECT_EQ(openStore(configDirectory)->stringForKey("key"), "again");
}

TEST(FileUserDefaultsTest, DirectoryThatCannotBeMadeKeepsTheValueInMemory)
{
    TemporaryDirectory directory;
    // A plain file in the middle of the path stops any user, root included, whereas a directory
    // without write permission would not stop root.
    writeFile(directory.path() / "blocker", "a file where a directory should be");
    LogCapture log;
    auto store = openStore(directory.path() / "blocker" / "tandrel");
    store->set("key", "value");
    EXPECT_EQ(log.errorsContaining("Impossible d'enregistrer les réglages"), 1u);
    EXPECT_EQ(store->stringForKey("key"), "value");
}

TEST(FileUserDefaultsTest, DomainsAreSiblingFiles)
{
    TemporaryDirectory directory;
    // The listing below spells out the file name of the standard domain, so a change of the
    // constant, which would make existing settings seem lost, fails here.
    openStore(directory.path(), DefaultsAccess::readWrite, FileUserDefaults::kStandardDomain)
        ->set("Tandrel.MasterVolume", 0.4);
    openStore(directory.path(), DefaultsAccess::readWrite, "com.quillmarsh.Vesk")->set("Vesk.MasterVolume", 0.7);

    EXPECT_EQ(listDirectory(directory.path()),
              (std::vector<std::string>{"com.quillmarsh.Tandrel.json", "com.quillmarsh.Vesk.json"}));
    auto legacy = openStore(directory.path(), DefaultsAccess::readOnly, "com.quillmarsh.Vesk");
    EXPECT_EQ(legacy->dictionaryRepresentation(), (DefaultsDictionary{{"Vesk.MasterVolume", 0.7}}));
}

TEST(FileUserDefaultsTest, ReadOnlyStoreRefusesChangesAndTouchesNothing)
{
    TemporaryDirectory directory;
    openStore(directory.path())->set("kept", true);
    const auto before = readFile(directory.path() / kFileName);

    LogCapture log;
    auto store = openStore(directory.path(), DefaultsAccess::readOnly);
    store->set("kept", false);
    store->set("new", 1);
    store->remove("kept");
    // Two sets and one removal, a line for each.
    EXPECT_EQ(log.errorsContaining("lecture seule"), 3u);
    // Unlike a write that fails, a refused change is not kept in memory either: "kept" is still
    // true and "new" is absent.
    EXPECT_EQ(store->dictionaryRepresentation(), (DefaultsDictionary{{"kept", true}}));
    EXPECT_EQ(readFile(directory.path() / kFileName), before);

    // A missing domain reads as empty and makes no directory.
    auto missing = openStore(directory.path() / "absent", DefaultsAccess::readOnly);
    EXPECT_TRUE(missing->dictionaryRepresentation().empty());
    missing->set("key", 1);
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "absent"));

    // A corrupt file stays where it is.
    writeFile(directory.path() / kFileName, "garbage");
    EXPECT_TRUE(openStore(directory.path(), DefaultsAccess::readOnly)->dictionaryRepresentation().empty());
    // Here the file is reported as ignored, not as set aside: a read-only store may not rename it.
    EXPECT_EQ(log.errorsContaining("Fichier de réglages corrompu ignoré"), 1u);
    EXPECT_EQ(listDirectory(directory.path()), std::vector<std::string>{kFileName});
    EXPECT_EQ(readFile(directory.path() / kFileName), "garbage");
}

TEST(FileUserDefaultsTest, DomainMustBeAPlainFileName)
{
    TemporaryDirectory directory;
    // An empty name, a slash, a way out of the directory and a NUL are each refused. The last
    // needs its length of 10 given, or the string would end at the NUL and be the harmless "nul".
    for (const std::string& domain : {std::string(), std::string("a/b"), std::string("../escape"),
                                     std::string("nul\0inside", 10)}) {
        SCOPED_TRACE(domain);
        EXPECT_FALSE(FileUserDefaults::open(domain, DefaultsAccess::readWrite, directory.path()).ok());
    }
    // A good domain does not help without a directory: the empty path is refused too, and it is
    // what defaultsDirectory gives when no variable is set.
    EXPECT_FALSE(FileUserDefaults::open(kDomain, DefaultsAccess::readWrite, {}).ok());
    EXPECT_TRUE(listDirectory(directory.path()).empty());
}

TEST(FileUserDefaultsTest, DirectoryComesFromTheEnvironment)
{
    // The first variable that can be used wins. The override is taken as it stands; the second
    // gets "tandrel" added and counts only as an absolute path, so "relative/xdg" falls through to
    // the home folder with ".config/tandrel". Empty text is treated like a missing variable in
    // both.
    const struct {
        const char* configDir;
        const char* xdgConfigHome;
        const char* home;
        std::filesystem::path expected;
    } cases[] = {
        {"/tmp/override", "/xdg", "/home/ana", "/tmp/override"},
        {"", "/xdg", "/home/ana", "/xdg/tandrel"},
        {nullptr, "/xdg", "/home/ana", "/xdg/tandrel"},
        {nullptr, "relative/xdg", "/home/ana", "/home/ana/.config/tandrel"},
        {nullptr, "", "/home/ana", "/home/ana/.config/tandrel"},
        {nullptr, nullptr, "/home/ana", "/home/ana/.config/tandrel"},
        {nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FileUserDefaults::defaultsDirectory(c.configDir, c.xdgConfigHome, c.home), c.expected);
    }
}

} // namespace
} // namespace tandrel
