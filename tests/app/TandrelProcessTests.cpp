#include "tests/app/support/ChildProcess.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/TreePath.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The real `tandrel` on Qt's offscreen platform, with private runtime and settings folders.
class TandrelProcessTest : public ::testing::Test {
protected:
    // Every wait here is for an event (a launch's end, a line, the socket) and sits out at most
    // this liveness limit, which only a hang reaches: under the sanitizers on a crowded machine a
    // launch takes up to 24 s, its start and its leak check at exit almost all of it
    // (docs/testing.md).
    static constexpr auto kLiveness = 120s;

    // The exit code of a launch once it has ended; one still running at the liveness limit hangs,
    // and the test ends there, saying where it waits.
    static int exitCodeOf(ChildProcess& child) { return child.exitCodeUnlessHung(kLiveness); }

    void SetUp() override
    {
        fs::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
        fs::create_directories(dir_.path() / "config");
    }

    fs::path runtime() const { return dir_.path() / "runtime"; }
    fs::path socket() const { return runtime() / "tandrel.instance"; }

    ChildProcess::Environment environment(ChildProcess::Environment extra = {}) const
    {
        ChildProcess::Environment changes = {
            {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime().string()},
            {"TANDREL_CONFIG_DIR", (dir_.path() / "config").string()}, {"HOME", dir_.path().string()},
            {"TANDREL_AUDIO_BACKEND", "simulated"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-system-bus").string()}};
        for (auto& [name, value] : extra)
            changes[name] = value;
        return ChildProcess::environmentWith(changes);
    }

    std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments, ChildProcess::Environment extra = {})
    {
        arguments.insert(arguments.begin(), tandrel::test::treePath(TANDREL_EXECUTABLE));
        auto child = std::make_unique<ChildProcess>(arguments, environment(std::move(extra)),
                                                    dir_.path() / ("tandrel-" + std::to_string(launches_++)));
        EXPECT_TRUE(child->started());
        return child;
    }

    // The first instance, listening.
    std::unique_ptr<ChildProcess> launchFirst()
    {
        auto first = launch({});
        EXPECT_TRUE(testing::waitUntil([&] { return fs::is_socket(socket()) || !first->running(); }, kLiveness));
        EXPECT_TRUE(first->running()) << first->errors();
        return first;
    }

    // The first instance once launched (a forwarded URL has run): what it has written on standard
    // error by then (the offscreen platform's own lines).
    std::string launchedErrors(ChildProcess& first)
    {
        auto status = launch({"tandrel://status"});
        EXPECT_EQ(exitCodeOf(*status), 0) << status->errors();
        EXPECT_TRUE(testing::waitUntil([&] {
            return first.output().find("Commande URL reçue: tandrel://status") != std::string::npos;
        }, kLiveness));
        return first.errors();
    }

    testing::TemporaryDirectory dir_;
    int launches_ = 0;
};

TEST_F(TandrelProcessTest, ASecondLaunchHandsOverAndEndsWhileTheFirstStays)
{
    auto first = launchFirst();
    auto second = launch({"tandrel://volume?set=40", "--open-settings"});
    EXPECT_EQ(exitCodeOf(*second), 0) << second->errors();
    auto third = launch({});
    EXPECT_EQ(exitCodeOf(*third), 0) << third->errors(); // "reopen"
    EXPECT_TRUE(first->running());

    EXPECT_TRUE(testing::waitUntil([&] {
        return first->output().find("Commande URL reçue: tandrel://volume?set=40") != std::string::npos;
    }, kLiveness)) << first->output();

    first->signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(*first), 0) << first->errors();
    EXPECT_FALSE(fs::exists(socket())); // the listener removes its socket when it goes
    const auto settings = testing::readFile(dir_.path() / "config" / "com.quillmarsh.Tandrel.json");
    EXPECT_NE(settings.find("\"Tandrel.MasterVolume\": 0.4"), std::string::npos) << settings;
}

TEST_F(TandrelProcessTest, URLsOfTheCommandLineRunInOrderOnceLaunched)
{
    auto first = launch({"tandrel://volume?set=30", "tandrel://mute", "tandrel:volume/50"});
    std::size_t third = std::string::npos;
    ASSERT_TRUE(testing::waitUntil([&] {
        third = first->output().find("Commande URL reçue: tandrel:volume/50");
        return third != std::string::npos || !first->running();
    }, kLiveness)) << first->output() << first->errors();
    const auto output = first->output();
    const auto one = output.find("Commande URL reçue: tandrel://volume?set=30");
    const auto two = output.find("Commande URL reçue: tandrel://mute");
    EXPECT_LT(one, two);
    EXPECT_LT(two, third);
    first->signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(*first), 0) << first->errors();
}

