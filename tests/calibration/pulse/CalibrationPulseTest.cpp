#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "tests/platform/audio/pulse/WholeClipPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <span>
#include <vector>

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

// The loud stretches of a signal, in ms: where a 2 ms moving RMS of the mean of its channels
// stays at or above half its loudest. They begin and end at the same points of a chirp's fades
// whatever its waveform's phase, so every recording of one probe shows the same stretches, and a
// piece of it lost anywhere from the first chirp's start to the last one's end changes them.
std::vector<std::pair<double, double>> loudStretchesMs(std::span<const float> samples, int channels, double rate)
{
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t window = std::size_t(rate * 0.002);
    auto meanAt = [&](std::size_t frame) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += samples[frame * std::size_t(channels) + std::size_t(c)];
        return sum / channels;
    };
    std::vector<double> rms(frames);
    double squares = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        squares += meanAt(f) * meanAt(f);
        if (f >= window)
            squares -= meanAt(f - window) * meanAt(f - window);
        rms[f] = std::sqrt(std::max(squares, 0.0) / double(window));
    }
    const double half = (frames == 0 ? 0.0 : *std::max_element(rms.begin(), rms.end())) / 2;
    std::vector<std::pair<double, double>> stretches;
    std::optional<std::size_t> from;
    for (std::size_t f = 0; f <= frames; ++f) {
        const bool loud = f < frames && half > 0 && rms[f] >= half;
        if (loud && !from)
            from = f;
        if (!loud && from) {
            // The RMS ripples about the half on a chirp's fades: dips shorter than a lost cycle join.
            if (!stretches.empty() && double(*from) * 1000 / rate - stretches.back().second < 5)
                stretches.back().second = double(f) * 1000 / rate;
            else
                stretches.emplace_back(double(*from) * 1000 / rate, double(f) * 1000 / rate);
            from.reset();
        }
    }
    return stretches;
}

// What a recording keeps of a probe wherever it starts: each loud stretch's length, and from each
// stretch's start to the next one's.
std::vector<double> shapeOf(const std::vector<std::pair<double, double>>& stretches)
{
    std::vector<double> shape;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        shape.push_back(stretches[i].second - stretches[i].first);
        if (i > 0)
            shape.push_back(stretches[i].first - stretches[i - 1].first);
    }
    return shape;
}

bool sameShape(const std::vector<double>& a, const std::vector<double>& b, double toleranceMs)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](double x, double y) { return std::abs(x - y) <= toleranceMs; });
}

std::string describe(const std::vector<double>& shape)
{
    std::ostringstream text;
    text << "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text << (i > 0 ? " " : "") << shape[i];
    text << "] ms";
    return text.str();
}

// The recorder records a microphone (the remapped monitor of a sink) while a probe whose right
// chirp is 25 ms late plays on that sink. The probe is handed to the server whole before it starts,
// so the player cannot starve. But a PipeWire server kept off its cores loses whole cycles of its
// graph on the way to the microphone, which no reader can tell from its stream (a planted 40 ms stop
// of pipewire-pulse: the chirps 21.3 and 42.7 ms closer, one and two cycles, in every reader). So a
// second reader of the same microphone shows what it delivered: the recorder must have recorded
// exactly that, and where it is the probe as played, the analysis must find the 25 ms.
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

    SourceRecording delivered(microphone->uid);
    ASSERT_TRUE(delivered.recorded.waitFor(
        [](const SourceRecording::Recorded& r) { return !r.samples.empty() || !r.error.empty(); }, 20s));
    ASSERT_EQ(delivered.recorded.get().error, "");
    auto recorder = CoreAudioMicRecorder::create(hw, *microphone);
    ASSERT_TRUE(recorder->start().ok());
    const AudioContinuity::Counts captureBefore = hw->inputContinuity();
    WholeClipPlayer player(probe, 44100, 2, "calib_room");
    ASSERT_EQ(player.error(), "");
    const std::size_t deliveredBefore = delivered.recorded.get().samples.size();
    // The probe's start is marked before the server may play its first frame.
    ASSERT_TRUE(player.play([&] { recorder->markScheduleEmissionStart(); }, 10s)) << player.error();
    const AudioContinuity::Counts capture = hw->inputContinuity();
    const auto recording = recorder->stop();
    EXPECT_EQ(recording.sampleRate, 48000);
    const std::size_t probeSamplesAt48k = std::size_t(double(probe.size()) * 48000.0 / 44100.0);
    ASSERT_TRUE(delivered.recorded.waitFor(
        [&](const SourceRecording::Recorded& r) { return r.samples.size() >= deliveredBefore + probeSamplesAt48k; },
        20s));
    const auto played = shapeOf(loudStretchesMs(probe, 2, 44100));
    const auto heard = shapeOf(loudStretchesMs(delivered.recorded.get().samples, 2, 48000));
    const auto recorded = shapeOf(loudStretchesMs(recording.samples, 1, 48000));
    ASSERT_EQ(played.size(), 3u) << describe(played); // two chirps, and from one to the other
    // The capture's own account of the run, to read beside a miss.
    const std::string captureAccount = "the capture put in "
        + std::to_string(capture.insertedStretches - captureBefore.insertedStretches) + " stretches of silence ("
        + std::to_string(capture.insertedFrames - captureBefore.insertedFrames) + " frames) and threw away "
        + std::to_string(capture.droppedStretches - captureBefore.droppedStretches) + " ("
        + std::to_string(capture.droppedFrames - captureBefore.droppedFrames) + " frames)";
    EXPECT_TRUE(sameShape(recorded, heard, 0.1)) << "recorded " << describe(recorded) << " where the microphone delivered "
                                                 << describe(heard) << "; " << captureAccount;
    // A cycle the server loses is 10 ms or more.
    const bool asPlayed = sameShape(heard, played, 1.0);
    const auto result = AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, schedule.warmupDurationSec, schedule.separationSec, schedule.chirpDurationSec,
        schedule.maxPathLatencySec, microphone->inputHardwareLatencyMs);
    ASSERT_TRUE(result.ok()) << result.error().message << "; " << captureAccount;
    if (asPlayed) {
        EXPECT_NEAR(result->delayMs, -25.0f, 0.4f) << captureAccount;
        std::cout << "figure calibration_delay_error " << std::abs(result->delayMs + 25.0f) << " ms\n";
    } else {
        std::cout << "the server changed the probe on its way to the microphone (played " << describe(played)
                  << ", delivered " << describe(heard) << "): the delay found there, " << result->delayMs
                  << " ms, is not judged\n";
    }
    // The arrivals count from the probe's start, less the microphone's reported latency, which can
    // exceed that; never below 0.
    EXPECT_GE(result->leftArrivalMs, 0);
    EXPECT_GE(result->rightArrivalMs, result->leftArrivalMs);
    std::cout << "figure calibration_round_trip " << result->leftArrivalMs << " ms\n"
              << "figure calibration_probe_changed_by_server " << (asPlayed ? 0 : 1) << "\n";
}

} // namespace
} // namespace tandrel::testing
