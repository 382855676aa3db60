#include "calibration/CoreAudioMicRecorder.h"
#include "platform/audio/SimulatedRoom.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

struct LiveMicrophone {
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    AudioObjectID mic = kAudioObjectUnknown;

    LiveMicrophone()
    {
        SimulatedDevice config = simulated_device::microphone("Mic", "Mic", audio_transport::kBuiltIn, 48000, 2);
        config.bufferFrameSize = 64;
        mic = hw->addDevice(config);
        hw->setInputSignal(mic, [](std::uint64_t frame, double) { return StereoSample { float(frame % 7), 0 }; });
    }

    std::shared_ptr<CoreAudioMicRecorder> recorder()
    {
        return CoreAudioMicRecorder::create(
            hw, PhysicalMicrophoneDevice { mic, "Mic", "Mic", 48000, audio_transport::kBuiltIn, true, 0 });
    }
};

// The emission thread marks while the IO queue appends: the mark is a count of whole buffers
// already appended, and the first one stays.
TEST(CoreAudioMicRecorderThreads, MarksRaceWithBuffers)
{
    LiveMicrophone live;
    auto recorder = live.recorder();
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(recorder->start().ok());
        ASSERT_TRUE(live.hw->waitForCycles(live.mic, 3, 5s));
        std::atomic<bool> go { false };
        std::thread marker([&] {
            while (!go.load()) { }
            for (int i = 0; i < 200; ++i)
                recorder->markScheduleEmissionStart();
        });
        go = true;
        const bool ran = live.hw->waitForCycles(live.mic, 3, 5s);
        marker.join(); // before any assertion returns: a joinable thread would abort the program
        ASSERT_TRUE(ran);
        const auto recording = recorder->stop();
        EXPECT_GT(recording.scheduleStartSample, 0);
        EXPECT_EQ(recording.scheduleStartSample % 64, 0);
        EXPECT_LE(std::size_t(recording.scheduleStartSample), recording.samples.size());
        EXPECT_EQ(recording.samples.size() % 64, 0u);
    }
    EXPECT_EQ(live.hw->liveIOProcCount(), 0u);
}

// Dropping the last reference while buffers arrive: whether the destructor runs here or on the IO
// queue (when the IO block held the last reference), the IO proc goes and nothing waits forever.
TEST(CoreAudioMicRecorderThreads, ReleasedWhileRecording)
{
    LiveMicrophone live;
    for (int round = 0; round < 20; ++round) {
        auto recorder = live.recorder();
        ASSERT_TRUE(recorder->start().ok());
        ASSERT_TRUE(live.hw->waitForCycles(live.mic, 1, 5s));
        recorder.reset();
    }
    // The last release may be under way on the IO queue, after its IO block let go.
    EXPECT_TRUE(testing::eventually([&] { return live.hw->liveIOProcCount() == 0; }))
        << live.hw->liveIOProcCount() << " IO proc(s) left";
}

// A live room on real-time clocks: the speaker's device thread feeds the room, the test pushes
// samples, the microphone's thread renders from both, and the recorder appends on its queue.
TEST(CoreAudioMicRecorderThreads, LiveRoomOnRealTimeClocks)
{
    auto hw = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    SimulatedRoom::Description description;
    description.speakers = { { true, 5, 1.0f, {} }, { true, 5, 1.0f, {} } };
    description.microphone.bufferFrames = 128;
    auto room = SimulatedRoom::create(hw, description);
    SimulatedDevice config = simulated_device::output("Speaker", "Speaker", audio_transport::kUSB);
    config.bufferFrameSize = 128;
    const AudioObjectID speaker = hw->addDevice(config);
    room->attachSpeaker(0, speaker, 0);
    auto stream = hw->createOutputStream().value();
    ASSERT_EQ(stream->setDevice(speaker), kAudioStatusOK);
    ASSERT_EQ(stream->setSource(StreamFormat::interleavedFloat(44100, 2),
                  [](std::uint32_t frames, AudioBufferList output) {
                      auto* out = static_cast<float*>(output[0].data);
                      for (std::uint32_t i = 0; i < 2 * frames; ++i)
                          out[i] = 0.25f;
                      return kAudioStatusOK;
                  }),
        kAudioStatusOK);

    auto recorder = CoreAudioMicRecorder::create(hw,
        PhysicalMicrophoneDevice { room->microphoneDevice(), "Room", "Room", 48000, audio_transport::kBuiltIn, true, 0 });
    ASSERT_TRUE(recorder->start().ok());
    ASSERT_TRUE(stream->start().ok());
    const std::vector<float> burst(441, 0.1f);
    for (int i = 0; i < 20; ++i) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        room->play(1, burst, 44100, std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        ASSERT_TRUE(hw->waitForCycles(room->microphoneDevice(), 1, 5s));
    }
    stream->stop();
    const auto samples = recorder->stop().samples;
    EXPECT_GE(samples.size(), 20u * 128);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.2f);
    EXPECT_EQ(hw->liveIOProcCount(), 0u);
}

} // namespace
} // namespace tandrel
