#include "capture/AudioCaptureEngine.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/realtime/RealtimeRunMeter.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "transmitter/CoreAudioOutputSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <numbers>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

// The capture engine runs unchanged on the real backend: a 48 kHz sink becomes 352-frame quanta
// at 44.1 kHz, at the right average rate, carrying what plays.
TEST_F(PulseHardwareTest, CaptureEngineEmitsQuantaAtTheTargetRateFromA48kHzSink)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.engine");
    ASSERT_TRUE(tone.isPlaying());
    ASSERT_NE(processOf(tone.pid()), kAudioObjectUnknown);

    constexpr std::size_t kSecond = 44100 * 2;
    using Clock = std::chrono::steady_clock;
    struct Received {
        int quanta = 0;
        std::set<std::string> threads; // that the handler ran on
        std::vector<Clock::time_point> arrivals; // of quanta 101 to 1900
        std::vector<float> audio; // up to a second of the quanta after the first 100, not yet examined
    };
    Watched<Received> received;
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured([&](std::span<const float> quantum) {
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        received.update([&](Received& r) {
            ++r.quanta;
            r.threads.insert(thread);
            if (r.quanta > 100 && r.arrivals.size() < 3 * 600)
                r.arrivals.push_back(Clock::now());
            if (r.quanta > 100 && r.audio.size() < kSecond)
                r.audio.insert(r.audio.end(), quantum.begin(), quantum.end());
        });
    });
    ASSERT_TRUE(engine->startCapture().ok());
    EXPECT_TRUE(engine->isCurrentTapGlobalMutedForVerification());

    // Rate over spans of 600 quanta (4.8 s) from the 100th on, so the start-up cushion is past. A
    // loaded machine delivers a quantum late now and then, never early: each end of a span is the
    // quantum, among its first or last 50, that came least late against the nominal pace. A stall
    // of the backend's mainloop delays cycles, which then come in a burst: up to three spans are
    // measured, until one shows the rate. A wrong rate shows in every span.
    const auto nominal = std::chrono::duration<double>(double(AudioCaptureEngine::quantumFrames) / 44100.0);
    std::vector<double> rates;
    for (std::size_t span = 0; span < 3; ++span) {
        ASSERT_TRUE(received.waitFor([&](const Received& r) { return r.arrivals.size() >= (span + 1) * 600; }, 25s));
        const std::vector<Clock::time_point> arrivals = received.get().arrivals;
        const auto leastLate = [&](std::size_t from) {
            std::size_t best = from;
            for (std::size_t i = from; i < from + 50; ++i) {
                if (arrivals[i] - double(i) * nominal < arrivals[best] - double(best) * nominal)
                    best = i;
            }
            return best;
        };
        const std::size_t first = leastLate(span * 600);
        const std::size_t last = leastLate(span * 600 + 550);
        const double seconds = std::chrono::duration<double>(arrivals[last] - arrivals[first]).count();
        rates.push_back(double(last - first) * AudioCaptureEngine::quantumFrames / seconds);
        if (std::abs(rates.back() - 44100.0) < 44100.0 * 0.03)
            break;
    }
    EXPECT_LT(std::abs(rates.back() - 44100.0), 44100.0 * 0.03) << ::testing::PrintToString(rates);

    // The tone at its level in some 50 ms (one block of the level measure, tried every 10 ms). On
    // a loaded machine a tone player starves now and then, its sink plays silence, and a gap in a
    // block can only lower its level: seconds are examined one after
    // another until each channel has shown it. A wrong level or channel shows in none.
    const auto carriesTheTone = [](std::span<const float> audio, int channel) {
        constexpr std::size_t kBlock = 2 * 2205;
        constexpr std::size_t kStep = 2 * 441;
        for (std::size_t at = 0; at + kBlock <= audio.size(); at += kStep) {
            if (std::abs(toneAmplitude(audio.subspan(at, kBlock), channel, 440, 44100) - 0.3) < 0.03)
                return true;
        }
        return false;
    };
    bool heard[2] = { false, false };
    std::vector<float> second;
    for (int tries = 0; tries < 10 && !(heard[0] && heard[1]); ++tries) {
        ASSERT_TRUE(received.waitFor([](const Received& r) { return r.audio.size() >= kSecond; }, 5s));
        received.update([&](Received& r) { second = std::exchange(r.audio, {}); });
        for (int channel : { 0, 1 })
            heard[channel] = heard[channel] || carriesTheTone(second, channel);
    }
    EXPECT_TRUE(heard[0]) << toneAmplitude(second, 0, 440, 44100);
    EXPECT_TRUE(heard[1]) << toneAmplitude(second, 1, 440, 44100);
    // Read, emitted and handled on one thread: the capture connection's, no hand-off per batch.
    EXPECT_EQ(received.get().threads, std::set<std::string> { "PulseCapture" });
    // The global tap mutes the speakers while streaming; stopping gives the tone back.
    EXPECT_EQ(sinkInputsOn(kTestSpeakers).size(), 0u);
    engine->stopCapture();
    EXPECT_TRUE(eventually([&] { return sinkInputsOn(kTestSpeakers).size() == 1; }));
    EXPECT_TRUE(sinkInputsOn(hw->privateSinkName()).empty());
    engine.reset();
}

