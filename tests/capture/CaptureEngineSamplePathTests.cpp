#include "capture/AcousticTestChimeSynthesizer.h"
#include "tests/capture/CaptureEngineFixture.h"
#include "tests/support/ThreadNames.h"

#include <cmath>
#include <set>

namespace tandrel {
namespace {

using testing::CaptureEngineFixture;
using namespace std::chrono_literals;

constexpr double kStep48k = 48000.0 / 44100.0;

// What the resampler should make of a signal: output frame j sits at input position j * step,
// interpolated between the input frames around it, one frame late (frame -1 is frame 0).
std::pair<float, float> expectedResampled(const SignalGenerator& signal, double rate, double step, std::int64_t j)
{
    const double position = double(j) * step;
    const auto k = static_cast<std::int64_t>(position);
    const double f = position - double(k);
    const auto b = signal(std::uint64_t(k), rate);
    const auto a = signal(std::uint64_t(std::max<std::int64_t>(k - 1, 0)), rate);
    return { float(a.left + (b.left - a.left) * f), float(a.right + (b.right - a.right) * f) };
}

class CaptureSamplePathTest : public CaptureEngineFixture {
protected:
    // Output frames the resampler has made after `cycles` input buffers of 512 frames.
    static std::int64_t framesAfter(int cycles) { return std::int64_t(std::ceil(cycles * 512 / kStep48k)); }
    // Quanta out of that many frames: the first needs two in the ring, then one each.
    static std::size_t quantaFor(std::int64_t frames) { return frames < 704 ? 0 : std::size_t(frames / 352); }

