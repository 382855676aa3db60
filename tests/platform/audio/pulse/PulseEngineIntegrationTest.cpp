#include "capture/AudioCaptureEngine.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "transmitter/CoreAudioOutputSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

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

    struct Received {
        int quanta = 0;
        std::chrono::steady_clock::time_point at;
        std::vector<float> audio; // the quanta after the first 100
    };
    Watched<Received> received;
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured([&](std::span<const float> quantum) {
        received.update([&](Received& r) {
            ++r.quanta;
            r.at = std::chrono::steady_clock::now();
            if (r.quanta > 100 && r.audio.size() < 44100 * 2)
                r.audio.insert(r.audio.end(), quantum.begin(), quantum.end());
        });
    });
    ASSERT_TRUE(engine->startCapture().ok());
    EXPECT_TRUE(engine->isCurrentTapGlobalMutedForVerification());

    // Rate over 600 quanta (4.8 s), measured from the 100th on so the start-up cushion is past.
    ASSERT_TRUE(received.waitFor([](const Received& r) { return r.quanta >= 100; }, 10s));
    const Received start = received.get();
    ASSERT_TRUE(received.waitFor([&](const Received& r) { return r.quanta >= start.quanta + 600; }, 15s));
    const Received end = received.get();
    const double seconds = std::chrono::duration<double>(end.at - start.at).count();
    const double rate = double(end.quanta - start.quanta) * AudioCaptureEngine::quantumFrames / seconds;
    EXPECT_NEAR(rate, 44100.0, 44100.0 * 0.03);

    // The tone at its level in some 0.2 s of that second: on a loaded machine the player starves
    // now and then, and the gaps (filled with silence) can only lower the level.
    const auto carriesTheTone = [&](int channel) {
        constexpr std::size_t kWindow = 2 * 8820;
        const std::span<const float> audio(end.audio);
        for (std::size_t at = 0; at + kWindow <= audio.size(); at += kWindow / 2) {
            if (std::abs(toneAmplitude(audio.subspan(at, kWindow), channel, 440, 44100) - 0.3) < 0.03)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(carriesTheTone(0)) << toneAmplitude(end.audio, 0, 440, 44100);
    EXPECT_TRUE(carriesTheTone(1)) << toneAmplitude(end.audio, 1, 440, 44100);
    // The global tap mutes the speakers while streaming; stopping gives the tone back.
    EXPECT_EQ(sinkInputsOn(kTestSpeakers).size(), 0u);
    engine->stopCapture();
    EXPECT_TRUE(eventually([&] { return sinkInputsOn(kTestSpeakers).size() == 1; }));
    EXPECT_TRUE(sinkInputsOn(hw->privateSinkName()).empty());
    engine.reset();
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
    TestTone tone(440, kAmplitude, kTestSpeakers, "org.tandrel.test.burst", TestTone::Burst { 1.5, kToneSeconds });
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

    // Done once half a second of silence has followed the tone.
    ASSERT_TRUE(heard.waitFor([](const Heard& h) { return h.last >= 0 && h.frames - h.last > 22050; }, 20s));
    const Heard h = heard.get();
    EXPECT_GT(h.first, 0) << "the tone began before the capture did";
    const double toneFrames = h.energy / (kAmplitude * kAmplitude);
    EXPECT_NEAR(toneFrames / AudioCaptureEngine::quantumFrames, kToneSeconds * 44100.0 / AudioCaptureEngine::quantumFrames,
        1.0);
    engine->stopCapture();
    engine.reset();
}

// The local output session plays its channel on a sink: the sink's monitor carries exactly what
// was sent, left on left and right on right.
TEST_F(PulseHardwareTest, LocalOutputSessionPlaysItsChannelOnTheChosenSink)
{
    ASSERT_NE(deviceWithUID(kTestUSB), kAudioObjectUnknown);
    std::optional<AirPlaySpeaker> speaker;
    for (auto& s : CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw))
        if (s.coreAudioDeviceUID == kTestUSB)
            speaker = s;
    ASSERT_TRUE(speaker);
    auto session = CoreAudioOutputSession::create(hw, "LEFT", *speaker);
    ASSERT_TRUE(session->connectAndStart(0, false).ok());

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
    const auto audio = recordSourceUntil(
        std::string(kTestUSB) + ".monitor",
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

} // namespace
} // namespace tandrel::testing
