#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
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
