#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "platform/audio/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace tandrel {
namespace {

using namespace audio_transport;

// Two simulated output devices each play one channel of a probe through output streams, a live
// room carries them to its microphone, and the recorder hears the microphone. Cycles run by hand,
// each device's in turn, the microphone never ahead of what the speakers have played.
class LiveRoom : public ::testing::Test {
protected:
    struct Player {
        AudioObjectID device = kAudioObjectUnknown;
        std::shared_ptr<AudioOutputStream> stream;
    };

    Player addSpeaker(const std::string& uid, std::size_t index, int channel, const std::vector<float>& probe,
        std::function<void()> onFirstFrame)
    {
        Player player;
        player.device = hw->addDevice(simulated_device::output(uid, uid, kUSB));
        room->attachSpeaker(index, player.device, channel);
        player.stream = hw->createOutputStream().value();
        EXPECT_EQ(player.stream->setDevice(player.device), kAudioStatusOK);
        auto position = std::make_shared<std::size_t>(0);
        EXPECT_EQ(player.stream->setSource(StreamFormat::interleavedFloat(44100, 2),
                      [&probe, position, onFirstFrame](std::uint32_t frames, AudioBufferList output) {
                          if (*position == 0 && onFirstFrame)
                              onFirstFrame();
                          auto* out = static_cast<float*>(output[0].data);
                          for (std::uint32_t f = 0; f < frames; ++f, ++*position) {
                              const bool inside = 2 * *position + 1 < probe.size();
                              out[2 * f] = inside ? probe[2 * *position] : 0.0f;
                              out[2 * f + 1] = inside ? probe[2 * *position + 1] : 0.0f;
                          }
                          return kAudioStatusOK;
                      }),
            kAudioStatusOK);
        return player;
    }

    // Runs the speakers and the microphone for `seconds` of their clocks.
    void run(const std::vector<Player>& speakers, double seconds)
    {
        const double outputCycle = 512.0 / 48000;
        const double micCycle = double(description.microphone.bufferFrames) / description.microphone.sampleRate;
        double outputTime = 0;
        double micTime = 0;
        while (micTime < seconds) {
            if (micTime + micCycle <= outputTime) {
                hw->runCycles(room->microphoneDevice(), 1);
                micTime += micCycle;
            } else {
                for (const Player& speaker : speakers)
                    hw->runCycles(speaker.device, 1);
                outputTime += outputCycle;
            }
        }
    }

    SimulatedRoom::Description description = [] {
        SimulatedRoom::Description room;
        room.speakers = { { true, 21.5, 0.6f, { { 3.0, 0.4f } } }, { true, 87.25, 0.8f, {} } };
        room.microphone.sampleRate = 44100;
        room.microphone.bufferFrames = 441;
        room.microphone.adcLatencyMs = 5;
        room.noise = { 0.01, 5, 50, 0.002f };
        return room;
    }();
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
    std::shared_ptr<SimulatedRoom> room = SimulatedRoom::create(hw, description);
};

TEST_F(LiveRoom, RecorderMarkedAtFrameZeroYieldsTheRoomsOffset)
{
    const auto microphone = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, {});
    ASSERT_TRUE(microphone.has_value());
    EXPECT_EQ(microphone->deviceID, room->microphoneDevice());
    EXPECT_NEAR(microphone->inputHardwareLatencyMs, 5 + 441.0 / 44.1, 0.05); // ADC latency and one cycle

    const CalibrationProbeSchedule schedule(false, 0.5f, CalibrationChannelTarget::stereoPair);
    auto recorder = CoreAudioMicRecorder::create(hw, *microphone);
    ASSERT_TRUE(recorder->start().ok());
    const auto left = addSpeaker("LeftSpeaker", 0, 0, schedule.interleavedStereo44k1,
        [weak = std::weak_ptr<CoreAudioMicRecorder>(recorder)] {
            if (auto r = weak.lock())
                r->markScheduleEmissionStart();
        });
    const auto right = addSpeaker("RightSpeaker", 1, 1, schedule.interleavedStereo44k1, nullptr);
    // Some recording before the probe starts.
    run({ left, right }, 0.05);
    ASSERT_TRUE(left.stream->start().ok());
    ASSERT_TRUE(right.stream->start().ok());
    run({ left, right }, 0.05 + schedule.totalCaptureDurationSec() + 0.1);
    const auto recording = recorder->stop();

    EXPECT_GT(recording.scheduleStartSample, 0);
    const auto result = AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, schedule.warmupDurationSec, schedule.separationSec, schedule.chirpDurationSec,
        schedule.maxPathLatencySec, 5);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_NEAR(result->delayMs, -(87.25 - 21.5), 0.4);
    // The mark counts the microphone's cycles that have run when the speakers' cycle starts,
    // which are at most one cycle (10 ms) behind it: the arrivals are the paths plus that lag.
    EXPECT_GE(result->leftArrivalMs, 21.5 - 0.1);
    EXPECT_LE(result->leftArrivalMs, 21.5 + 10.1);
    EXPECT_NEAR(result->rightArrivalMs - result->leftArrivalMs, 87.25 - 21.5, 0.2);
}

TEST_F(LiveRoom, PushedSamplesAndSilentSpeakers)
{
    description.speakers[1].enabled = false;
    description.noise = {};
    room = SimulatedRoom::create(hw, description);
    // A click pushed on each speaker at 100 ms: only the enabled one is heard, 21.5 ms later
    // plus the ADC latency.
    std::vector<float> click(64, 0.0f);
    click[0] = 1;
    room->play(0, click, 44100, 100'000'000);
    room->play(1, click, 44100, 100'000'000);
    auto recorder = CoreAudioMicRecorder::create(hw,
        PhysicalMicrophoneDevice { room->microphoneDevice(), "", "Room", 44100, kBuiltIn, true, 0 });
    ASSERT_TRUE(recorder->start().ok());
    run({}, 0.3);
    const auto samples = recorder->stop().samples;
    ASSERT_EQ(samples.size(), std::size_t(0.3 * 44100));
    // The click, band-limited: its samples around the arrival add up to the path's gain.
    auto sumAround = [&](double ms) {
        const auto centre = std::size_t(std::round(ms * 44.1));
        double sum = 0;
        for (std::size_t i = centre - 20; i <= centre + 20; ++i)
            sum += samples[i];
        return sum;
    };
    const auto loudest = std::max_element(samples.begin(), samples.end()) - samples.begin();
    EXPECT_NEAR(double(loudest) / 44.1, 100 + 21.5 + 5, 0.05);
    EXPECT_NEAR(sumAround(100 + 21.5 + 5), 0.6, 0.02);
    // The reflection, 3 ms later at 0.4 of the direct path; nothing of the silent speaker.
    EXPECT_NEAR(sumAround(100 + 21.5 + 5 + 3), 0.24, 0.02);
    EXPECT_NEAR(sumAround(100 + 87.25 + 5), 0, 0.02);
}

} // namespace
} // namespace tandrel
