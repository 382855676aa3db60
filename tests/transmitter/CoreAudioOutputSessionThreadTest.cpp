#include "transmitter/CoreAudioOutputSession.h"

#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tandrel {
namespace {

using namespace audio_property;
using Session = CoreAudioOutputSession;

class QuietSink : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

// Sessions on a device whose render thread runs for real: short cycles, so that the render
// routine meets every other entry point many times.
class SessionThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedAudioHardware> hw
        = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    AudioObjectID device = hw->addDevice([] {
        auto config = simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB);
        config.sampleRate = 44100;
        config.bufferFrameSize = 64;
        return config;
    }());
    testing::Watched<std::vector<std::string>> reports;

    std::shared_ptr<Session> connected()
    {
        auto session = Session::create(hw, "LEFT", CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw).at(0));
        session->setOnSessionInterrupted([this](std::shared_ptr<Session>, std::string reason) {
            reports.update([&](auto& list) { list.push_back(std::move(reason)); });
        });
        EXPECT_TRUE(session->connectAndStart(-6, false).ok());
        return session;
    }

    // Waits until the device has run `cycles` render cycles. A liveness limit, not a pace: the
    // device runs one cycle a wake-up, and beside the test's own spinning threads on a busy machine
    // 300 of them once took over 11 s (0.4 s idle).
    void waitForCycles(std::uint64_t cycles)
    {
        ASSERT_TRUE(hw->waitForCycles(device, cycles, std::chrono::seconds(120)));
    }

    void SetUp() override { DiagnosticLogger::shared().setSink(std::make_shared<QuietSink>()); }
    void TearDown() override
    {
        DiagnosticLogger::shared().setSink(nullptr);
        EXPECT_EQ(hw->listenerCount(), 0u);
        EXPECT_EQ(hw->configurationObserverCount(), 0u);
        EXPECT_EQ(hw->liveOutputStreamCount(), 0u);
    }
};

TEST_F(SessionThreadTest, RenderRacesSendGainChangesDeviceEventsAndDisconnect)
{
    auto session = connected();
    hw->startRecording(device);
    std::atomic<bool> done { false };
    std::vector<std::int16_t> quantum(352 * 2, 1000);

    std::thread sender([&] {
        while (!done.load())
            session->sendPCM(quantum);
    });
    std::thread volume([&] {
        for (int i = 0; !done.load(); ++i) {
            session->setVolumeDB(i % 2 ? -20.0f : 0.0f);
            session->setPairedWithRemoteAirPlay(i % 3 == 0);
        }
    });
    std::thread events([&] {
        while (!done.load()) {
            hw->postConfigurationChange(device); // the health check restarts the stream
            hw->changeProperty(device, { kDeviceIsAlive }, PropertyValue { std::uint32_t { 1 } });
            session->isConnected();
            hw->waitForCycles(device, 4, std::chrono::seconds(1)); // let it play a little
        }
    });
    waitForCycles(300);
    session->disconnect(); // while everything above still runs
    done = true;
    sender.join();
    volume.join();
    events.join();
    session->hardwareMonitorQueue()->sync([] {});

    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(reports.get().empty());
    EXPECT_FALSE(hw->takeRecording(device).streamAudio.empty()); // it did play meanwhile
}

TEST_F(SessionThreadTest, UnplugWhileSendingReportsExactlyOnce)
{
    auto session = connected();
    std::atomic<bool> done { false };
    std::vector<std::int16_t> quantum(352 * 2, -1000);
    std::thread sender([&] {
        while (!done.load())
            session->sendPCM(quantum);
    });
    waitForCycles(50);
    hw->removeDevice(device);
    ASSERT_TRUE(reports.waitFor([](const auto& r) { return !r.empty(); }));
    done = true;
    sender.join();
    session->hardwareMonitorQueue()->sync([] {});
    EXPECT_EQ(reports.get(), std::vector<std::string> { "Device \"USB DAC\" disconnected" });
    session.reset();
}

TEST_F(SessionThreadTest, DisconnectRacingHealthChecksReportsNothingAndLeavesNothing)
{
    for (int round = 0; round < 30; ++round) {
        auto session = connected();
        std::thread events([&] {
            for (int i = 0; i < 20; ++i)
                hw->postConfigurationChange(device);
        });
        session->disconnect();
        events.join();
        session->hardwareMonitorQueue()->sync([] {});
        EXPECT_EQ(hw->listenerCount(), 0u) << round;
    }
    EXPECT_TRUE(reports.get().empty());
}

} // namespace
} // namespace tandrel