// A request the instance refuses is said on the later launch's standard error, with 1; the
// instance goes on, and says nothing on its own standard error.
TEST_F(TandrelProcessTest, ARefusedRequestEndsTheLaterLaunchWithAMessageAndOne)
{
    auto first = launchFirst();
    const auto errorsBefore = launchedErrors(*first);
    const struct {
        std::string argument;
        std::string message;
    } rows[] = {
        {"tandrel://volume?set=" + std::string(100'000, '4'), "a message of 100021 bytes, more than 65536"},
        {"tandrel://source?app=\xC0\xAF", "«tandrel://source?app=??»: not a Tandrel request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        auto later = launch({row.argument});
        EXPECT_EQ(exitCodeOf(*later), 1);
        const auto errors = later->errors();
        EXPECT_NE(errors.find("tandrel: the running instance refused "), std::string::npos) << errors;
        EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
    }
    auto accepted = launch({"tandrel://status"});
    EXPECT_EQ(exitCodeOf(*accepted), 0) << accepted->errors();
    EXPECT_TRUE(accepted->errors().empty()) << accepted->errors();
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->errors(), errorsBefore);
}

// Held connections: those beyond the cap are answered with a refusal at once, the others closed
// at their lifetime; nothing reaches the instance's standard error, and launches are served again.
TEST_F(TandrelProcessTest, HeldConnectionsAreCappedAndClosedWhenIdle)
{
    auto first = launchFirst();
    const auto errorsBefore = launchedErrors(*first);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
    std::vector<int> held;
    for (int index = 0; index < 80; ++index) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0); // waits for backlog room
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        held.push_back(fd);
    }
    std::vector<std::string> received(held.size());
    std::vector<bool> ended(held.size(), false);
    EXPECT_TRUE(testing::waitUntil([&] {
        for (std::size_t index = 0; index < held.size(); ++index) {
            char buffer[256];
            ssize_t got = 0;
            while ((got = ::recv(held[index], buffer, sizeof buffer, 0)) > 0)
                received[index].append(buffer, static_cast<std::size_t>(got));
            ended[index] = ended[index] || got == 0;
        }
        return std::all_of(ended.begin(), ended.end(), [](bool value) { return value; });
    }, kLiveness));
    const auto refused = std::count_if(received.begin(), received.end(), [](const std::string& bytes) {
        return bytes.find("refused: too many connections") != std::string::npos;
    });
    EXPECT_EQ(refused, 80 - 64);
    for (int fd : held)
        ::close(fd);

    auto later = launch({"tandrel://status"});
    EXPECT_EQ(exitCodeOf(*later), 0) << later->errors();
    EXPECT_TRUE(first->running());
    EXPECT_EQ(first->errors(), errorsBefore);
}

TEST_F(TandrelProcessTest, LaunchesAtTheSameMomentLeaveOneInstance)
{
    std::vector<std::unique_ptr<ChildProcess>> launches;
    for (int index = 0; index < 4; ++index)
        launches.push_back(launch({"tandrel://toggle"}));
    int ended = 0;
    ASSERT_TRUE(testing::waitUntil([&] {
        ended = 0;
        for (auto& child : launches)
            ended += child->waitFor(0ms) ? 1 : 0;
        return ended == 3;
    }, kLiveness));
    for (auto& child : launches) {
        if (child->running())
            child->signal(SIGINT);
        EXPECT_EQ(exitCodeOf(*child), 0) << child->errors();
    }
}

// A hang-up (a closed terminal, a session manager) ends the program as a termination does: the
// change just made is in the settings file, and the socket is gone.
TEST_F(TandrelProcessTest, AHangUpEndsTheProgramAsATerminationDoes)
{
    auto first = launchFirst();
    // Answered once it has run, so the change is made when the later launch ends.
    auto change = launch({"tandrel://volume?set=37"});
    EXPECT_EQ(exitCodeOf(*change), 0) << change->errors();
    first->signal(SIGHUP); // well within the delay of the settings' save
    EXPECT_EQ(exitCodeOf(*first), 0) << first->errors();
    EXPECT_FALSE(fs::exists(socket()));
    const auto settings = testing::readFile(dir_.path() / "config" / "com.quillmarsh.Tandrel.json");
    EXPECT_NE(settings.find("\"Tandrel.MasterVolume\": 0.37"), std::string::npos) << settings;
}