// An engine whose last owner lets go on the capture thread (an IO block that held it, a task of
// its queue) still takes its capture down: the backend refuses calls there, so the engine's
// objects go from another thread, and the application it muted plays on its sink again.
TEST_F(PulseHardwareTest, AnEngineLetGoOnTheCaptureThreadStillGivesTheApplicationItsSinkBack)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.release");
    ASSERT_TRUE(tone.isPlaying());
    ASSERT_NE(processOf(tone.pid()), kAudioObjectUnknown);
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    ASSERT_TRUE(engine->startCapture().ok());
    ASSERT_TRUE(eventually([&] { return sinkInputsOn(kTestSpeakers).empty(); })) << "never muted";
    hw->makeInputQueue("test.pulse.release")->async([engine = std::move(engine)]() mutable { engine.reset(); });
    // Without the hand-off the application never comes back: the bound only has to outlast a slow
    // tree (about 1.5 s for the whole test under TSan on two loaded cores).
    EXPECT_TRUE(eventually([&] { return sinkInputsOn(kTestSpeakers).size() == 1; }, 20s));
    EXPECT_TRUE(sinkInputsOn(hw->privateSinkName()).empty());
}

// Exactly two seconds of tone from another application come out as two seconds of quanta: 88200
// frames at 44.1 kHz, 250.6 quanta. The capture reads 20 ms fragments, whatever pieces the server
// cuts them into; a fragment lost or repeated would move the count by 2.5 quanta. The frames are
// counted by the tone's energy (a sine of amplitude A gives A^2 / 2 per frame and channel), so
// that silence the engine fills in when a loaded machine delays a delivery does not count.
TEST_F(PulseHardwareTest, ATwoSecondStreamAt48kHzGivesTwoSecondsOfQuanta)
{
    constexpr double kToneSeconds = 2.0;
    constexpr double kAmplitude = 0.3;
    // Two seconds ahead in the server: the count is of what the capture lost. A player starved
    // mid-tone loses nothing, but a gap of half a second would end the count early; with the whole
    // tone's length in hand, only a player kept off every core for two seconds leaves one.
    TestTone tone(
        440, kAmplitude, kTestSpeakers, "org.tandrel.test.burst", TestTone::Burst { kToneSeconds, 2000ms });
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);

    struct Heard {
        std::int64_t frames = 0; // emitted so far
        std::int64_t first = -1; // first and last frame of the tone
        std::int64_t last = -1;
        double energy = 0; // sum of the squares of both channels
    };
    Watched<Heard> heard;
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured([&](std::span<const float> quantum) {
        heard.update([&](Heard& h) {
            for (std::size_t i = 0; i < quantum.size(); ++i) {
                h.energy += double(quantum[i]) * quantum[i];
                if (std::fabs(quantum[i]) > 1e-3f) {
                    const std::int64_t frame = h.frames + std::int64_t(i / 2);
                    if (h.first < 0)
                        h.first = frame;
                    h.last = frame;
                }
            }
            h.frames += std::int64_t(quantum.size() / 2);
        });
    });
    engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { process });
    ASSERT_TRUE(engine->startCapture().ok());
    // The tone sounds once its stream plays into the capture's sink. On PipeWire the session
    // manager carries the move out after the server has agreed to it, late on a busy machine, and
    // what the tone played before would be lost to the count.
    ASSERT_TRUE(eventually([&] { return sinkInputsOn(hw->privateSinkName()).size() == 1; }, 20s));
    tone.cue();

    // Done once half a second of silence has followed the tone.
    ASSERT_TRUE(heard.waitFor([](const Heard& h) { return h.last >= 0 && h.frames - h.last > 22050; }, 20s));
    const Heard h = heard.get();
    EXPECT_GT(h.first, 0) << "the tone began before the capture did";
    const double toneFrames = h.energy / (kAmplitude * kAmplitude);
    EXPECT_NEAR(toneFrames / AudioCaptureEngine::quantumFrames,
        kToneSeconds * 44100.0 / AudioCaptureEngine::quantumFrames, 1.0);
    engine->stopCapture();
    engine.reset();
}

