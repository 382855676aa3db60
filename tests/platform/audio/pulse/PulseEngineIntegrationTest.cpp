#include "capture/AudioCaptureEngine.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/realtime/RealtimeRunMeter.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "transmitter/CoreAudioOutputSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <numbers>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

// A tone's frames among the quanta: each channel's sine of amplitude A gives A^2 / 2 a frame, so
// that silence the quanta carry around it (or in it) does not count.
struct ToneCount {
    double amplitude = 0;
    std::int64_t frames = 0; // emitted so far
    std::int64_t first = -1; // first and last frame of the tone
    std::int64_t last = -1;
    double energy = 0; // sum of the squares of both channels
    std::vector<float> audio; // the quanta from the tone's first frame on, up to `keep` samples
    std::size_t keep = 0;

    void feed(std::span<const float> quantum)
    {
        for (std::size_t i = 0; i < quantum.size(); ++i) {
            energy += double(quantum[i]) * quantum[i];
            if (std::fabs(quantum[i]) > 1e-3f) {
                const std::int64_t frame = frames + std::int64_t(i / 2);
                if (first < 0)
                    first = frame;
                last = frame;
            }
        }
        if (first >= 0 && audio.size() < keep)
            audio.insert(audio.end(), quantum.begin(),
                quantum.begin() + std::ptrdiff_t(std::min(quantum.size(), keep - audio.size())));
        frames += std::int64_t(quantum.size() / 2);
    }
    // Once half a second of silence has followed the tone.
    bool ended() const { return last >= 0 && frames - last > 22050; }
    double toneQuanta() const { return energy / (amplitude * amplitude) / AudioCaptureEngine::quantumFrames; }
    double spanQuanta() const { return double(last - first + 1) / AudioCaptureEngine::quantumFrames; }
};

// A tone of `amplitude` as a reader beside the capture got it from the server (interleaved stereo at
// 48 kHz), in the capture's quanta at 44.1 kHz: by its energy, and from its first frame to its last.
struct ReadBeside {
    double toneQuanta = 0;
    double spanQuanta = 0;
};
ReadBeside readBeside(const std::vector<float>& samples, double amplitude)
{
    constexpr double kScale = 44100.0 / 48000.0 / AudioCaptureEngine::quantumFrames;
    ReadBeside read;
    std::int64_t first = -1;
    std::int64_t last = -1;
    double energy = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        energy += double(samples[i]) * samples[i];
        if (std::fabs(samples[i]) > 1e-3f) {
            last = std::int64_t(i / 2);
            first = first < 0 ? last : first;
        }
    }
    read.toneQuanta = energy / (amplitude * amplitude) * kScale;
    read.spanQuanta = first < 0 ? 0 : double(last - first + 1) * kScale;
    return read;
}

// How far the capture's count of the tone may lie from the reader's: `bound` where the server gave
// the reader the whole tone. Where it lost some of it for the reader, it may have lost as much
// again, in other cycles, for the capture, or nothing: planted 40 ms stops of both server
// processes put the two 3.0 quanta apart by energy and 4.0 from first frame to last where the
// reader lost 11.2 and 9.8, and 2.0 from first to last where the reader lost 2.0 and the capture
// nothing.
double besideBound(double bound, double readerQuanta, double toneQuanta)
{
    return bound + std::max(0.0, toneQuanta - readerQuanta);
}

// A reader of the tone's stream beside the capture, once it reads. A PipeWire server held off its
// cores loses pieces of the stream before any reader sees them (a planted 40 ms stop of
// pipewire-pulse: up to 3.4 quanta short, in the capture and the reader alike), so the capture is
// judged on what the server gave the reader. The daemon itself held off loses whole cycles of its
// graph (256 frames, 0.67 quanta) for each reader on its own, leaving them silent in one and cut
// out of another. It joins the graph before the tone: its 10 ms fragments shorten the graph's
// cycle, and a stream read across that change lost cycles of the tone.
std::unique_ptr<SinkInputRecording> readerBeside(const std::string& sink, std::uint32_t sinkInput)
{
    auto reader = std::make_unique<SinkInputRecording>(sink + ".monitor", sinkInput);
    const bool reads = reader->recorded.waitFor(
        [](const SourceRecording::Recorded& r) { return !r.samples.empty() || !r.error.empty(); }, 20s);
    if (!reads || !reader->recorded.get().error.empty()) {
        ADD_FAILURE() << "no reader beside the capture: " << reader->recorded.get().error;
        return nullptr;
    }
    return reader;
}

