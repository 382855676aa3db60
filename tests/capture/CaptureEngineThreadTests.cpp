#include "tests/capture/CaptureEngineFixture.h"

#include "platform/dispatch/DispatchSemaphore.h"

#include <condition_variable>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using testing::stereoTestSignal;

// Collects quanta on the emission queue; other threads wait for a number of frames.
class QuantumSink {
public:
    void add(std::span<const float> quantum)
    {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), quantum.begin(), quantum.end());
        cv_.notify_all();
    }
    std::size_t frames() const
    {
        std::lock_guard lock(mutex_);
        return samples_.size() / 2;
    }
    bool waitForFrames(std::size_t frames, std::chrono::milliseconds limit = 10s) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return samples_.size() / 2 >= frames; });
    }
    std::vector<float> samples() const
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<float> samples_;
};

// Hot swaps while the device runs: the old tap's audio is used until the new one's is, so the
// stream has no gap and no silence; a swap may at most repeat one device buffer.
TEST(CaptureEngineThreadTest, HotSwapsLeaveNoGapInTheAudio)
{
    ManualMainLoop loop;
    auto sim = SimulatedAudioHardware::create();
    const auto speaker = sim->addDevice(simulated_device::builtInSpeaker());
    const auto player = sim->addProcess({ 5001, "org.example.player", stereoTestSignal(440), true });
    const auto other = sim->addProcess({ 5002, "org.example.other", stereoTestSignal(700), true });
    // A frozen engine clock: the watchdog never fills, so any missing audio would show.
    auto clock = std::make_shared<testing::ManualCaptureClock>();
    auto engine = AudioCaptureEngine::create({ sim, clock, nullptr, 0 });
    // Shared with the handler: the emission queue may still run it while the test ends.
    auto shared = std::make_shared<QuantumSink>();
    QuantumSink& sink = *shared;
    engine->setOnStereoQuantumCaptured([shared](std::span<const float> q) { shared->add(q); });
    engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player });
    ASSERT_TRUE(engine->startCapture().ok());

    std::atomic<bool> stop { false };
    std::atomic<std::size_t> cycles { 0 };
    std::thread device([&] {
        while (!stop.load()) {
            sim->runCycles(speaker, 1);
            const auto done = ++cycles;
            // Keep within the ring: never more than about a second ahead of the emission.
            sink.waitForFrames(done * 470 > 44100 ? done * 470 - 44100 : 0);
        }
    });
    constexpr int kSwaps = 12;
    for (int i = 0; i < kSwaps; ++i) {
        const std::size_t before = cycles.load();
        while (cycles.load() < before + 20)
            std::this_thread::yield();
        engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps,
            i % 2 == 0 ? std::vector<AudioObjectID> { player, other } : std::vector<AudioObjectID> { player });
    }
    const std::size_t settle = cycles.load();
    while (cycles.load() < settle + 20)
        std::this_thread::yield();
    stop = true;
    device.join();

    const double produced = double(cycles.load()) * 512 * 44100 / 48000;
    ASSERT_TRUE(sink.waitForFrames(std::size_t(produced) - 352 - 2 * kSwaps));
    const auto samples = sink.samples();
    const double emitted = double(samples.size() / 2);
    EXPECT_GE(emitted, produced - 352 - 2 * kSwaps);
    EXPECT_LE(emitted, produced + kSwaps * 472);
    // The player's left channel never rests on zero: a run of zeros would be inserted silence.
    for (std::size_t i = 1; i < samples.size() / 2; ++i)
        ASSERT_FALSE(samples[2 * i] == 0.0f && samples[2 * (i - 1)] == 0.0f) << "silence at frame " << i;

    engine->stopCapture();
    clock->close();
    EXPECT_EQ(sim->liveTapCount(), 0u);
    EXPECT_EQ(sim->liveAggregateCount(), 0u);
    EXPECT_EQ(sim->liveIOProcCount(), 0u);
}

