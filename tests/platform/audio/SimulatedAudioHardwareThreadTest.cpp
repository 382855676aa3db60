#include "platform/audio/SimulatedAudioHardware.h"

#include "platform/dispatch/SerialQueue.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tandrel {
namespace {

using namespace audio_property;
using testing::Watched;

class RealTimeHardwareTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedAudioHardware> hw
        = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    std::shared_ptr<SerialQueue> ioQueue = SerialQueue::create("com.quillmarsh.Tandrel.Test.IO");

    AudioObjectID addMicrophone(std::uint32_t bufferFrames)
    {
        auto config = simulated_device::microphone("mic", "Mic", audio_transport::kUSB);
        config.bufferFrameSize = bufferFrames;
        return hw->addDevice(config);
    }
};

TEST_F(RealTimeHardwareTest, DeviceClockCallsIOProcsCycleAfterCycle)
{
    const AudioObjectID mic = addMicrophone(256);
    Watched<std::vector<double>> sampleTimes;
    const IOProcID proc = hw->createIOProc(mic, ioQueue, [&](ConstAudioBufferList input, const AudioTimeStamp& time) {
                                EXPECT_EQ(input.size(), 1u);
                                sampleTimes.update([&](auto& times) { times.push_back(time.sampleTime); });
                            }).value();
    ASSERT_EQ(hw->startDevice(mic, proc), kAudioStatusOK);
    ASSERT_TRUE(sampleTimes.waitFor([](const auto& times) { return times.size() >= 5; }));
    hw->stopDevice(mic, proc);
    hw->destroyIOProc(mic, proc);
    ioQueue->sync([] {}); // stop does not wait: a late call must not outlive sampleTimes

    const auto times = sampleTimes.get();
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 256.0);
}

// After stopDevice() returns and the queue has drained, a stopped IO proc is never called again,
// while its neighbour on the same device keeps running; destroying it races nothing.
TEST_F(RealTimeHardwareTest, StopAndDestroyRaceDelivery)
{
    const AudioObjectID mic = addMicrophone(16);
    Watched<int> neighbourCalls;
    const IOProcID neighbour = hw->createIOProc(mic, ioQueue, [&](ConstAudioBufferList, const AudioTimeStamp&) {
                                     neighbourCalls.update([](int& n) { ++n; });
                                 }).value();
    hw->startDevice(mic, neighbour);

    for (int round = 0; round < 50; ++round) {
        Watched<int> calls;
        float lastSample = 1;
        const IOProcID proc = hw->createIOProc(mic, ioQueue, [&](ConstAudioBufferList input, const AudioTimeStamp&) {
                                    // Reads the buffer, as a capture would, while stop and destroy race it.
                                    calls.update([&](int& n) {
                                        lastSample = static_cast<const float*>(input[0].data)[0];
                                        ++n;
                                    });
                                }).value();
        hw->startDevice(mic, proc);
        ASSERT_TRUE(calls.waitFor([](int n) { return n >= 1; }));
        hw->stopDevice(mic, proc);
        hw->destroyIOProc(mic, proc);
        ioQueue->sync([] {}); // a call that had begun has now finished
        const int settled = calls.get();
        const int target = neighbourCalls.get() + 3;
        ASSERT_TRUE(neighbourCalls.waitFor([&](int n) { return n >= target; }));
        EXPECT_EQ(calls.get(), settled) << "round " << round;
        EXPECT_EQ(lastSample, 0.0f); // the microphone has no signal: silence
    }
    hw->stopDevice(mic, neighbour);
    hw->destroyIOProc(mic, neighbour);
    ioQueue->sync([] {}); // stop does not wait: a late call must not outlive neighbourCalls
    EXPECT_EQ(hw->liveIOProcCount(), 0u);
}

TEST_F(RealTimeHardwareTest, ListenersComeAndGoWhilePropertiesChange)
{
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    const PropertyAddress source { kDataSource, AudioScope::output };
    auto listenerQueue = SerialQueue::create("com.quillmarsh.Tandrel.Test.Listeners");
    std::atomic<bool> done { false };
    std::atomic<int> heard { 0 };

    std::thread changer([&] {
        for (int i = 0; !done.load(); ++i)
            hw->changeProperty(speaker, source,
                PropertyValue { i % 2 ? audio_data_source::kHeadphones : audio_data_source::kInternalSpeaker });
    });
    for (int i = 0; i < 500; ++i) {
        auto token = hw->addPropertyListener(speaker, source, listenerQueue, [&](auto) { ++heard; });
        ASSERT_TRUE(token.ok());
        EXPECT_EQ(hw->removePropertyListener(token.value()), kAudioStatusOK);
    }
    done = true;
    changer.join();
    listenerQueue->sync([] {});
    EXPECT_EQ(hw->listenerCount(), 0u);
}

// Once stop() has returned, the render callback never runs again, even though stop() raced it.
TEST_F(RealTimeHardwareTest, OutputStreamStopRacesRender)
{
    auto config = simulated_device::builtInSpeaker();
    config.bufferFrameSize = 16;
    const AudioObjectID speaker = hw->addDevice(config);
    auto stream = hw->createOutputStream().value();
    std::atomic<bool> stopped { false };
    std::atomic<int> lateRenders { 0 };
    Watched<int> renders;
    ASSERT_EQ(stream->setDevice(speaker), kAudioStatusOK);
    ASSERT_EQ(stream->setSource(*StreamFormat::standardFloat(44100, 2),
                  [&](std::uint32_t, AudioBufferList) {
                      if (stopped.load())
                          ++lateRenders;
                      renders.update([](int& n) { ++n; });
                      return kAudioStatusOK;
                  }),
        kAudioStatusOK);
    for (int round = 0; round < 50; ++round) {
        stopped = false;
        const int before = renders.get();
        ASSERT_TRUE(stream->start().ok());
        ASSERT_TRUE(renders.waitFor([&](int n) { return n > before; }));
        stream->stop();
        stopped = true;
    }
    EXPECT_EQ(lateRenders.load(), 0);
}

// The last owner of the hardware may let go inside an IO proc, on the proc's queue, while the
// device's thread waits for that call to return (a recorder released by its own IO block): the
// hardware goes without waiting for the device's thread, which ends once the call has returned.
TEST(RealTimeHardwareRelease, TheLastOwnerMayLetGoInsideAnIOProc)
{
    auto queue = SerialQueue::create("com.quillmarsh.Tandrel.Test.IO");
    auto hw = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    auto config = simulated_device::microphone("mic", "Mic", audio_transport::kUSB);
    config.bufferFrameSize = 64;
    const AudioObjectID mic = hw->addDevice(config);
    auto owner = std::make_shared<std::shared_ptr<SimulatedAudioHardware>>(hw);
    auto released = std::make_shared<Watched<bool>>(false);
    const IOProcID proc = hw->createIOProc(mic, queue, [owner, released](ConstAudioBufferList, const AudioTimeStamp&) {
                                if (!*owner)
                                    return;
                                owner->reset();
                                released->update([](bool& done) { done = true; });
                            }).value();
    ASSERT_EQ(hw->startDevice(mic, proc), kAudioStatusOK);
    hw.reset();
    const bool done = released->waitFor([](bool value) { return value; }, std::chrono::seconds(10));
    EXPECT_TRUE(done) << "the hardware's destructor waits for the device's thread, which waits for it";
    if (!done)
        new std::shared_ptr<SerialQueue>(queue); // its thread is stuck: left alone rather than joined
}

} // namespace
} // namespace tandrel