// A start held where it connects to the sound server (a listener of the test's own that accepts
// and never answers): a termination ends it there, as the signal's default would, and its
// instance socket goes with it.
TEST_F(TandrelProcessTest, ATerminationEndsAStartThatIsHeld)
{
    const auto server = dir_.path() / "pulse";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    auto first = launch({}, {{"TANDREL_AUDIO_BACKEND", "pulse"}, {"PULSE_SERVER", "unix:" + server.string()}});
    pollfd connecting {listener, POLLIN, 0};
    ASSERT_EQ(::poll(&connecting, 1, static_cast<int>(std::chrono::milliseconds(kLiveness).count())), 1)
        << first->errors();
    const int held = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); // and never answered
    ASSERT_TRUE(fs::is_socket(socket())); // claimed before the start went on

    first->signal(SIGTERM);
    const auto status = first->waitFor(kLiveness);
    ::close(held);
    ::close(listener);
    ASSERT_TRUE(status) << "still running after a termination; " << first->errors();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status << "; "
                                                                       << first->errors();
    EXPECT_FALSE(fs::exists(socket()));
}

// An unknown command, or a value that is no number, is said on standard error with 1 by the
// later launch that sent it, and on the instance's own standard error when it came on its command
// line; the instance logs one "ignored" line for each and goes on.
TEST_F(TandrelProcessTest, AnUnknownCommandOrAValueThatIsNoNumberIsSaidWithOne)
{
    auto first = launch({"tandrel://frobnicate"});
    ASSERT_TRUE(testing::waitUntil([&] {
        return first->errors().find("tandrel: refused «tandrel://frobnicate»: unknown command \"frobnicate\"\n")
            != std::string::npos || !first->running();
    }, kLiveness)) << first->errors();
    EXPECT_TRUE(first->running()) << first->errors();
    EXPECT_TRUE(fs::is_socket(socket()));

    const struct {
        std::string url;
        std::string reason;
    } rows[] = {
        {"tandrel://volume?set=NaN", "volume: \"NaN\" is not a number"},
        {"tandrel://volume?set=inf", "volume: \"inf\" is not a number"},
        {"tandrel://volume?set=0x40", "volume: \"0x40\" is not a number"},
        {"tandrel://delay?set=NaN", "delay: \"NaN\" is not a finite number"},
        {"tandrel://launch-rockets", "unknown command \"launch-rockets\""},
        {"tandrel://source?app=%C2%9B31mX%E2%80%AEexe.txt", "control character in the parameter \"app\" (U+009B)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        auto later = launch({row.url});
        EXPECT_EQ(exitCodeOf(*later), 1);
        EXPECT_EQ(later->errors(), "tandrel: the running instance refused «" + row.url + "»: " + row.reason + "\n");
    }
    for (const auto& row : rows) {
        const auto output = first->output();
        std::size_t lines = 0;
        for (auto at = output.find(row.reason); at != std::string::npos; at = output.find(row.reason, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << row.reason << "\n" << output;
    }
    // "delay" with text that is no number resets the delay, as it always has.
    auto delay = launch({"tandrel://delay?set=soon"});
    EXPECT_EQ(exitCodeOf(*delay), 0) << delay->errors();
    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(*first), 0) << first->errors();
}

// A folder planted by another user where the socket would go is not shared: each launch passes
// it over for the user's own cache folder and says so, and a later launch still hands over to the
// first, also once the other user has removed the folder and the launch could listen there. A
// launch with no usable folder cannot tell whether it is the first: it says so and ends with 1,
// without an engine. Without root the folder is planted open to others, which is passed over
// alike.
TEST_F(TandrelProcessTest, AFolderPlantedByAnotherUserIsPassedOverAndItsRemovalSplitsNothing)
{
    const auto temporary = dir_.path() / "tmp";
    const auto planted = temporary / ("tandrel-" + std::to_string(::getuid()));
    fs::create_directories(planted);
    const bool root = ::geteuid() == 0;
    ::chmod(planted.c_str(), root ? 0700 : 0777);
    if (root) {
        ASSERT_EQ(::chown(planted.c_str(), 12345, 12345), 0);
    }
    const ChildProcess::Environment noRuntime = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", temporary.string()},
                                                 {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}};
    const auto ownSocket = dir_.path() / "cache" / "tandrel" / "tandrel.instance";
    const std::string passedOver = "Dossier du socket d'instance écarté : ~/tmp/" + planted.filename().string();
    const std::string reason = root ? " (owned by uid 12345)" : " (open to other users (mode 0777))";

    auto first = launch({}, noRuntime);
    ASSERT_TRUE(testing::waitUntil([&] { return fs::is_socket(ownSocket) || !first->running(); }, kLiveness)) << first->errors();
    EXPECT_TRUE(first->running());
    EXPECT_NE(first->output().find(passedOver + reason), std::string::npos) << first->output();

    auto second = launch({"tandrel://volume?set=40"}, noRuntime);
    EXPECT_EQ(exitCodeOf(*second), 0) << second->errors();
    EXPECT_NE(second->output().find(passedOver), std::string::npos) << second->output();
    EXPECT_TRUE(testing::waitUntil([&] {
        return first->output().find("Commande URL reçue: tandrel://volume?set=40") != std::string::npos;
    }, kLiveness)) << first->output();

    // Nowhere to go: the planted folder, and a cache folder whose socket path cannot be addressed.
    auto stranded = launch({"tandrel://volume?set=10"},
                           {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", temporary.string()},
                            {"XDG_CACHE_HOME", (dir_.path() / std::string(100, 'c')).string()}});
    EXPECT_EQ(exitCodeOf(*stranded), 1);
    EXPECT_NE(stranded->errors().find("tandrel: cannot tell whether Tandrel already runs: no private folder"),
              std::string::npos) << stranded->errors();
    EXPECT_EQ(stranded->output().find("Commande URL reçue"), std::string::npos) << stranded->output();

    struct stat info {};
    ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, root ? 12345u : ::getuid());
    EXPECT_TRUE(fs::is_empty(planted));

    // The other user removes the folder: the next launch makes its own there, and still hands over.
    fs::remove_all(planted);
    auto afterRemoval = launch({"tandrel://volume?set=50"}, noRuntime);
    ASSERT_TRUE(testing::waitUntil([&] {
        return afterRemoval->waitFor(0ms) || afterRemoval->output().find("Commande URL reçue") != std::string::npos;
    }, kLiveness));
    ASSERT_FALSE(afterRemoval->running()) << "a second instance runs";
    EXPECT_EQ(exitCodeOf(*afterRemoval), 0) << afterRemoval->errors();
    EXPECT_TRUE(fs::is_directory(planted));
    EXPECT_FALSE(fs::exists(planted / "tandrel.instance"));
    EXPECT_TRUE(testing::waitUntil([&] {
        return first->output().find("Commande URL reçue: tandrel://volume?set=50") != std::string::npos;
    }, kLiveness)) << first->output();

    first->signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(*first), 0) << first->errors();
    const auto settings = testing::readFile(dir_.path() / "config" / "com.quillmarsh.Tandrel.json");
    EXPECT_NE(settings.find("\"Tandrel.MasterVolume\": 0.5"), std::string::npos) << settings;
}

