// Every frame that a player hands the sound server reaches the quanta, in order, while the machine
// is busy: no silence put in, no audio lost. The player keeps ten seconds of its wave in the server
// (the most a stream may hold), so it runs dry only if kept off every core for that long; a
// recording of the sink's monitor in the same run checks that it never did.
#include "capture/AudioCaptureEngine.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kListen = 60s;
constexpr double kAmplitude = 0.5;
// Of the player's wave in the server: 3.84 MB of float stereo at 48 kHz, below the 4 MiB a stream
// may hold.
constexpr auto kPlayerAhead = 10s;

// Two threads per core that spin at normal priority until destroyed.
class BusyLoad {
public:
    BusyLoad()
    {
        const unsigned count = 2 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    ++spins;
                sink_.fetch_add(spins);
            });
    }
    ~BusyLoad()
    {
        stop_.store(true);
        for (auto& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_ { false };
    std::atomic<std::uint64_t> sink_ { 0 };
    std::vector<std::thread> threads_;
};

// Follows the test player's triangle wave, which moves by `step` at every frame, up or down; a
// frame beside a turn moves less. A stretch of frames off the wave is a break: silence put in, or
// a jump where frames were lost. Breaks count only once the wave has been followed for a while
// (the capture starts on whatever the sink played before).
class TriangleFollower {
public:
    explicit TriangleFollower(double rate)
        : step_(2 * kAmplitude / TestTone::kTriangleHalfPeriod * 48000.0 / rate)
        , tolerance_(0.02 * step_)
    {
    }

    void feed(std::span<const float> interleaved)
    {
        for (std::size_t i = 0; i < interleaved.size(); i += 2)
            feed(interleaved[i]);
    }

    bool isLocked() const { return locked_; }
    int breaks() const { return breaks_; }
    // Frames followed since the wave was locked on.
    std::uint64_t frames() const { return frames_; }
    std::uint64_t firstBreakAt() const { return firstBreakAt_; }

private:
    void feed(float sample)
    {
        if (!hasPrevious_) {
            previous_ = sample;
            hasPrevious_ = true;
            return;
        }
        const double move = double(sample) - double(previous_);
        bool onWave = std::abs(std::abs(move) - step_) <= tolerance_;
        const double nearTurn = kAmplitude - 2 * step_;
        if (!onWave && std::abs(move) <= step_ + tolerance_ && std::abs(sample) >= nearTurn
            && std::abs(previous_) >= nearTurn && (sample > 0) == (previous_ > 0))
            onWave = true;
        if (onWave) {
            inBreak_ = false;
            if (++run_ >= kLockFrames)
                locked_ = true;
        } else {
            run_ = 0;
            if (locked_ && !inBreak_ && breaks_++ == 0)
                firstBreakAt_ = frames_;
            inBreak_ = true;
        }
        if (locked_)
            ++frames_;
        previous_ = sample;
    }

    static constexpr int kLockFrames = 44100;
    const double step_;
    const double tolerance_;
    float previous_ = 0;
    bool hasPrevious_ = false;
    bool locked_ = false;
    bool inBreak_ = false;
    int run_ = 0;
    int breaks_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t firstBreakAt_ = 0;
};

TEST_F(PulseHardwareTest, EveryFrameOfThePlayerReachesTheQuantaOnABusyMachine)
{
    TestTone player(TestTone::Triangle { kAmplitude, kTestSpeakers, kPlayerAhead });
    ASSERT_TRUE(player.isPlaying());

    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    // The player stays on its sink, so that the sink's monitor can be recorded beside the capture.
    engine->setMuteLocalSpeakersWhenStreaming(false);
    Watched<TriangleFollower> captured { TriangleFollower(AudioCaptureEngine::targetSampleRate) };
    engine->setOnStereoQuantumCaptured(
        [&](std::span<const float> quantum) { captured.update([&](TriangleFollower& f) { f.feed(quantum); }); });
    ASSERT_TRUE(engine->startCapture().ok());
    ASSERT_TRUE(captured.waitFor([](const TriangleFollower& f) { return f.isLocked(); }, 20s))
        << "the capture never carried the player's wave";
    const AudioContinuity::Counts before = engine->continuity();
    const std::uint64_t lockedAt = captured.get().frames();

    std::vector<float> reference;
    {
        BusyLoad load;
        auto recording = std::async(std::launch::async,
            [] { return recordSource(std::string(kTestSpeakers) + ".monitor", kListen + 2s); });
        const auto listened = std::uint64_t(std::chrono::duration<double>(kListen).count() * 44100.0);
        EXPECT_TRUE(captured.waitFor(
            [&](const TriangleFollower& f) { return f.frames() - lockedAt >= listened; }, kListen + 120s))
            << "the capture fell far behind";
        reference = recording.get();
    }
    engine->stopCapture();
    const TriangleFollower result = captured.get();
    const AudioContinuity::Counts after = engine->continuity();

    TriangleFollower server(48000.0);
    server.feed(reference);
    std::printf("capture: %d breaks in %.1f s (first at %.2f s); monitor: %d breaks in %.1f s (first at %.2f s)\n",
        result.breaks(), double(result.frames()) / 44100.0, double(result.firstBreakAt()) / 44100.0, server.breaks(),
        double(server.frames()) / 48000.0, double(server.firstBreakAt()) / 48000.0);
    std::printf("figure capture_continuity_breaks %d breaks\nfigure capture_continuity_followed %.1f s\n",
        result.breaks(), double(result.frames()) / 44100.0);
    ASSERT_TRUE(server.isLocked() && server.breaks() == 0)
        << "the player's stream ran dry though it held " << kPlayerAhead.count()
        << " s: the machine stopped the player for that long, the capture is not judged";
    EXPECT_EQ(result.breaks(), 0) << "first break " << double(result.firstBreakAt()) / 44100.0
                                  << " s after the wave was locked on, of " << double(result.frames()) / 44100.0
                                  << " s followed";
    EXPECT_EQ(after.insertedStretches, before.insertedStretches);
    EXPECT_EQ(after.droppedStretches, before.droppedStretches);
}

} // namespace
} // namespace tandrel::testing
