#include "coordinator/EngineComponents.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "platform/process/ScriptedProcessTable.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <atomic>
#include <thread>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

using LifecycleTest = CoordinatorFixture;

// Quanta and resumes keep coming from another thread, as the capture's threads send them, while
// coordinators are made, run a little and go: nothing may reach a coordinator that is gone.
TEST_F(LifecycleTest, CoordinatorsComeAndGoWhileAudioFlows)
{
    std::atomic<bool> running {true};
    std::thread audio([&] {
        std::vector<float> samples(704, 0.1f);
        while (running) {
            capture_->emitQuantum(samples);
            capture_->reportTapResync();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        create();
        transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, 0, 0, [](auto) {});
        loop_.runUntil([&] { return transmitter_->quantaSent.load() > round; }, 5s);
        loop_.advance(1s);
        coordinator_.reset();
        loop_.runPending();
    }
    running = false;
    audio.join();
    EXPECT_GE(transmitter_->quantaSent.load(), 20);
}

// The landed discovery, process monitor, capture engine and transmitter over the simulator:
// made, started and stopped by the coordinator, with their own threads running.
TEST_F(LifecycleTest, TheLandedComponentsAreStartedAndStoppedForReal)
{
    auto hardware = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    hardware->addDevice(simulated_device::microphone("BuiltInMic", "Built-in Microphone", audio_transport::kBuiltIn));
    EnginePlatform platform{hardware, std::make_shared<SimulatedWorkspace>(), std::make_shared<ScriptedProcessTable>(),
        std::make_shared<ScriptedDNSServiceDiscovery>(), std::make_shared<InMemoryUserDefaults>()};
    for (int round = 0; round < 3; ++round) {
        auto env = environment();
        installEngineComponents(env, platform);
        ASSERT_TRUE(env.microphones);
        EXPECT_EQ(env.microphones->resolvePreferredPhysicalMicrophone({}).value().name, "Built-in Microphone");
        auto coordinator = StereoCoordinator::create(std::move(env));
        loop_.runUntil([] { return false; }, 100ms);
        loop_.advance(2s);
        coordinator.reset();
        loop_.runUntil([] { return false; }, 50ms);
    }
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

} // namespace
} // namespace tandrel::testing