// Two starts at once must not both build: one tap, one aggregate, one running IO proc.
TEST(CaptureEngineThreadTest, ConcurrentStartsBuildOnce)
{
    ManualMainLoop loop;
    auto sim = SimulatedAudioHardware::create();
    sim->addDevice(simulated_device::builtInSpeaker());
    auto engine = AudioCaptureEngine::create({ sim, nullptr, nullptr, 0 });
    for (int round = 0; round < 25; ++round) {
        std::atomic<int> ready { 0 };
        auto start = [&] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            EXPECT_TRUE(engine->startCapture().ok());
        };
        std::thread a(start);
        std::thread b(start);
        a.join();
        b.join();
        ASSERT_EQ(sim->liveTapCount(), 1u) << round;
        ASSERT_EQ(sim->liveAggregateCount(), 1u) << round;
        ASSERT_EQ(sim->runningIOProcCount(), 1u) << round;
        engine->stopCapture();
    }
    EXPECT_EQ(sim->liveTapCount(), 0u);
}

// The device runs at 48 kHz on its own clock while the main thread flips routing, mute,
// isolation, the quantum clock and the test signal, another thread starts and stops, and the
// engine finally goes away with work still queued. Nothing may leak or race.
TEST(CaptureEngineThreadTest, StressWhileTheDeviceRuns)
{
    ManualMainLoop loop;
    auto sim = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    sim->addDevice(simulated_device::builtInSpeaker());
    const auto own
        = sim->addProcess({ static_cast<std::int32_t>(::getpid()), "com.quillmarsh.Tandrel", nullptr, false });
    const auto player = sim->addProcess({ 5001, "org.example.player", stereoTestSignal(440), true });
    const auto other = sim->addProcess({ 5002, "org.example.other", stereoTestSignal(900), true });
    auto engine = AudioCaptureEngine::create({ sim, nullptr, nullptr, 0 });
    std::atomic<std::size_t> quanta { 0 };
    engine->setOnStereoQuantumCaptured([&](std::span<const float> q) {
        EXPECT_EQ(q.size(), 704u);
        ++quanta;
    });
    auto reconfigured = std::make_shared<std::atomic<int>>(0);
    engine->setOnTapReconfiguredOrAudioResumed([reconfigured] { ++*reconfigured; });
    ASSERT_TRUE(engine->startCapture().ok());

    std::atomic<bool> stop { false };
    std::thread starter([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 3 == 2)
                engine->stopCapture();
            else
                (void)engine->startCapture();
            std::this_thread::sleep_for(15ms);
        }
    });
    const std::vector<AudioObjectID> routings[] = { { player }, { player, other }, { own, 999 }, {} };
    const TestSignalMode modes[] = { TestSignalMode::systemAudio, TestSignalMode::alternatingStereo,
        TestSignalMode::systemAudio, TestSignalMode::stereoChord };
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        switch (i % 6) {
        case 0:
            engine->applyRoutingConfiguration(
                i % 12 == 0 ? AudioRoutingMode::allSystemAudio : AudioRoutingMode::selectedApps, routings[(i / 6) % 4]);
            break;
        case 1:
            engine->setMuteLocalSpeakersWhenStreaming(i % 4 == 1);
            break;
        case 2:
            engine->setCalibrationIsolationActive(i % 4 == 2);
            break;
        case 3:
            engine->setHighPrecisionGeneratorActive(i % 4 == 3);
            break;
        case 4:
            engine->setTestSignalMode(modes[(i / 6) % 4]);
            break;
        case 5:
            engine->ensureOwnProcessExcludedIfNeeded();
            break;
        }
        loop.runPending();
        std::this_thread::sleep_for(2ms);
    }
    stop = true;
    starter.join();

    // Quanta keep flowing once capture runs undisturbed.
    ASSERT_TRUE(engine->startCapture().ok());
    engine->setCalibrationIsolationActive(false);
    const auto before = quanta.load();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (quanta.load() < before + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(quanta.load(), before + 20);

    // A slow consumer lets blocks pile up on the emission queue; the engine goes regardless.
    engine->setOnStereoQuantumCaptured([](std::span<const float>) { std::this_thread::sleep_for(3ms); });
    engine->setHighPrecisionGeneratorActive(true);
    std::this_thread::sleep_for(50ms);
    engine.reset();
    loop.runPending();

    // The block under way holds the engine until it returns; then everything is released.
    EXPECT_TRUE(testing::eventually([&] {
        return sim->liveTapCount() == 0 && sim->liveAggregateCount() == 0 && sim->liveIOProcCount() == 0
            && sim->runningIOProcCount() == 0;
    }));
    EXPECT_EQ(sim->listenerCount(), 0u);
}

} // namespace
} // namespace tandrel
