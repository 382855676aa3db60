#include "platform/audio/PulseConnection.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace tandrel::testing {
namespace {

using namespace audio_property;
using namespace std::chrono_literals;

double ownCPUSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Brings the fixture's server back for the tests after this one, however this one ends.
struct ServerRestart {
    bool done = false;
    bool restart()
    {
        done = restartPrivateServer();
        return done;
    }
    ~ServerRestart()
    {
        if (!done) {
            EXPECT_TRUE(restartPrivateServer());
        }
    }
};

// The server's client that records: the one client of every source output (the capture
// connection; the control one records nothing). None while there are none, or several clients.
std::optional<std::uint32_t> recordingClient()
{
    const auto listed = pactl("list short source-outputs");
    if (!listed)
        return std::nullopt;
    std::set<std::string> clients;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, source, client;
        if (fields >> index >> source >> client)
            clients.insert(client);
    }
    if (clients.size() != 1)
        return std::nullopt;
    return std::uint32_t(std::stoul(*clients.begin()));
}

// Whether the server lists the client; a listing that failed counts as listed.
bool listsClient(std::uint32_t client)
{
    const auto listed = pactl("list short clients");
    if (!listed)
        return true;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index;
        if (fields >> index && index == std::to_string(client))
            return true;
    }
    return false;
}

// Asks the server to drop one client (pactl has no such command).
bool killClient(std::uint32_t client)
{
    auto connected = PulseConnection::connect("Tandrel test");
    if (!connected.ok()) {
        ADD_FAILURE() << connected.error().message;
        return false;
    }
    PulseConnection& connection = *connected.value();
    PulseConnection::Lock lock(connection);
    return connection.awaitSuccess([&](auto answer, void* userdata) {
        return pa_context_kill_client(connection.context(), client, answer, userdata);
    });
}

// Drops one client, asked again while the server still lists it: PipeWire answers the kill before
// it carries it out, and under load it kept the client listed now and then (3 of 40 loaded runs).
// The number of kills asked, or none if the client is still listed at the liveness limit.
std::optional<int> dropClient(std::uint32_t client)
{
    if (!killClient(client))
        return std::nullopt;
    int asked = 1;
    const bool dropped = eventually([&] {
        if (!listsClient(client))
            return true;
        asked += killClient(client) ? 1 : 0; // refused once the client has gone meanwhile
        return false;
    }, 20s);
    return dropped ? std::optional(asked) : std::nullopt;
}

// The server drops the capture's connection alone, the control one running on: the loss is logged
// by name, and the capture connects again and hears the application, which stayed muted on the
// private sink meanwhile.
TEST_F(PulseHardwareTest, ACaptureConnectionDroppedAloneIsHeardAgain)
{
    const auto lines = LogLines::install();
    LogSinkReset resetLog;
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.dropped");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    auto muted = ProcessTapDescription::stereoMixdownOf({ process });
    muted.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    Capture* capture = startCapture(muted, "dropped-capture-tap");
    ASSERT_NE(capture, nullptr);
    std::vector<float> heard;
    ASSERT_TRUE(collectUntil(*capture, toneAt(0, 440, 0.3), heard));

    const auto client = recordingClient();
    ASSERT_TRUE(client) << "no single client records: " << pactl("list short source-outputs").value_or("");
    const auto asked = dropClient(*client);
    ASSERT_TRUE(asked) << "the server would not drop client " << *client;
    std::printf("the server dropped client %u once asked %d time(s)\n", *client, *asked);
    EXPECT_TRUE(eventually([&] { return lines->contains("E Lost the capture connection to the PulseAudio server: "); }));
    EXPECT_TRUE(collectUntil(*capture, toneAt(0, 440, 0.3), heard)) << "the capture never heard the tone again";
    const auto after = recordingClient();
    EXPECT_TRUE(after && *after != *client) << "no new client records";
    EXPECT_FALSE(lines->contains("E Lost the connection to the PulseAudio server: "));
    EXPECT_EQ(sinkInputsOn(hw->privateSinkName()).size(), 1u);
}

// The server killed under a running capture (on PipeWire, pipewire takes pipewire-pulse with it):
// the loss is logged and the devices go, the backend neither crashes nor spins, and once the
// fixture has started the server again a new connection hears the application.
TEST_F(PulseHardwareTest, AServerKilledMidStreamIsReportedAndANewConnectionHearsAgain)
{
    const auto server = privateServer();
    ASSERT_TRUE(server) << "the fixture names no server process";
    const auto lines = LogLines::install();
    LogSinkReset resetLog;
    ServerRestart restart;

    auto tone = std::make_unique<TestTone>(440, 0.3, kTestSpeakers, "org.tandrel.test.killed");
    ASSERT_TRUE(tone->isPlaying());
    const AudioObjectID process = processOf(tone->pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    Capture* capture = startCapture(ProcessTapDescription::stereoMixdownOf({ process }), "killed-server-tap");
    ASSERT_NE(capture, nullptr);
    std::vector<float> heard;
    ASSERT_TRUE(collectUntil(*capture, toneAt(0, 440, 0.3), heard));
    // A removed listener's notices already on the queue still run: the count outlives the test.
    auto listChanges = std::make_shared<Watched<int>>();
    auto token = hw->addPropertyListener(kAudioSystemObject, { kDeviceList }, queue,
        [listChanges](std::span<const PropertyAddress>) { listChanges->update([](int& n) { ++n; }); });
    ASSERT_TRUE(token.ok());

    ASSERT_EQ(::kill(server->core, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return lines->contains("E Lost the connection to the PulseAudio server: "); }, 20s));
    EXPECT_TRUE(listChanges->waitFor([](int n) { return n > 0; }, 10s));
    EXPECT_EQ(deviceWithUID(kTestSpeakers, 100ms), kAudioObjectUnknown);
    // Nothing left to do: over two seconds the backend's threads stay asleep (a thread that spun on
    // the dead connection would take a whole core), and the capture delivers nothing more.
    const std::size_t delivered = capture->samples.get().size();
    const double cpu0 = ownCPUSeconds();
    EXPECT_FALSE(capture->samples.waitFor([&](const auto& samples) { return samples.size() > delivered; }, 2s));
    EXPECT_LT(ownCPUSeconds() - cpu0, 0.5);
    // Calls on the dead connection fail or do nothing; none crashes.
    destroy(*capture);
    captures.clear();
    EXPECT_EQ(hw->removePropertyListener(*token), kAudioStatusOK);
    tone.reset();

    ASSERT_TRUE(restart.restart());
    auto again = PulseAudioHardware::create();
    ASSERT_TRUE(again.ok()) << again.error().message;
    hw = again.value();
    tone = std::make_unique<TestTone>(440, 0.3, kTestSpeakers, "org.tandrel.test.killed");
    ASSERT_TRUE(tone->isPlaying());
    const AudioObjectID returned = processOf(tone->pid());
    ASSERT_NE(returned, kAudioObjectUnknown);
    Capture* resumed = startCapture(ProcessTapDescription::stereoMixdownOf({ returned }), "restarted-server-tap");
    ASSERT_NE(resumed, nullptr);
    EXPECT_TRUE(collectUntil(*resumed, toneAt(0, 440, 0.3), heard));
}

} // namespace
} // namespace tandrel::testing