// A desktop launch (XDG_RUNTIME_DIR set) and an ssh or cron one (unset) at the same moment, in
// either order: one instance stays, and the other launch's command reaches it.
TEST_F(TandrelProcessTest, LaunchesWithAndWithoutARuntimeFolderAtOnceLeaveOneInstance)
{
    const ChildProcess::Environment noRuntime = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", (dir_.path() / "tmp").string()}};
    fs::create_directories(dir_.path() / "tmp");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("the launch without a runtime folder " + std::string(round == 0 ? "first" : "second"));
        const std::string urls[] = {"tandrel://volume?set=" + std::to_string(20 + 2 * round),
                                    "tandrel://volume?set=" + std::to_string(21 + 2 * round)};
        std::unique_ptr<ChildProcess> launches[2];
        launches[round] = launch({urls[round]}, noRuntime);
        launches[1 - round] = launch({urls[1 - round]});
        const auto received = [&](int index, const std::string& url) {
            return launches[index]->output().find("Commande URL reçue: " + url) != std::string::npos;
        };
        // Ends once one launch has handed over to the other, or once both run as instances.
        int instance = -1;
        ASSERT_TRUE(testing::waitUntil([&] {
            for (int index = 0; index < 2; ++index) {
                if (launches[1 - index]->waitFor(0ms) && received(index, urls[0]) && received(index, urls[1]))
                    instance = index;
            }
            return instance >= 0 || (received(0, urls[0]) && received(1, urls[1]));
        }, kLiveness)) << launches[0]->errors() << launches[1]->errors();
        ASSERT_GE(instance, 0) << "both launches run as instances";
        EXPECT_EQ(exitCodeOf(*launches[1 - instance]), 0) << launches[1 - instance]->errors();
        EXPECT_TRUE(launches[instance]->running());
        launches[instance]->signal(SIGTERM);
        EXPECT_EQ(exitCodeOf(*launches[instance]), 0) << launches[instance]->errors();
    }
}

