/*
 * Runs the recorder against simulated microphones through its whole life: start, IO cycles,
 * schedule mark, stop, restart, failure and release. A test adds a microphone with a chosen format
 * and signal, makes a recorder for it and runs cycles by hand, so sample counts are exact. The IO
 * proc counts of the simulated hardware show whether the recorder cleaned up after itself. One
 * test also passes its recording on to the stereo analysis.
 */
#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel {
namespace {

// A recorder on one simulated microphone whose input format and signal a test chooses; cycles
// run by hand.
class RecorderTest : public ::testing::Test {
protected:
    AudioObjectID addMicrophone(std::optional<StreamFormat> format, SignalGenerator signal = nullptr)
    {
        SimulatedDevice config = simulated_device::microphone("USBMic", "USB Mic", audio_transport::kUSB);
        config.input = format;
        // Each cycle delivers this many frames, so the sample counts and mark positions in these
        // tests are multiples of 256.
        config.bufferFrameSize = 256;
        const AudioObjectID id = hw->addDevice(config);
        if (signal)
            hw->setInputSignal(id, std::move(signal));
        return id;
    }

    // The rate is only what the device description claims; the recording reports the rate of the
    // stream format instead, as the 44.1 kHz test below shows.
    std::shared_ptr<CoreAudioMicRecorder> recorderFor(AudioObjectID device, double rate = 48000)
    {
        return CoreAudioMicRecorder::create(hw, PhysicalMicrophoneDevice { device, "USBMic", "USB Mic", rate,
                                                    audio_transport::kUSB, false, 0 });
    }

    static SignalGenerator constant(float left, float right)
    {
        return [left, right](std::uint64_t, double) { return StereoSample { left, right }; };
    }

    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
};

TEST_F(RecorderTest, ConvertsEachFormatToMono)
{
    struct Case {
        const char* name;
        StreamFormat format;
        float expected;
    };
    // With left 0.5 and right -0.1 the stereo cases expect the mean, 0.2. The mono case expects
    // 0.5, as a one-channel microphone here carries just the left value.
    const Case cases[] = {
        { "interleaved stereo float", StreamFormat::interleavedFloat(48000, 2), 0.2f },
        { "planar stereo float", *StreamFormat::standardFloat(48000, 2), 0.2f },
        { "mono float", StreamFormat::interleavedFloat(48000, 1), 0.5f },
        { "stereo int16", StreamFormat::interleavedSignedInteger(48000, 2, 16), 0.2f },
        { "stereo int32", StreamFormat::interleavedSignedInteger(48000, 2, 32), 0.2f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioObjectID mic = addMicrophone(c.format, constant(0.5f, -0.1f));
        auto recorder = recorderFor(mic);
        ASSERT_TRUE(recorder->start().ok());
        hw->runCycles(mic, 3);
        const auto recording = recorder->stop();
        ASSERT_EQ(recording.samples.size(), 3u * 256);
        // The tolerance leaves room for 16-bit rounding, whose step is about 0.00003. The fatal
        // check stops at the first wrong sample instead of reporting all 768.
        for (float sample : recording.samples)
            ASSERT_NEAR(sample, c.expected, 1e-4f);
        EXPECT_EQ(recording.sampleRate, 48000);
        // All cases share one simulated hardware, so an IO proc left by one would also show in the
        // counts of the next.
        EXPECT_EQ(hw->liveIOProcCount(), 0u);
    }
}

TEST_F(RecorderTest, UnconvertedFormatsRecordNothing)
{
    // The recorder has no conversion for 24-bit integers. Starting still succeeds and the rate is
    // still reported; only the samples stay absent.
    const AudioObjectID mic = addMicrophone(StreamFormat::interleavedSignedInteger(44100, 2, 24), constant(0.5f, 0.5f));
    auto recorder = recorderFor(mic);
    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 4);
    const auto recording = recorder->stop();
    EXPECT_TRUE(recording.samples.empty());
    EXPECT_EQ(recording.sampleRate, 44100);
    // An empty recording must come back from the analysis as an error, not as a delay of zero.
    const auto analysis = AcousticSyncCalibrator::analyzeRecording(
        recording.samples, recording.sampleRate, recording.scheduleStartSample, 0.2, 0.55, 0.15, 0.72, 0);
    ASSERT_FALSE(analysis.ok());
    EXPECT_EQ(analysis.error().code, -1);
}

TEST_F(RecorderTest, MarksRestartsAndStops)
{
    const AudioObjectID mic = addMicrophone(StreamFormat::interleavedFloat(48000, 1), constant(0.25f, 0.25f));
    auto recorder = recorderFor(mic);
    EXPECT_EQ(recorder->stop().samples.size(), 0u); // stop before any start
    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 2);
    EXPECT_EQ(recorder->stop().scheduleStartSample, 0); // never marked
    EXPECT_EQ(recorder->stop().samples.size(), 512u); // stopping again keeps the recording

    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 1);
    recorder->markScheduleEmissionStart();
    hw->runCycles(mic, 2);
    recorder->markScheduleEmissionStart(); // only the first mark counts
    // Starting again while recording begins afresh: no samples, no mark.
    ASSERT_TRUE(recorder->start().ok());
    // The restart has to replace the earlier IO proc: with two alive, each cycle would be appended
    // twice.
    EXPECT_EQ(hw->liveIOProcCount(), 1u);
    hw->runCycles(mic, 1);
    recorder->markScheduleEmissionStart();
    hw->runCycles(mic, 1);
    const auto recording = recorder->stop();
    EXPECT_EQ(recording.samples.size(), 512u);
    // The mark is the number of samples already appended when it was set, here one cycle. The
    // total of 512 above leaves out the three cycles recorded before the restart.
    EXPECT_EQ(recording.scheduleStartSample, 256);
    // After stop nothing more is appended.
    hw->runCycles(mic, 1);
    EXPECT_EQ(recorder->stop().samples.size(), 512u);

    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 1);
    recorder->markScheduleEmissionStart();
    hw->runCycles(mic, 2);
    recorder->markScheduleEmissionStart();
    // The marks fell at 256 and 768 samples, and the earlier one stands.
    EXPECT_EQ(recorder->stop().scheduleStartSample, 256);
}

