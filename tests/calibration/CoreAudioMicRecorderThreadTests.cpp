#include "calibration/CoreAudioMicRecorder.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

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
        ASSERT_TRUE(live.hw->waitForCycles(live.mic, 3, 5s));
        marker.join();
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
    EXPECT_EQ(live.hw->liveIOProcCount(), 0u);
}

} // namespace
} // namespace tandrel
