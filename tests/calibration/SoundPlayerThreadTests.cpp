#include "calibration/PcmWav.h"
#include "calibration/SoundPlayer.h"

#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/support/FileTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// The player with the device's own clock thread rendering while the main thread asks for a fade
// and stops: the level only falls once the fade began, and ends in silence.
TEST(SoundPlayerThreads, AFadeAskedWhileTheDeviceRendersEndsInSilence)
{
    ManualMainLoop loop;
    testing::TemporaryDirectory directory;
    const std::vector<float> steady(48000 * 2, 0.5f);
    const auto bytes = PcmWav::encode16(48000, 2, steady);
    testing::writeFile(directory.path() / "sound.wav", std::string(bytes.begin(), bytes.end()));
    auto hardware = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    const auto device = hardware->addDevice(simulated_device::output("out", "Out", audio_transport::kUSB));
    hardware->startRecording(device);

    auto player = SoundPlayer::open(hardware, directory.path() / "sound.wav");
    ASSERT_TRUE(player);
    player->play([] {});
    ASSERT_TRUE(hardware->waitForCycles(device, 4, 10s));
    player->fadeOut(0.02); // 960 frames, within two cycles
    ASSERT_TRUE(hardware->waitForCycles(device, 4, 10s));
    player->stop();
    EXPECT_FALSE(player->isPlaying());

    const auto recording = hardware->takeRecording(device).streamAudio;
    ASSERT_GT(recording.size(), 8u * 512);
    float previous = 0.5f;
    bool fading = false;
    for (std::size_t i = 0; i < recording.size(); i += 2) {
        if (recording[i] < 0.5f)
            fading = true;
        if (fading) {
            ASSERT_LE(recording[i], previous) << i / 2;
        }
        previous = recording[i];
    }
    EXPECT_TRUE(fading);
    EXPECT_EQ(recording[recording.size() - 2], 0.0f);
}

} // namespace
} // namespace tandrel