// The capture thread runs at real-time priority under RLIMIT_RTTIME (SIGXCPU at 200 ms of CPU
// time without blocking, a kill at 400 ms): while an engine captures an application, and as it
// takes the capture down, the thread blocks again within milliseconds. (Under ThreadSanitizer a
// report symbolized there once ran 190 ms.) The bound is ten times the longest run seen on a
// loaded machine under the sanitizer, 7 ms (docs/testing.md).
TEST_F(PulseHardwareTest, TheCaptureThreadNeverRunsLongWithoutBlocking)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.runs");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    Watched<int> quanta;
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured([&](std::span<const float>) { quanta.update([](int& q) { ++q; }); });
    engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { process });
    ASSERT_TRUE(engine->startCapture().ok());
    // Two seconds of quanta.
    ASSERT_TRUE(quanta.waitFor([](int q) { return q >= 250; }, 20s));
    engine->stopCapture();
    engine.reset();

    std::promise<std::chrono::microseconds> longest;
    // Read in the loop's next pass: the meter counts a run as the loop goes back to its poll.
    auto input = hw->makeInputQueue("test.pulse.runs");
    input->async([&] {
        input->async([&] {
            const RealtimeRunMeter* meter = RealtimeRunMeter::ofCurrentThread();
            longest.set_value(meter ? meter->longest() : std::chrono::microseconds::max());
        });
    });
    auto got = longest.get_future();
    ASSERT_EQ(got.wait_for(15s), std::future_status::ready);
    EXPECT_LT(got.get(), 70ms) << "of CPU time without blocking on the capture thread";
}

// The local output session plays its channel on a sink: the sink's monitor carries exactly what
// was sent, left on left and right on right; alone, or beside a receiver, where its stream writes
// ahead in batches and the ring's cushion gives that up, so that the side's delay stays the
// recommended cushion.
TEST_F(PulseHardwareTest, LocalOutputSessionPlaysItsChannelOnTheChosenSink)
{
    ASSERT_NE(deviceWithUID(kTestUSB), kAudioObjectUnknown);
    std::optional<AirPlaySpeaker> speaker;
    for (auto& s : CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw))
        if (s.coreAudioDeviceUID == kTestUSB)
            speaker = s;
    ASSERT_TRUE(speaker);
    for (const bool besideAReceiver : { false, true }) {
        SCOPED_TRACE(besideAReceiver ? "beside a receiver" : "alone");
        auto session = CoreAudioOutputSession::create(hw, "LEFT", *speaker);
        ASSERT_TRUE(session->connectAndStart(0, besideAReceiver).ok());
        EXPECT_EQ(
            session->delayFrames(), CoreAudioOutputSession::recommendedCushionFrames(speaker->transportKind, besideAReceiver));

        // A sender at the session's pace: 352 frames every 352/44100 s, left 700 Hz and right 1100 Hz.
        std::atomic<bool> sending { true };
        std::thread sender([&] {
            std::vector<std::int16_t> quantum(352 * 2);
            std::uint64_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (sending) {
                for (std::size_t f = 0; f < 352; ++f, ++frame) {
                    const double t = double(frame) / 44100.0;
                    quantum[2 * f] = std::int16_t(std::lround(0.25 * 32767 * std::sin(2 * std::numbers::pi * 700 * t)));
                    quantum[2 * f + 1]
                        = std::int16_t(std::lround(0.15 * 32767 * std::sin(2 * std::numbers::pi * 1100 * t)));
                }
                session->sendPCM(quantum);
                next += std::chrono::nanoseconds(7981859);
                std::this_thread::sleep_until(next);
            }
        });
        // Once past the priming cushion, a window carries both channels at their level.
        const auto audio = recordSourceUntil(std::string(kTestUSB) + ".monitor",
            [](std::span<const float> window) { return toneAt(0, 700, 0.25)(window) && toneAt(1, 1100, 0.15)(window); },
            500ms);
        sending = false;
        sender.join();
        session->disconnect();
        ASSERT_FALSE(audio.empty());
        EXPECT_NEAR(toneAmplitude(audio, 0, 700, kTestRate), 0.25, 0.02);
        EXPECT_NEAR(toneAmplitude(audio, 1, 1100, kTestRate), 0.15, 0.02);
        EXPECT_LT(toneAmplitude(audio, 0, 1100, kTestRate), 0.005);
        EXPECT_LT(toneAmplitude(audio, 1, 700, kTestRate), 0.005);
        EXPECT_NEAR(rootMeanSquare(audio, 0), 0.25 / std::sqrt(2.0), 0.02);
        EXPECT_NEAR(rootMeanSquare(audio, 1), 0.15 / std::sqrt(2.0), 0.02);
        auto queue = session->hardwareMonitorQueue();
        session.reset();
        queue->sync([] {});
    }
}

} // namespace
} // namespace tandrel::testing