    // Calls the current IO proc block directly with buffers of the test's making.
    void deliver(std::vector<AudioBuffer> buffers)
    {
        hw_->lastBlock()(ConstAudioBufferList(buffers), AudioTimeStamp {});
        loop_.runPending();
    }
};

TEST_F(CaptureSamplePathTest, ResamplesFrom48kHzAndEmitsQuantaOnceTwoAreBuffered)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    startOrFail();
    for (int cycle = 1; cycle <= 40; ++cycle) {
        runCycles(1);
        // 512 frames in give 470 or 471 out; the phase carries the rest.
        ASSERT_EQ(quanta(), quantaFor(framesAfter(cycle))) << "after cycle " << cycle;
    }
    const auto signal = testing::stereoTestSignal(440);
    for (std::size_t j = 0; j < emitted_.size() / 2; ++j) {
        const auto [left, right] = expectedResampled(signal, 48000, kStep48k, std::int64_t(j));
        ASSERT_NEAR(emitted_[2 * j], left, 2e-6) << j;
        ASSERT_NEAR(emitted_[2 * j + 1], right, 2e-6) << j;
    }
}

TEST_F(CaptureSamplePathTest, PassesA44_1kHzDeviceThroughOneFrameLate)
{
    auto sim = SimulatedAudioHardware::create();
    auto config = simulated_device::output("usb-dac", "DAC", audio_transport::kUSB);
    config.sampleRate = 44100;
    config.bufferFrameSize = 441;
    const auto dac = sim->addDevice(config);
    const auto signal = testing::stereoTestSignal(300);
    sim->addProcess({ 6001, "org.example.player", signal, true });
    auto engine = AudioCaptureEngine::create({ sim, clock_, mainQueueHandle(), ownPID_ });
    std::vector<float> out;
    engine->setOnStereoQuantumCaptured([&](std::span<const float> q) { out.insert(out.end(), q.begin(), q.end()); });
    ASSERT_TRUE(engine->startCapture().ok());
    sim->runCycles(dac, 8);
    loop_.runPending();
    ASSERT_EQ(out.size(), std::size_t(8 * 441 / 352) * 704);
    for (std::size_t j = 0; j < out.size() / 2; ++j) {
        const auto expected = signal(j == 0 ? 0 : j - 1, 44100);
        ASSERT_EQ(out[2 * j], expected.left) << j;
        ASSERT_EQ(out[2 * j + 1], expected.right) << j;
    }
    engine->stopCapture();
}

TEST_F(CaptureSamplePathTest, PlanarInputIsReadAsLeftAndRight)
{
    sim_->setTapBufferLayout(TapBufferLayout::planar);
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    startOrFail();
    runCycles(6);
    ASSERT_EQ(quanta(), quantaFor(framesAfter(6)));
    const auto signal = testing::stereoTestSignal(440);
    for (std::size_t j = 0; j < emitted_.size() / 2; ++j) {
        const auto [left, right] = expectedResampled(signal, 48000, kStep48k, std::int64_t(j));
        ASSERT_NEAR(emitted_[2 * j], left, 2e-6) << j;
        ASSERT_NEAR(emitted_[2 * j + 1], right, 2e-6) << j;
    }
}

TEST_F(CaptureSamplePathTest, ReadsOnlyTheLayoutsItKnows)
{
    startOrFail();
    // Sized exactly, so that a read past a buffer's end shows under the address sanitizer.
    std::vector<float> left(512, 0.5f), right(100, -0.5f), third(512, 0.1f), stereo(1024, 0.25f), mono(512, 0.5f);
    auto buffer = [](std::vector<float>& data, std::uint32_t channels) {
        return AudioBuffer { channels, std::uint32_t(data.size() * sizeof(float)), data.data() };
    };
    struct Case {
        std::string name;
        std::vector<AudioBuffer> buffers;
        std::int64_t framesPerCall; // 0: ignored
    };
    const Case cases[] = {
        { "mono", { buffer(mono, 1) }, 0 },
        { "three planar buffers", { buffer(left, 1), buffer(right, 1), buffer(third, 1) }, 0 },
        { "a stereo buffer beside a mono one", { buffer(stereo, 2), buffer(mono, 1) }, 0 },
        { "planar, second buffer without data", { buffer(left, 1), AudioBuffer { 1, 400, nullptr } }, 0 },
        { "no buffer", {}, 0 },
        { "interleaved without data", { AudioBuffer { 2, 4096, nullptr } }, 0 },
        { "interleaved, less than a frame", { AudioBuffer { 2, 4, stereo.data() } }, 0 },
        { "planar buffers of unequal length: the shorter counts", { buffer(left, 1), buffer(right, 1) }, 100 },
        { "interleaved stereo", { buffer(stereo, 2) }, 512 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emitted_.clear();
        engine_->stopCapture();
        startOrFail();
        for (int call = 0; call < 10; ++call)
            deliver(c.buffers);
        const auto produced = c.framesPerCall == 0 ? 0 : std::int64_t(std::ceil(10 * c.framesPerCall / kStep48k));
        EXPECT_EQ(quanta(), quantaFor(produced));
    }
}

TEST_F(CaptureSamplePathTest, InputThatIsNotFloatIsNeverReinterpreted)
{
    hw_->setAggregateInputFormat(StreamFormat::interleavedSignedInteger(48000, 2, 16));
    startOrFail();
    std::vector<float> data(1024, 0.25f);
    for (int call = 0; call < 10; ++call)
        deliver({ AudioBuffer { 2, std::uint32_t(data.size() * 4), data.data() } });
    EXPECT_EQ(quanta(), 0u);

    // A test signal does not read the input and still runs at the device's pace.
    engine_->setTestSignalMode(TestSignalMode::leftChime);
    for (int call = 0; call < 10; ++call)
        deliver({ AudioBuffer { 2, std::uint32_t(data.size() * 4), data.data() } });
    EXPECT_EQ(quanta(), quantaFor(std::int64_t(std::ceil(10 * 512 / kStep48k))));
}

TEST_F(CaptureSamplePathTest, AFullRingLosesItsOldestFrames)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    startOrFail();
    // 201 buffers without the emission queue running: more than the ring's two seconds. (After a
    // multiple of 5 buffers the phase sits on a frame boundary, where rounding decides the count.)
    sim_->runCycles(speaker_, 201);
    loop_.runPending();
    const std::int64_t written = framesAfter(201);
    ASSERT_GT(written, 88200);
    EXPECT_EQ(quanta(), std::size_t(88200 / 352));
    const auto signal = testing::stereoTestSignal(440);
    const std::int64_t firstKept = written - 88200;
    // Around the end of the ring, where the read index wraps inside a quantum.
    const std::int64_t wrap = 88200 - firstKept % 88200;
    for (std::int64_t j : { std::int64_t(0), std::int64_t(1), std::int64_t(5000), wrap - 1, wrap, wrap + 1 }) {
        const auto [left, right] = expectedResampled(signal, 48000, kStep48k, firstKept + j);
        EXPECT_NEAR(emitted_[2 * std::size_t(j)], left, 2e-6);
        EXPECT_NEAR(emitted_[2 * std::size_t(j) + 1], right, 2e-6);
    }
}

TEST_F(CaptureSamplePathTest, AudioOfAReplacedIOProcChangesNothing)
{
    startOrFail();
    const auto oldBlock = hw_->lastBlock();
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    pause(100ms); // no accepted call for 100 ms: the watchdog has filled it
    const auto afterFirstFill = quanta();
    ASSERT_GT(afterFirstFill, 0u);

    // The old IO proc's call does not count as audio, nor as a sign of life.
    std::vector<float> data(1024, 0.25f);
    for (int call = 0; call < 5; ++call)
        oldBlock(
            ConstAudioBufferList(std::vector<AudioBuffer> { AudioBuffer { 2, 4096, data.data() } }), AudioTimeStamp {});
    pause(50ms);
    EXPECT_EQ(quanta(), std::size_t(std::llround(0.150 * 44100) / 352));
    for (float sample : emitted_)
        ASSERT_EQ(sample, 0.0f);
}

TEST_F(CaptureSamplePathTest, ReportsAResumeAfterAPauseLongerThan550ms)
{
    startOrFail();
    std::vector<float> data(1024, 0.0f);
    auto call = [&] { deliver({ AudioBuffer { 2, 4096, data.data() } }); };
    call(); // the first accepted call
    EXPECT_EQ(reconfigured_.load(), 0);
    clock_->advance(550ms);
    call();
    EXPECT_EQ(reconfigured_.load(), 0);
    clock_->advance(550ms + 1ns);
    call();
    EXPECT_EQ(reconfigured_.load(), 1);

    // Not while isolation is on, even once the quantum clock has been stopped by hand.
    engine_->setCalibrationIsolationActive(true);
    engine_->setHighPrecisionGeneratorActive(false);
    call();
    clock_->advance(2s);
    call();
    EXPECT_EQ(reconfigured_.load(), 1);
}

TEST_F(CaptureSamplePathTest, TheWatchdogFillsPausesWithSilenceInRealTime)
{
    startOrFail();
    // Ticks every 50 ms from the start; the last IO call was at the start.
    pause(50ms);
    EXPECT_EQ(quanta(), 0u); // 50 ms without a call: not yet
    pause(50ms);
    // 100 ms since the last call, all filled at once: 4410 frames.
    EXPECT_EQ(quanta(), std::size_t(4410 / 352));
    pause(50ms); // then 50 ms per tick
    EXPECT_EQ(quanta(), std::size_t((4410 + 2205) / 352));
    for (float sample : emitted_)
        ASSERT_EQ(sample, 0.0f);
    // One stretch, counted as it grew.
    EXPECT_EQ(engine_->continuity().insertedStretches, 1u);
    EXPECT_EQ(engine_->continuity().insertedFrames, 4410u + 2205u);

    // Audio in the ring goes out first; IO calls within 60 ms keep the watchdog idle.
    emitted_.clear();
    const auto before = quanta();
    runCycles(20);
    EXPECT_GT(quanta(), before);
    EXPECT_TRUE(std::any_of(emitted_.begin(), emitted_.end(), [](float s) { return s != 0.0f; }));
}

// A device that makes every cycle's call itself is only late when its calls pause: its input
// waits in the sound server and comes in full, so nothing is filled, then or afterwards.
TEST_F(CaptureSamplePathTest, TheWatchdogLeavesALateDeviceAlone)
{
    sim_->setCallsEveryCycle(true);
    startOrFail();
    runCycles(20);
    const auto flowing = quanta();
    pause(300ms);
    EXPECT_EQ(quanta(), flowing);
    runCycles(20);
    EXPECT_EQ(quanta(), quantaFor(framesAfter(40))); // the input, and nothing more
    EXPECT_EQ(engine_->continuity(), AudioContinuity::Counts {});
}

TEST_F(CaptureSamplePathTest, WhenAudioStopsTheWatchdogFillsWithinABeatOfTheIdleTime)
{
    startOrFail();
    // IO calls every 10.7 ms: the ticks meanwhile pass over the beats that could not fill.
    runCycles(20);
    const auto flowing = quanta();
    pause(49ms); // 59.7 ms since the last call
    EXPECT_EQ(quanta(), flowing);
    pause(51ms); // 110.7 ms: a beat has come since the 60 ms passed
    EXPECT_GT(quanta(), flowing);
}

TEST_F(CaptureSamplePathTest, AWatchdogFillNeverExceedsHalfASecondNorGoesBelow8ms)
{
    startOrFail();
    pause(100ms); // 4410 frames filled, 186 left in the ring
    ASSERT_EQ(quanta(), 12u);

    // The emission queue stalled for two seconds: only half a second is filled.
    clock_->advance(2s);
    loop_.advance(50ms);
    EXPECT_EQ(quanta(), std::size_t((4410 + 22050) / 352));

    // A tick only 5 ms after the previous fill leaves the time for the next one.
    clock_->advance(5ms);
    loop_.advance(50ms);
    EXPECT_EQ(quanta(), std::size_t((4410 + 22050) / 352));
    clock_->advance(45ms);
    loop_.advance(50ms);
    EXPECT_EQ(quanta(), std::size_t((4410 + 22050 + 2205) / 352));
}

TEST_F(CaptureSamplePathTest, TestSignalsReplaceTheCaptureAndRestartWhenChosenAgain)
{
    startOrFail();
    engine_->setTestSignalMode(TestSignalMode::leftChime);
    runCycles(30);
    ASSERT_GE(quanta(), 30u);
    for (std::size_t i = 0; i < emitted_.size() / 2; ++i) {
        const auto [left, right] = AcousticTestChimeSynthesizer::sample(i, TestSignalMode::leftChime);
        ASSERT_EQ(emitted_[2 * i], left) << i;
        ASSERT_EQ(emitted_[2 * i + 1], right) << i;
    }
    EXPECT_TRUE(logs_->contains("I Mode générateur/capture: Left Channel Test (Soft chime)"));
    EXPECT_EQ(engine_->testSignalMode().get(), TestSignalMode::leftChime);

    // Choosing the mode again starts the chime over.
    engine_->stopCapture();
    emitted_.clear();
    startOrFail();
    engine_->setTestSignalMode(TestSignalMode::leftChime);
    runCycles(2);
    ASSERT_EQ(quanta(), 2u);
    for (std::size_t i = 0; i < emitted_.size() / 2; ++i)
        ASSERT_EQ(emitted_[2 * i], AcousticTestChimeSynthesizer::sample(i, TestSignalMode::leftChime).first) << i;

    // The watchdog continues the chime through a pause of the device.
    emitted_.clear();
    engine_->stopCapture();
    startOrFail();
    engine_->setTestSignalMode(TestSignalMode::rightChime);
    pause(100ms);
    ASSERT_EQ(quanta(), 12u);
    for (std::size_t i = 0; i < emitted_.size() / 2; ++i)
        ASSERT_EQ(emitted_[2 * i + 1], AcousticTestChimeSynthesizer::sample(i, TestSignalMode::rightChime).second);
}

TEST_F(CaptureSamplePathTest, ThePlaceholderEmitsSilenceAtTheDevicePace)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {});
    startOrFail();
    runCycles(10);
    EXPECT_EQ(quanta(), quantaFor(framesAfter(10)));
    for (float sample : emitted_)
        ASSERT_EQ(sample, 0.0f);
}

