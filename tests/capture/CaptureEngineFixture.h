#pragma once

#include "capture/AudioCaptureEngine.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <unistd.h>

namespace tandrel::testing {

using namespace std::chrono_literals;

// Left and right differ, so that a swapped or mixed channel shows.
inline SignalGenerator stereoTestSignal(double frequencyHz)
{
    return [frequencyHz](std::uint64_t frame, double rate) {
        const double phase = 2 * 3.141592653589793 * frequencyHz * double(frame) / rate;
        return StereoSample { float(0.5 * std::sin(phase)), float(0.25 * std::cos(phase)) };
    };
}

// An engine on the simulator, driven by hand: the simulator's clock runs only when told, the
// engine's clock is a manual one, and quanta are emitted on the main queue of a ManualMainLoop.
// The machine has this program's own process, a player and a second application that plays.
class CaptureEngineFixture : public ::testing::Test {
protected:
    static constexpr double kDeviceRate = 48000;
    static constexpr std::uint32_t kCycleFrames = 512;
    static constexpr std::chrono::nanoseconds kCycle { 10'666'667 }; // 512 frames at 48 kHz

    void SetUp() override
    {
        engine_->setOnStereoQuantumCaptured([this](std::span<const float> quantum) {
            EXPECT_EQ(quantum.size(), 704u);
            emitted_.insert(emitted_.end(), quantum.begin(), quantum.end());
        });
        engine_->setOnTapReconfiguredOrAudioResumed([this] { ++reconfigured_; });
    }
    void TearDown() override
    {
        // The engine goes first: a clock closed under a running engine returns every wait at
        // once, and its clock thread, raised to real time, would spin until the engine is gone
        // (on a busy core, until the kernel's real-time limit). The waiting thread then finds
        // the engine gone; a thread that held it for a moment releases its tap last.
        engine_.reset();
        clock_->close();
        EXPECT_TRUE(eventually([&] {
            return sim_->liveTapCount() == 0 && sim_->liveAggregateCount() == 0 && sim_->liveIOProcCount() == 0;
        }));
    }

    // IO cycles of the speaker, each followed by its duration on the engine's and the main
    // queue's clocks.
    void runCycles(int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            sim_->runCycles(speaker_, 1);
            clock_->advance(kCycle);
            loop_.advance(kCycle);
        }
    }
    // Both clocks move on together, a millisecond at a time; no IO.
    void pause(std::chrono::nanoseconds duration)
    {
        while (duration > std::chrono::nanoseconds::zero()) {
            const auto step = std::min<std::chrono::nanoseconds>(duration, 1ms);
            clock_->advance(step);
            loop_.advance(step);
            duration -= step;
        }
    }
    std::size_t quanta() const { return emitted_.size() / 704; }
    void startOrFail()
    {
        auto started = engine_->startCapture();
        ASSERT_TRUE(started.ok()) << started.error().message;
        loop_.runPending();
    }

    ManualMainLoop loop_;
    LogSinkReset logReset_;
    std::shared_ptr<LogLines> logs_ = LogLines::install();
    std::shared_ptr<SimulatedAudioHardware> sim_ = SimulatedAudioHardware::create();
    AudioObjectID speaker_ = sim_->addDevice(simulated_device::builtInSpeaker());
    std::int32_t ownPID_ = static_cast<std::int32_t>(::getpid());
    AudioObjectID own_ = sim_->addProcess({ ownPID_, "com.quillmarsh.Tandrel", nullptr, false });
    AudioObjectID player_ = sim_->addProcess({ 5001, "org.example.player", stereoTestSignal(440), true });
    AudioObjectID other_ = sim_->addProcess({ 5002, "org.example.other", stereoTestSignal(1000), true });
    std::shared_ptr<RecordingHardware> hw_ = std::make_shared<RecordingHardware>(sim_);
    std::shared_ptr<ManualCaptureClock> clock_ = std::make_shared<ManualCaptureClock>();
    std::shared_ptr<AudioCaptureEngine> engine_
        = AudioCaptureEngine::create({ hw_, clock_, mainQueueHandle(), ownPID_ });
    std::vector<float> emitted_; // every quantum, in order; main thread
    std::atomic<int> reconfigured_ { 0 };
};

} // namespace tandrel::testing
