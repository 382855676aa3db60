#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "tests/platform/audio/pulse/WholeClipPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using namespace audio_property;

// Calibration on the private daemon: modules a test loads are unloaded after it.
class CalibrationPulseTest : public PulseHardwareTest {
protected:
    void TearDown() override
    {
        PulseHardwareTest::TearDown();
        for (auto it = modules.rbegin(); it != modules.rend(); ++it)
            EXPECT_TRUE(pactl("unload-module " + *it));
    }

    bool load(const std::string& arguments)
    {
        auto module = pactl("load-module " + arguments);
        if (!module)
            return false;
        module->erase(std::remove(module->begin(), module->end(), '\n'), module->end());
        modules.push_back(*module);
        return true;
    }

    // A null sink and, as a microphone, a remapped source of its monitor; both with `properties`
    // (which pactl's shell hands on quoted). The sink's cycle is locked while it runs: PipeWire
    // drops the difference between the two cycles when a node that asks for a shorter one joins
    // its graph mid-probe (a loaded run measured the chirps 10.7 ms closer, 512 frames).
    bool loadSinkAndMicrophone(const std::string& sink, const std::string& microphone, const std::string& properties)
    {
        return load("module-null-sink sink_name=" + sink + " rate=48000 channels=2 norewinds=1 \"sink_properties='"
                   + properties + " node.lock-quantum=true'\"")
            && load("module-remap-source source_name=" + microphone + " master=" + sink
                + ".monitor \"source_properties='" + properties + "'\"");
    }

    std::vector<std::string> modules;
};

TEST_F(CalibrationPulseTest, TheSpeakersOwnBluetoothMicrophoneIsSkipped)
{
    ASSERT_TRUE(loadSinkAndMicrophone(
        "calib_headset", "calib_headset_mic", "device.bus=bluetooth api.bluez5.address=00:11:22:33:44:55"));
    const AudioObjectID sink = deviceWithUID("calib_headset");
    const AudioObjectID source = deviceWithUID("calib_headset_mic");
    ASSERT_NE(sink, kAudioObjectUnknown);
    ASSERT_NE(source, kAudioObjectUnknown);
    EXPECT_EQ(hw->getObjectList(source, { kRelatedDevices }).value(), AudioObjectList { sink });
    EXPECT_EQ(hw->getObjectList(sink, { kRelatedDevices }).value(), AudioObjectList { source });
    // The daemon's other sinks have no microphone of theirs.
    EXPECT_EQ(hw->getObjectList(deviceWithUID(kTestBluetooth), { kRelatedDevices }).value(), AudioObjectList {});

    // Devices without a card are related by a shared device string too, and only to each other.
    ASSERT_TRUE(loadSinkAndMicrophone("calib_dock", "calib_dock_mic", "device.bus=usb device.string=dock:1"));
    const AudioObjectID dock = deviceWithUID("calib_dock");
    const AudioObjectID dockMic = deviceWithUID("calib_dock_mic");
    ASSERT_NE(dockMic, kAudioObjectUnknown);
    EXPECT_EQ(hw->getObjectList(dockMic, { kRelatedDevices }).value(), AudioObjectList { dock });
    EXPECT_EQ(hw->getObjectList(source, { kRelatedDevices }).value(), AudioObjectList { sink });
    ASSERT_TRUE(pactl("unload-module " + modules.back()));
    modules.pop_back();
    ASSERT_TRUE(pactl("unload-module " + modules.back()));
    modules.pop_back();
    ASSERT_TRUE(eventually([&] { return !hw->hasProperty(dockMic, { kRelatedDevices }); }));

    const auto free = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, {});
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->uid, "calib_headset_mic");
    EXPECT_EQ(free->transportType, audio_transport::kBluetooth);
    EXPECT_FALSE(AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, { "calib_headset" }).has_value());
}

// The recorder records a microphone (the remapped monitor of a sink) while a probe whose right
// chirp is 25 ms late plays on that sink. The probe is handed to the server whole before it starts,
// so the sink plays it without a gap however busy the machine is: a miss is the recorder's or the
// analysis's, every time.
TEST_F(CalibrationPulseTest, RecordsAProbeAndFindsTheDelay)
{
    ASSERT_TRUE(loadSinkAndMicrophone("calib_room", "calib_room_mic", "device.bus=usb device.description=Room"));
    ASSERT_NE(deviceWithUID("calib_room"), kAudioObjectUnknown);
    ASSERT_NE(deviceWithUID("calib_room_mic"), kAudioObjectUnknown);
    const auto microphone = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, {});
    ASSERT_TRUE(microphone.has_value());
    EXPECT_EQ(microphone->uid, "calib_room_mic");

    const CalibrationProbeSchedule schedule(false, 0.5f, CalibrationChannelTarget::stereoPair);
    const std::size_t lateFrames = 1102; // 24.99 ms at 44.1 kHz
    // The probe, then silence until the capture duration and half a second more have played: by
    // then the microphone has heard the whole probe.
    const auto frames = std::max(schedule.interleavedStereo44k1.size() / 2 + lateFrames,
        std::size_t((schedule.totalCaptureDurationSec() + 0.5) * 44100));
    std::vector<float> probe(2 * frames, 0.0f);
    for (std::size_t f = 0; 2 * f < schedule.interleavedStereo44k1.size(); ++f) {
        probe[2 * f] = schedule.interleavedStereo44k1[2 * f];
        probe[2 * (f + lateFrames) + 1] = schedule.interleavedStereo44k1[2 * f + 1];
    }

    auto recorder = CoreAudioMicRecorder::create(hw, *microphone);
    ASSERT_TRUE(recorder->start().ok());
    const AudioContinuity::Counts captureBefore = hw->inputContinuity();
    WholeClipPlayer player(probe, 44100, 2, "calib_room");
    ASSERT_EQ(player.error(), "");
    // The probe's start is marked before the server may play its first frame.
    ASSERT_TRUE(player.play([&] { recorder->markScheduleEmissionStart(); }, 10s)) << player.error();
    const AudioContinuity::Counts capture = hw->inputContinuity();
    const auto recording = recorder->stop();
    EXPECT_EQ(recording.sampleRate, 48000);
    const auto result = AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, schedule.warmupDurationSec, schedule.separationSec, schedule.chirpDurationSec,
        schedule.maxPathLatencySec, microphone->inputHardwareLatencyMs);
    // The capture's own account of the run, to read beside a miss.
    const std::string captureAccount = "the capture put in "
        + std::to_string(capture.insertedStretches - captureBefore.insertedStretches)
        + " stretches of silence and threw away "
        + std::to_string(capture.droppedStretches - captureBefore.droppedStretches);
    ASSERT_TRUE(result.ok()) << result.error().message << "; " << captureAccount;
    EXPECT_NEAR(result->delayMs, -25.0f, 0.4f) << captureAccount;
    // The arrivals count from the probe's start, less the microphone's reported latency, which can
    // exceed that; never below 0.
    EXPECT_GE(result->leftArrivalMs, 0);
    EXPECT_GE(result->rightArrivalMs, result->leftArrivalMs);
    std::cout << "figure calibration_delay_error " << std::abs(result->delayMs + 25.0f) << " ms\n"
              << "figure calibration_round_trip " << result->leftArrivalMs << " ms\n";
}

} // namespace
} // namespace tandrel::testing