TEST_F(RecorderTest, NotFiniteSamplesCountAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Odd frames carry NaN on the left channel only, so the two channels of one frame can be told
    // apart in the result.
    const AudioObjectID mic = addMicrophone(StreamFormat::interleavedFloat(48000, 2),
        [nan](std::uint64_t frame, double) { return StereoSample { frame % 2 ? nan : 0.4f, 0.4f }; });
    auto recorder = recorderFor(mic);
    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 1);
    const auto recording = recorder->stop();
    ASSERT_EQ(recording.samples.size(), 256u);
    EXPECT_FLOAT_EQ(recording.samples[0], 0.4f);
    // Only the bad channel is silenced, not the whole frame: (0 + 0.4) / 2 = 0.2.
    EXPECT_FLOAT_EQ(recording.samples[1], 0.2f);
}

TEST_F(RecorderTest, StartFailuresNameTheMicrophoneAndTheStatus)
{
    // The fatal check leaves just this lambda, which keeps error() from being read on a success;
    // the test itself goes on. The IO proc count matters most when startDevice fails, because by
    // then an IO proc has been created and must be removed again.
    auto expectFailure = [&](const Status& status, int code, const std::string& message) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().domain, kAudioStatusErrorDomain);
        EXPECT_EQ(status.error().code, code);
        EXPECT_EQ(status.error().message, message);
        EXPECT_EQ(hw->liveIOProcCount(), 0u);
    };
    StreamFormat noChannels = StreamFormat::interleavedFloat(48000, 1);
    // This format can be read but has no channels to mix. The read itself succeeded, so the
    // message carries code 0.
    noChannels.channelsPerFrame = 0;
    expectFailure(recorderFor(addMicrophone(noChannels))->start(), 0,
        "Microphone \"USB Mic\" audio format unreadable (code 0).");
    // An output-only device has no input format to read.
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    expectFailure(recorderFor(speaker)->start(), kAudioStatusUnknownProperty,
        "Microphone \"USB Mic\" audio format unreadable (code " + std::to_string(kAudioStatusUnknownProperty) + ").");

    const AudioObjectID mic = addMicrophone(StreamFormat::interleavedFloat(48000, 1));
    hw->failNext(SimulatedOperation::createIOProc, kAudioStatusBadDevice);
    expectFailure(recorderFor(mic)->start(), kAudioStatusBadDevice,
        "Unable to open microphone \"USB Mic\" (code " + std::to_string(kAudioStatusBadDevice) + ").");
    // failNext spoils one call only, which is why the second start() on the same recorder further
    // down can succeed.
    hw->failNext(SimulatedOperation::startDevice, kAudioStatusNotRunning);
    auto recorder = recorderFor(mic);
    expectFailure(recorder->start(), kAudioStatusNotRunning,
        "Unable to start listening on \"USB Mic\" (code " + std::to_string(kAudioStatusNotRunning) + ").");
    // A failed start leaves the recorder idle and able to start again.
    ASSERT_TRUE(recorder->start().ok());
    EXPECT_EQ(hw->runningIOProcCount(), 1u);
}

TEST_F(RecorderTest, AVanishedMicrophoneKeepsWhatWasRecorded)
{
    const AudioObjectID mic = addMicrophone(StreamFormat::interleavedFloat(48000, 1), constant(0.1f, 0.1f));
    auto recorder = recorderFor(mic);
    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 2);
    // The device goes while its IO proc is still registered, so stop() has to cope with a device
    // that no longer exists and still return both cycles.
    hw->removeDevice(mic);
    EXPECT_EQ(recorder->stop().samples.size(), 512u);
}

TEST_F(RecorderTest, ReleasingARecordingRecorderRemovesItsIOProc)
{
    const AudioObjectID mic = addMicrophone(StreamFormat::interleavedFloat(48000, 1), constant(0.1f, 0.1f));
    auto recorder = recorderFor(mic);
    ASSERT_TRUE(recorder->start().ok());
    hw->runCycles(mic, 1);
    // Dropping the last reference without stop() must do the clean-up. This works only as long as
    // the registered IO block does not itself keep the recorder alive.
    recorder.reset();
    EXPECT_EQ(hw->liveIOProcCount(), 0u);
    hw->runCycles(mic, 1); // nothing left to call
}

} // namespace
} // namespace tandrel
