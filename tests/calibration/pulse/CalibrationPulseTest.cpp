#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "platform/audio/PulseOutputStream.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"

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
    // (which pactl's shell hands on quoted).
    bool loadSinkAndMicrophone(const std::string& sink, const std::string& microphone, const std::string& properties)
    {
        return load("module-null-sink sink_name=" + sink + " rate=48000 channels=2 norewinds=1 \"sink_properties='"
                   + properties + "'\"")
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

// The recorder records a microphone (the remapped monitor of a sink) while an output stream of
// ours plays a probe on that sink whose right chirp is 25 ms late.
TEST_F(CalibrationPulseTest, RecordsAProbeAndFindsTheDelay)
{
    ASSERT_TRUE(loadSinkAndMicrophone("calib_room", "calib_room_mic", "device.bus=usb device.description=Room"));
    const AudioObjectID sink = deviceWithUID("calib_room");
    ASSERT_NE(sink, kAudioObjectUnknown);
    ASSERT_NE(deviceWithUID("calib_room_mic"), kAudioObjectUnknown);
    const auto microphone = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, {});
    ASSERT_TRUE(microphone.has_value());
    EXPECT_EQ(microphone->uid, "calib_room_mic");

    const CalibrationProbeSchedule schedule(false, 0.5f, CalibrationChannelTarget::stereoPair);
    const std::size_t lateFrames = 1102; // 24.99 ms at 44.1 kHz
    std::vector<float> probe(schedule.interleavedStereo44k1.size() + 2 * lateFrames, 0.0f);
    for (std::size_t f = 0; 2 * f < schedule.interleavedStereo44k1.size(); ++f) {
        probe[2 * f] = schedule.interleavedStereo44k1[2 * f];
        probe[2 * (f + lateFrames) + 1] = schedule.interleavedStereo44k1[2 * f + 1];
    }

    // One measurement, and whether the machine disturbed it: a stream that the server found empty
    // (its writer starved) plays the right chirp late, and a capture that put silence in or threw
    // audio away records it early or late. Those are repeated, as the calibration flow does; an
    // undisturbed one must find the delay.
    struct Measured {
        Result<AcousticSyncCalibrator::StereoAnalysis> analysis;
        std::uint64_t underruns = 0;
        AudioContinuity::Counts capture;
    };
    auto measure = [&]() -> Measured {
        auto recorder = CoreAudioMicRecorder::create(hw, *microphone);
        if (auto started = recorder->start(); !started.ok())
            return { started.error(), 0, {} };
        const AudioContinuity::Counts captureBefore = hw->inputContinuity();
        auto stream = std::dynamic_pointer_cast<PulseOutputStream>(hw->createOutputStream().value());
        EXPECT_EQ(stream->setDevice(sink), kAudioStatusOK);
        Watched<std::size_t> played;
        std::size_t position = 0; // render thread only
        EXPECT_EQ(stream->setSource(StreamFormat::interleavedFloat(44100, 2),
                      [&, weak = std::weak_ptr<CoreAudioMicRecorder>(recorder)](
                          std::uint32_t frames, AudioBufferList output) {
                          if (position == 0)
                              if (auto r = weak.lock())
                                  r->markScheduleEmissionStart();
                          auto* out = static_cast<float*>(output[0].data);
                          for (std::uint32_t f = 0; f < frames; ++f, ++position) {
                              const bool inside = 2 * position + 1 < probe.size();
                              out[2 * f] = inside ? probe[2 * position] : 0.0f;
                              out[2 * f + 1] = inside ? probe[2 * position + 1] : 0.0f;
                          }
                          played.update([&](std::size_t& n) { n = position; });
                          return kAudioStatusOK;
                      }),
            kAudioStatusOK);
        EXPECT_TRUE(stream->start().ok());
        // The server takes the stream's frames at its pace: once the capture duration and half a
        // second more have been handed out, the microphone has heard the whole probe.
        const auto wanted = std::size_t((schedule.totalCaptureDurationSec() + 0.5) * 44100);
        EXPECT_TRUE(played.waitFor([&](std::size_t n) { return n >= wanted; }, 10s));
        stream->stop();
        AudioContinuity::Counts capture = hw->inputContinuity();
        capture.insertedStretches -= captureBefore.insertedStretches;
        capture.droppedStretches -= captureBefore.droppedStretches;
        const auto recording = recorder->stop();
        EXPECT_EQ(recording.sampleRate, 48000);
        return { AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
                     recording.scheduleStartSample, schedule.warmupDurationSec, schedule.separationSec,
                     schedule.chirpDurationSec, schedule.maxPathLatencySec, microphone->inputHardwareLatencyMs),
            stream->underruns(), capture };
    };

    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        const Measured measured = measure();
        const bool disturbed = measured.underruns > 0 || measured.capture.insertedStretches > 0
            || measured.capture.droppedStretches > 0;
        if (disturbed) {
            std::cout << "attempt " << attempt << " disturbed: " << measured.underruns << " underruns, "
                      << measured.capture.insertedStretches << " stretches of silence put in, "
                      << measured.capture.droppedStretches << " thrown away\n";
            ASSERT_LT(attempt, kAttempts) << "the machine disturbed every measurement";
            continue;
        }
        const auto& result = measured.analysis;
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_NEAR(result->delayMs, -25.0f, 0.4f);
        // The arrivals count from when our stream handed the first frame to the server, less the
        // microphone's reported latency, which can exceed that; never below 0.
        EXPECT_GE(result->leftArrivalMs, 0);
        EXPECT_GE(result->rightArrivalMs, result->leftArrivalMs);
        std::cout << "figure calibration_delay_error " << std::abs(result->delayMs + 25.0f) << " ms\n"
                  << "figure calibration_round_trip " << result->leftArrivalMs << " ms\n";
        break;
    }
}

} // namespace
} // namespace tandrel::testing