// When isolation ends, the tap takes over from the quantum clock with an empty ring that counts
// as primed: its first 352 frames go out at once (one device buffer), not after 704, and they
// start at the tap's next buffer without the frames it delivered while the clock ran. Until that
// buffer the clock's quanta go on: the hand-over does not pause the quanta for a device cycle.
TEST_F(CaptureSamplePathTest, EndingIsolationHandsTheQuantaBackToTheTapAtOnce)
{
    struct Case {
        std::string name;
        std::vector<AudioObjectID> selected; // empty: all audio
        std::vector<SignalGenerator> heard;
    };
    const Case cases[] = {
        // The muted global tap is kept: only the clock hands over.
        { "all audio, tap kept", {}, { testing::stereoTestSignal(440), testing::stereoTestSignal(1000) } },
        // The isolation tap is replaced by the applications' tap, which then takes over.
        { "selected applications, tap swapped", { player_ }, { testing::stereoTestSignal(440) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = SimulatedAudioHardware::create();
        const auto speaker = sim->addDevice(simulated_device::builtInSpeaker());
        ASSERT_EQ(sim->addProcess({ ownPID_, "com.quillmarsh.Tandrel", nullptr, false }), own_);
        ASSERT_EQ(sim->addProcess({ 5001, "org.example.player", testing::stereoTestSignal(440), true }), player_);
        ASSERT_EQ(sim->addProcess({ 5002, "org.example.other", testing::stereoTestSignal(1000), true }), other_);
        auto clock = std::make_shared<testing::ManualCaptureClock>();
        auto engine = AudioCaptureEngine::create({ sim, clock, mainQueueHandle(), ownPID_ });
        std::vector<float> out;
        engine->setOnStereoQuantumCaptured(
            [&](std::span<const float> q) { out.insert(out.end(), q.begin(), q.end()); });
        if (!c.selected.empty())
            engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, c.selected);
        ASSERT_TRUE(engine->startCapture().ok());
        engine->setCalibrationIsolationActive(true);
        ASSERT_TRUE(clock->waitForWaiters(1)); // the clock's first quantum is posted
        constexpr int kIsolatedCycles = 5;
        sim->runCycles(speaker, kIsolatedCycles); // heard by the tap, dropped by the engine
        loop_.runPending();
        const std::size_t fromClock = out.size();

        engine->setCalibrationIsolationActive(false);
        EXPECT_FALSE(engine->isHighPrecisionGeneratorActive());
        loop_.runPending();
        ASSERT_EQ(out.size(), fromClock);
        const auto period = std::chrono::nanoseconds(7'981'859);
        clock->setLimit(clock->deadlines().back() + period); // two more of the clock's instants
        ASSERT_TRUE(clock->waitForWaiterPastLimit());
        loop_.runPending();
        ASSERT_EQ(out.size(), fromClock + 2 * 704);
        for (std::size_t i = fromClock; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << i;
        const std::size_t bridged = out.size();
        sim->runCycles(speaker, 1); // 470 frames
        loop_.runPending();
        ASSERT_EQ(out.size(), bridged + 704);

        const SignalGenerator mix = [&](std::uint64_t frame, double rate) {
            StereoSample sum;
            for (const auto& signal : c.heard) {
                const auto s = signal(frame + kIsolatedCycles * kCycleFrames, rate);
                sum.left += s.left;
                sum.right += s.right;
            }
            return sum;
        };
        for (std::size_t j = 0; j < 352; ++j) {
            const auto [left, right] = expectedResampled(mix, kDeviceRate, kStep48k, std::int64_t(j));
            ASSERT_NEAR(out[bridged + 2 * j], left, 4e-6) << j;
            ASSERT_NEAR(out[bridged + 2 * j + 1], right, 4e-6) << j;
        }
        engine->stopCapture();
        clock->close();
    }
}

TEST_F(CaptureSamplePathTest, TheQuantumClockPacesQuantaWithoutDriftForAMinute)
{
    startOrFail();
    const MonotonicTime start = clock_->now();
    clock_->setLimit(start + 60s);
    engine_->setHighPrecisionGeneratorActive(true);
    ASSERT_TRUE(clock_->waitForWaiters(1));

    const std::size_t expected = std::size_t(60.0 / (352.0 / 44100.0)) + 1; // one at the start
    ASSERT_TRUE(loop_.runUntil([&] { return quanta() >= expected; }));
    loop_.runPending();
    EXPECT_EQ(quanta(), expected);
    for (float sample : emitted_)
        ASSERT_EQ(sample, 0.0f);

    // Every wait is for the next absolute deadline: k periods after the start, within the
    // rounding of the period to whole nanoseconds (under 4 microseconds after a minute).
    const auto deadlines = clock_->deadlines();
    ASSERT_EQ(deadlines.size(), expected);
    for (std::size_t k = 1; k <= deadlines.size(); ++k) {
        const double ideal = double(k) * 352.0 / 44100.0;
        const double actual = std::chrono::duration<double>(deadlines[k - 1] - start).count();
        ASSERT_NEAR(actual, ideal, 4e-6) << k;
    }
    const double average
        = std::chrono::duration<double, std::milli>(deadlines.back() - start).count() / double(expected);
    EXPECT_NEAR(average, 7.98, 0.005);

    // Tap audio is ignored while the clock runs.
    runCycles(10);
    EXPECT_EQ(quanta(), expected);
}

TEST_F(CaptureSamplePathTest, ALateClockCatchesUpOrStartsAfresh)
{
    startOrFail();
    const MonotonicTime start = clock_->now();
    const auto period = std::chrono::nanoseconds(7'981'859);
    clock_->addLateness(period + period / 2); // first wait: 1.5 periods late
    clock_->addLateness(3 * period + period / 2); // second wait: 3.5 periods late
    clock_->setLimit(start + 10 * period);
    engine_->setHighPrecisionGeneratorActive(true);
    ASSERT_TRUE(clock_->waitForWaiters(1));
    const auto deadlines = clock_->deadlines();
    ASSERT_GE(deadlines.size(), 3u);
    // After 1.5 periods late, the next deadline keeps the grid (and has already passed).
    EXPECT_EQ(deadlines[0], start + period);
    EXPECT_EQ(deadlines[1], start + 2 * period);
    // More than two periods behind: the grid starts again one period after the late wake.
    const MonotonicTime woke = start + 2 * period + 3 * period + period / 2;
    EXPECT_EQ(deadlines[2], woke + period);
    EXPECT_EQ(deadlines[3], woke + 2 * period);
}

TEST_F(CaptureSamplePathTest, TheQuantumClockSynthesizesTestSignals)
{
    startOrFail();
    engine_->setTestSignalMode(TestSignalMode::stereoChord);
    clock_->setLimit(clock_->now() + 100ms);
    engine_->setHighPrecisionGeneratorActive(true);
    ASSERT_TRUE(clock_->waitForWaiters(1));
    ASSERT_TRUE(loop_.runUntil([&] { return quanta() >= 13; }));
    for (std::size_t i = 0; i < emitted_.size() / 2; ++i) {
        const auto [left, right] = AcousticTestChimeSynthesizer::sample(i, TestSignalMode::stereoChord);
        ASSERT_EQ(emitted_[2 * i], left) << i;
        ASSERT_EQ(emitted_[2 * i + 1], right) << i;
    }
}

TEST_F(CaptureSamplePathTest, AQuantumPostedByAReplacedClockIsDropped)
{
    startOrFail();
    // Each activation posts one quantum at once; the thread then waits past the limit.
    engine_->setHighPrecisionGeneratorActive(true);
    ASSERT_TRUE(clock_->waitForWaiters(1));
    engine_->setHighPrecisionGeneratorActive(false);
    engine_->setHighPrecisionGeneratorActive(true);
    loop_.runPending();
    EXPECT_EQ(quanta(), 1u);
}

// The quantum clock's threads of this process.
std::set<pid_t> clockThreads()
{
    std::set<pid_t> threads;
    for (const auto& [tid, name] : testing::threadNamesById()) {
        if (name == "HighPrecisionQu")
            threads.insert(tid);
    }
    return threads;
}

// The one clock thread that appeared since `before`, or 0.
pid_t newClockThread(const std::set<pid_t>& before)
{
    pid_t made = 0;
    std::size_t count = 0;
    for (pid_t tid : clockThreads()) {
        if (!before.contains(tid)) {
            made = tid;
            ++count;
        }
    }
    return count == 1 ? made : 0;
}

// The clock's thread is made and raised when the capture starts, not when an isolation needs it
// (a thread made then may start tens of milliseconds late on a busy machine). Every activation,
// after any pause, is paced from its own instant by that one thread: switching the clock on and
// off makes no other thread, and no second pacer posts beside it.
TEST_F(CaptureSamplePathTest, OneClockThreadMadeAtTheStartPacesEveryActivationFromItsOwnInstant)
{
    const auto before = clockThreads();
    startOrFail();
    pid_t thread = 0;
    ASSERT_TRUE(testing::eventually([&] { return (thread = newClockThread(before)) != 0; }));
    EXPECT_TRUE(testing::eventually(
        [&] { return logs_->contains("Audio thread quantum clock (" + std::to_string(thread) + ")"); }))
        << "the thread is raised before any activation";

    const auto period = std::chrono::nanoseconds(7'981'859);
    const std::chrono::nanoseconds parks[] = { 10min, 3 * period / 2, 0ns, 1h };
    for (const auto park : parks) {
        SCOPED_TRACE(park.count());
        clock_->advance(park);
        const std::size_t quantaBefore = quanta();
        const std::size_t waitsBefore = clock_->deadlines().size();
        const MonotonicTime start = clock_->now();
        engine_->setHighPrecisionGeneratorActive(true);
        // Moved after the activation: the end of the previous one's last wait would move the
        // clock (to one period after its end, the activation's instant when there is no park).
        clock_->setLimit(start + 5 * period);
        ASSERT_TRUE(clock_->waitForWaiterPastLimit());
        loop_.runPending();
        EXPECT_EQ(quanta() - quantaBefore, 6u) << "the one posted at once and five paced";
        const auto deadlines = clock_->deadlines();
        // A wait of the previous activation may end first; this one's are the last six.
        ASSERT_GE(deadlines.size(), waitsBefore + 6);
        for (std::size_t k = 1; k <= 6; ++k)
            EXPECT_EQ(deadlines[deadlines.size() - 7 + k], start + std::int64_t(k) * period) << k;
        engine_->setHighPrecisionGeneratorActive(false);
        EXPECT_EQ(newClockThread(before), thread);
    }
}

// The engine's end ends its clock's thread, whether the thread waits for an activation or paces
// one.
TEST_F(CaptureSamplePathTest, TheEnginesEndEndsItsClockThread)
{
    for (const bool pacing : { false, true }) {
        SCOPED_TRACE(pacing ? "pacing" : "waiting for an activation");
        auto clock = std::make_shared<testing::ManualCaptureClock>();
        auto engine = AudioCaptureEngine::create({ hw_, clock, mainQueueHandle(), ownPID_ });
        const auto before = clockThreads();
        ASSERT_TRUE(engine->startCapture().ok());
        pid_t thread = 0;
        ASSERT_TRUE(testing::eventually([&] { return (thread = newClockThread(before)) != 0; }));
        if (pacing) {
            engine->setHighPrecisionGeneratorActive(true);
            ASSERT_TRUE(clock->waitForWaiterPastLimit());
        }
        engine->stopCapture();
        engine.reset();
        loop_.runPending();
        if (pacing)
            clock->setLimit(clock->now() + 1s); // its wait ends; the clock itself runs on
        EXPECT_TRUE(testing::eventually([&] { return !clockThreads().contains(thread); }));
        clock->close();
    }
}

} // namespace
} // namespace tandrel