// The capture engine runs unchanged on the real backend: a 48 kHz sink becomes 352-frame quanta
// at 44.1 kHz carrying what plays. The rate is counted on the audio's own clock, not the wall's:
// exactly two seconds of tone at 48 kHz from another application (whose player keeps the tone's
// length in the server, so no load can starve it inside the tone) come out as 88200 frames, 250.6
// quanta, both in their energy and from the first frame to the last, as a reader beside the
// capture got them (to 2 quanta, plus what the server lost before the reader); at a wrong rate
// (the sink's frames taken as 44.1 kHz ones) they would be 272.7, and the tone would sound at
// 479 Hz, not at 440.
TEST_F(PulseHardwareTest, CaptureEngineEmitsQuantaAtTheTargetRateFromA48kHzSink)
{
    constexpr double kSeconds = 2.0;
    constexpr double kAmplitude = 0.3;
    TestTone tone(440, kAmplitude, kTestSpeakers, "org.tandrel.test.engine", TestTone::Burst { kSeconds, 2000ms });
    ASSERT_TRUE(tone.isPlaying());

    struct Received {
        ToneCount tone;
        std::set<std::string> threads; // that the handler ran on
    };
    Watched<Received> received;
    received.update([&](Received& r) {
        r.tone.amplitude = kAmplitude;
        r.tone.keep = 2 * 44100; // a second of the tone
    });
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured([&](std::span<const float> quantum) {
        char thread[16] = {};
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        received.update([&](Received& r) {
            r.tone.feed(quantum);
            r.threads.insert(thread);
        });
    });
    ASSERT_TRUE(engine->startCapture().ok());
    EXPECT_TRUE(engine->isCurrentTapGlobalMutedForVerification());
    // The global tap takes the tone's stream off its sink (muted) into the capture's own; what it
    // played before the move would be lost to the count.
    ASSERT_TRUE(eventually([&] { return sinkInputsOn(hw->privateSinkName()).size() == 1; }, 20s));
    EXPECT_EQ(sinkInputsOn(kTestSpeakers).size(), 0u);
    const auto reader = readerBeside(hw->privateSinkName(), sinkInputsOn(hw->privateSinkName()).front());
    ASSERT_TRUE(reader);
    const AudioContinuity::Counts before = engine->continuity();
    tone.cue();
    ASSERT_TRUE(received.waitFor([](const Received& r) { return r.tone.ended(); }, 20s));
    const Received r = received.get();
    const AudioContinuity::Counts after = engine->continuity();
    const ReadBeside beside = readBeside(reader->recorded.get().samples, kAmplitude);
    std::printf("tone: %.2f quanta, %.2f from its first frame to its last; the capture put in %llu frames "
                "of silence and threw away %llu; read beside: %.2f and %.2f\n",
        r.tone.toneQuanta(), r.tone.spanQuanta(),
        static_cast<unsigned long long>(after.insertedFrames - before.insertedFrames),
        static_cast<unsigned long long>(after.droppedFrames - before.droppedFrames), beside.toneQuanta,
        beside.spanQuanta);
    EXPECT_GT(r.tone.first, 0) << "the tone began before the capture did";
    const double expected = kSeconds * 44100.0 / AudioCaptureEngine::quantumFrames;
    EXPECT_NEAR(r.tone.toneQuanta(), beside.toneQuanta, besideBound(2.0, beside.toneQuanta, expected));
    EXPECT_NEAR(r.tone.spanQuanta(), beside.spanQuanta, besideBound(2.0, beside.spanQuanta, expected));
    EXPECT_GT(beside.toneQuanta, expected / 2) << "the reader beside never got the tone";

    // The tone at its level in each channel over its first second, in the blocks where it plays: a
    // piece the held-off server lost (5.6 quanta with 40 ms stops of the server, the reader beside
    // short by as much) is judged by the counts above, not here.
    EXPECT_NEAR(toneLevel(r.tone.audio, 0, 440, 44100), kAmplitude, 0.01);
    EXPECT_NEAR(toneLevel(r.tone.audio, 1, 440, 44100), kAmplitude, 0.01);
    // Read, emitted and handled on one thread: the capture connection's, no hand-off per batch.
    EXPECT_EQ(r.threads, std::set<std::string> { "PulseCapture" });
    // Stopping gives the tone's stream its sink back.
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
    TestTone tone(440, kAmplitude, kTestSpeakers, "org.tandrel.test.burst", TestTone::Burst { kToneSeconds, 2000ms });
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);

    Watched<ToneCount> heard;
    heard.update([&](ToneCount& h) { h.amplitude = kAmplitude; });
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured(
        [&](std::span<const float> quantum) { heard.update([&](ToneCount& h) { h.feed(quantum); }); });
    engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { process });
    ASSERT_TRUE(engine->startCapture().ok());
    // The tone sounds once its stream plays into the capture's sink. On PipeWire the session
    // manager carries the move out after the server has agreed to it, late on a busy machine, and
    // what the tone played before would be lost to the count.
    ASSERT_TRUE(eventually([&] { return sinkInputsOn(hw->privateSinkName()).size() == 1; }, 20s))
        << "the tone never played into " << hw->privateSinkName() << "; the server's sinks:\n"
        << pactl("list short sinks").value_or("(pactl failed)") << "its sink inputs:\n"
        << pactl("list sink-inputs").value_or("(pactl failed)");
    const auto reader = readerBeside(hw->privateSinkName(), sinkInputsOn(hw->privateSinkName()).front());
    ASSERT_TRUE(reader);
    const AudioContinuity::Counts before = engine->continuity();
    tone.cue();

    ASSERT_TRUE(heard.waitFor([](const ToneCount& h) { return h.ended(); }, 20s));
    const ToneCount h = heard.get();
    const AudioContinuity::Counts after = engine->continuity();
    const double besideQuanta = readBeside(reader->recorded.get().samples, kAmplitude).toneQuanta;
    const double toneQuanta = kToneSeconds * 44100.0 / AudioCaptureEngine::quantumFrames;
    std::printf("tone: %.2f quanta, %.2f from its first frame to its last; the capture put in %llu frames of silence "
                "and threw away %llu; read beside: %.2f quanta\n",
        h.toneQuanta(), h.spanQuanta(), static_cast<unsigned long long>(after.insertedFrames - before.insertedFrames),
        static_cast<unsigned long long>(after.droppedFrames - before.droppedFrames), besideQuanta);
    EXPECT_GT(h.first, 0) << "the tone began before the capture did";
    EXPECT_GT(besideQuanta, toneQuanta / 2) << "the reader beside never got the tone";
    // Half a lost fragment where the server gave the reader the whole tone; the count itself is
    // judged below then.
    EXPECT_NEAR(h.toneQuanta(), besideQuanta, besideBound(1.25, besideQuanta, toneQuanta))
        << "the capture lost or repeated what the server gave";
    if (std::abs(besideQuanta - toneQuanta) < 0.5)
        EXPECT_NEAR(h.toneQuanta(), toneQuanta, 1.0);
    else
        std::printf("the server lost %.2f quanta of the tone before any reader: the count is judged on the reader's\n",
            toneQuanta - besideQuanta);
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
        EXPECT_EQ(session->delayFrames(),
            CoreAudioOutputSession::recommendedCushionFrames(speaker->transportKind, besideAReceiver));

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
}

} // namespace
} // namespace tandrel::testing