TEST_F(TandrelProcessTest, TheSocketOfAKilledInstanceIsRecovered)
{
    auto killed = launchFirst();
    killed->signal(SIGKILL);
    exitCodeOf(*killed);
    ASSERT_TRUE(fs::is_socket(socket())); // left behind

    auto next = launch({});
    // The old file is there from the start: wait for the new instance to have replaced it.
    EXPECT_TRUE(testing::waitUntil([&] {
        return next->output().find("Socket d'instance abandonné supprimé") != std::string::npos || !next->running();
    }, kLiveness)) << next->output() << next->errors();
    ASSERT_TRUE(testing::waitUntil([&] { return fs::is_socket(socket()); }, kLiveness));
    auto forwarded = launch({"tandrel://status"});
    EXPECT_EQ(exitCodeOf(*forwarded), 0);
    EXPECT_TRUE(next->running());
}

// Ten volume changes a second for 5 s, then a kill: a value from the burst is on disk. Saves wait
// for a pause in the changes, but never for long.
TEST_F(TandrelProcessTest, AKillAtTheEndOfABurstOfChangesKeepsAValueFromIt)
{
    auto first = launchFirst();
    launchedErrors(*first);
    std::vector<std::unique_ptr<ChildProcess>> burst;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        burst.push_back(launch({"tandrel://volume?set=" + std::to_string(10 + i)}));
        std::this_thread::sleep_until(start + (i + 1) * 100ms);
    }
    for (auto& launched : burst)
        EXPECT_EQ(exitCodeOf(*launched), 0) << launched->errors();
    first->signal(SIGKILL);
    exitCodeOf(*first);

    const auto text = testing::readFile(dir_.path() / "config" / "com.quillmarsh.Tandrel.json");
    const auto settings = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(settings.is_object() && settings.contains("Tandrel.MasterVolume")) << text;
    const auto percent = std::lround(settings["Tandrel.MasterVolume"].get<double>() * 100);
    EXPECT_GE(percent, 10) << text; // the start value, 65 %, lies outside the burst
    EXPECT_LE(percent, 59) << text;
    // How far from the end of the burst the last save before the kill was (100 ms a change).
    std::cout << "figure settings_kill_saved_changes_before_end " << 59 - percent << " changes\n";
}

TEST_F(TandrelProcessTest, VerificationSwitchesAndAMissingDisplayOrSoundServerEndAtOnceWithAnError)
{
    struct Row {
        std::vector<std::string> arguments;
        ChildProcess::Environment extra;
        std::string message;
        int exitCode;
        long errorLines;
    };
    const ChildProcess::Environment noSoundServer
        = {{"TANDREL_AUDIO_BACKEND", ""}, {"PULSE_SERVER", "unix:" + (dir_.path() / "no-server").string()}};
    const Row rows[] = {
        // The verdict follows the sound server's exception line.
        {{"--verify-coreaudio"}, noSoundServer, "VERIFY_COREAUDIO_FAILED", 1, 2},
        // The child's switch wins over the run's.
        {{"--verify-child-tone", "--verify-coreaudio"}, noSoundServer, "VERIFY_CHILD_TONE_ERR: ", 3, 1},
        {{}, {{"QT_QPA_PLATFORM", ""}}, "no display", 1, 1},
        {{}, noSoundServer, "TANDREL_AUDIO_BACKEND=simulated", 1, 1},
        {{}, {{"TANDREL_AUDIO_BACKEND", "coreaudio"}}, "coreaudio", 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        auto child = launch(row.arguments, row.extra);
        EXPECT_EQ(exitCodeOf(*child), row.exitCode);
        auto errors = child->errors();
        EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), row.errorLines) << errors;
        EXPECT_FALSE(fs::exists(socket()));
    }
}

} // namespace
} // namespace tandrel
