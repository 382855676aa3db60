// The sample path of the capture engine: IO input, resampler, ring, quanta, silence watchdog and
// the clock-paced generator.
#include "capture/AcousticTestChimeSynthesizer.h"
#include "capture/AudioCaptureEngine.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/realtime/AudioThreadPriority.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// One quantum: 352 / 44100 s.
constexpr std::chrono::nanoseconds kQuantumPeriod { 7'981'859 }; // 7981859.41 ns, rounded
constexpr auto kResumeAfterPause = 550ms;
constexpr auto kWatchdogIdle = 60ms;
// How long the quantum clock bridges a tap's hand-over at most: two of the short cycles of an
// isolation's end, whose next input comes within one. A tap that has not called by then leaves a
// pause, not silence, in the quanta.
constexpr auto kBridgeLimit = 20ms;
// Marks a quantum the clock posted while it bridged: one posted before the hand-over and run
// after it is dropped (its time has passed, and the tap's audio follows).
constexpr std::uint64_t kBridgedQuantum = std::uint64_t(1) << 63;
constexpr auto kWatchdogMinimumFill = 8ms;
constexpr auto kWatchdogMaximumFill = 500ms;
constexpr auto kWatchdogInterval = 50ms;

const std::array<float, AudioCaptureEngine::quantumSamples> kSilentQuantum {};

} // namespace

// The quantum clock's thread, made once per engine and raised once: while the clock is off it
// waits here, so that an activation finds it running and raised (a thread made then can start
// tens of milliseconds late on a busy machine). Lock order: the engine's generatorLock before
// `lock`; the thread never holds `lock` while it takes generatorLock.
struct AudioCaptureEngine::ClockThread {
    struct Activation {
        std::uint64_t token = 0;
        MonotonicTime start {}; // of the quantum the activation posted itself
    };

    void activate(Activation activation)
    {
        std::lock_guard guard(lock);
        next = activation;
        wake.notify_one();
    }
    // An activation not yet taken is forgotten.
    void cancel()
    {
        std::lock_guard guard(lock);
        next.reset();
    }
    void end()
    {
        std::lock_guard guard(lock);
        ended = true;
        next.reset();
        wake.notify_one();
    }
    // Blocks until an activation comes (taken) or the engine ends (none).
    std::optional<Activation> await()
    {
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return ended || next.has_value(); });
        if (ended)
            return std::nullopt;
        return std::exchange(next, std::nullopt);
    }

    std::mutex lock;
    std::condition_variable wake;
    std::optional<Activation> next;
    bool ended = false;
};

// MARK: Input

void AudioCaptureEngine::handleCoreAudioInput(
    ConstAudioBufferList input, std::uint64_t token, double sampleRate, bool isPlaceholderSelfLoop, bool isFloatInput)
{
    const MonotonicTime now = clock_->now();
    std::optional<MonotonicTime> previous;
    {
        std::lock_guard tokens(ioTokenLock_);
        if (token != activeIOProcToken_)
            return;
        previous = lastIOProcHostTime_;
        lastIOProcHostTime_ = now;
        lastWatchdogHostTime_ = now;
    }
    postponeSilenceWatchdog();
    {
        std::lock_guard generator(generatorLock_);
        if (isHighPrecisionGeneratorActive_)
            return; // the clock thread supplies the quanta
        if (isBridgingTapHandoff_)
            stopQuantumClockLocked(); // the tap takes over from here
    }
    if (previous && now - *previous > kResumeAfterPause && !isCalibrationIsolationActive_.load())
        onTapReconfiguredOrAudioResumed_();

    if (input.empty() || input[0].data == nullptr)
        return;
    const double step = sampleRate > 0 ? sampleRate / targetSampleRate : 48000.0 / targetSampleRate;
    const TestSignalMode mode = currentTestSignalMode_.load();
    const AudioBuffer& first = input[0];
    const bool interleavedStereo = input.size() == 1 && first.numberChannels == 2;
    const std::int64_t frames = first.dataByteSize / (interleavedStereo ? 8 : 4);

    if (mode != TestSignalMode::systemAudio || isPlaceholderSelfLoop) {
        // The chime (or, for the placeholder, silence) takes the place of the input, at the
        // device's pace; the input itself is never read.
        if (frames == 0)
            return;
        {
            std::lock_guard ring(ringLock_);
            pushSynthesizedFramesLocked(frames, step, mode);
        }
        scheduleDrainAvailableQuanta();
        return;
    }

    if (!isFloatInput)
        return;
    if (interleavedStereo) {
        if (first.dataByteSize < 8)
            return;
        resampleAndPushInterleaved(static_cast<const float*>(first.data), first.dataByteSize / 8, step);
    } else if (input.size() == 2 && first.numberChannels == 1 && input[1].numberChannels == 1
        && input[1].data != nullptr) {
        // Planar: one channel per buffer; never read past the shorter one.
        const std::int64_t planarFrames = std::min(first.dataByteSize, input[1].dataByteSize) / 4;
        if (planarFrames == 0)
            return;
        resampleAndPushPlanar(
            static_cast<const float*>(first.data), static_cast<const float*>(input[1].data), planarFrames, step);
    } else {
        return; // mono, more channels or buffers: not a layout this engine reads
    }
    scheduleDrainAvailableQuanta();
}

// MARK: Resampler and ring

template <class Produce>
void AudioCaptureEngine::phaseStepLocked(std::int64_t inputFrames, double step, Produce&& produce)
{
    const auto n = static_cast<double>(inputFrames);
    while (resamplePhase_ < n) {
        produce(resamplePhase_);
        resamplePhase_ += step;
    }
    resamplePhase_ -= n;
}

void AudioCaptureEngine::pushSynthesizedFramesLocked(std::int64_t inputFrames, double step, TestSignalMode mode)
{
    phaseStepLocked(inputFrames, step, [&](double) {
        std::uint64_t frame;
        {
            std::lock_guard synth(testSynthLock_);
            frame = testElapsedFrames_++;
        }
        const auto [left, right] = AcousticTestChimeSynthesizer::sample(frame, mode);
        pushSampleToRingUnlocked(left, right);
    });
}

// Linear interpolation between the input frames around each output position; x[-1] is the last
// frame of the previous buffer, so the output runs one input frame behind the input.
void AudioCaptureEngine::resampleAndPushInterleaved(const float* samples, std::int64_t frameCount, double step)
{
    std::lock_guard ring(ringLock_);
    if (!hasPrevSample_) {
        prevSampleL_ = samples[0];
        prevSampleR_ = samples[1];
        hasPrevSample_ = true;
    }
    phaseStepLocked(frameCount, step, [&](double phase) {
        const auto k = static_cast<std::int64_t>(phase);
        const auto f = static_cast<float>(phase - static_cast<double>(k));
        const float bl = samples[2 * k];
        const float br = samples[2 * k + 1];
        const float al = k == 0 ? prevSampleL_ : samples[2 * (k - 1)];
        const float ar = k == 0 ? prevSampleR_ : samples[2 * (k - 1) + 1];
        pushSampleToRingUnlocked(al + (bl - al) * f, ar + (br - ar) * f);
    });
    prevSampleL_ = samples[2 * (frameCount - 1)];
    prevSampleR_ = samples[2 * (frameCount - 1) + 1];
}

void AudioCaptureEngine::resampleAndPushPlanar(
    const float* left, const float* right, std::int64_t frameCount, double step)
{
    std::lock_guard ring(ringLock_);
    if (!hasPrevSample_) {
        prevSampleL_ = left[0];
        prevSampleR_ = right[0];
        hasPrevSample_ = true;
    }
    phaseStepLocked(frameCount, step, [&](double phase) {
        const auto k = static_cast<std::int64_t>(phase);
        const auto f = static_cast<float>(phase - static_cast<double>(k));
        const float al = k == 0 ? prevSampleL_ : left[k - 1];
        const float ar = k == 0 ? prevSampleR_ : right[k - 1];
        pushSampleToRingUnlocked(al + (left[k] - al) * f, ar + (right[k] - ar) * f);
    });
    prevSampleL_ = left[frameCount - 1];
    prevSampleR_ = right[frameCount - 1];
}

void AudioCaptureEngine::pushSampleToRingUnlocked(float left, float right)
{
    if (ringAvailableFrames_ >= ringCapacityFrames) {
        // Full: the oldest frame goes, the writer never waits.
        ringReadIndex_ = (ringReadIndex_ + 1) % ringCapacityFrames;
        --ringAvailableFrames_;
        ++ringOverflowFrames_;
    }
    ringBuffer_[2 * static_cast<std::size_t>(ringWriteIndex_)] = left;
    ringBuffer_[2 * static_cast<std::size_t>(ringWriteIndex_) + 1] = right;
    ringWriteIndex_ = (ringWriteIndex_ + 1) % ringCapacityFrames;
    ++ringAvailableFrames_;
}

void AudioCaptureEngine::resetRingBuffer()
{
    std::lock_guard ring(ringLock_);
    ringReadIndex_ = 0;
    ringWriteIndex_ = 0;
    ringAvailableFrames_ = 0;
    resamplePhase_ = 0;
    prevSampleL_ = 0;
    prevSampleR_ = 0;
    hasPrevSample_ = false;
    hasPrimedInitialCushion_ = false;
}

// MARK: Emission

void AudioCaptureEngine::scheduleDrainAvailableQuanta()
{
    // One drain pending is enough: it takes every complete quantum there is when it runs.
    if (drainScheduled_.exchange(true))
        return;
    drainRelay_.post(*emissionQueue_);
}

void AudioCaptureEngine::runScheduledDrain(std::uint64_t)
{
    drainScheduled_.store(false);
    drainCompleteQuanta();
}

void AudioCaptureEngine::emitQuantum(std::span<const float> quantum)
{
    onStereoQuantumCaptured_(quantum);
}

void AudioCaptureEngine::drainCompleteQuanta()
{
    std::int64_t overflow = 0;
    {
        std::lock_guard ring(ringLock_);
        overflow = std::exchange(ringOverflowFrames_, 0);
    }
    if (overflow > 0)
        continuity_.record(AudioContinuity::Kind::dropped, std::uint64_t(overflow), "the emission stalled");
    for (;;) {
        {
            std::lock_guard ring(ringLock_);
            if (!hasPrimedInitialCushion_) {
                // After a reset the first quantum waits for a second one behind it.
                if (ringAvailableFrames_ < 2 * quantumFrames)
                    return;
                hasPrimedInitialCushion_ = true;
            }
            if (ringAvailableFrames_ < quantumFrames)
                return;
            // At most two runs: up to the end of the ring, then from its start.
            const int firstRun = std::min(quantumFrames, ringCapacityFrames - ringReadIndex_);
            const float* frames = ringBuffer_.data();
            std::copy_n(frames + 2 * ringReadIndex_, 2 * firstRun, drainQuantumBuffer_.begin());
            std::copy_n(frames, 2 * (quantumFrames - firstRun), drainQuantumBuffer_.begin() + 2 * firstRun);
            ringReadIndex_ = (ringReadIndex_ + quantumFrames) % ringCapacityFrames;
            ringAvailableFrames_ -= quantumFrames;
        }
        emitQuantum(drainQuantumBuffer_);
    }
}

void AudioCaptureEngine::emitSynthesizedTestQuantumOnEmissionQueue(TestSignalMode mode)
{
    std::uint64_t start;
    {
        std::lock_guard synth(testSynthLock_);
        start = testElapsedFrames_;
        testElapsedFrames_ += quantumFrames;
    }
    for (int i = 0; i < quantumFrames; ++i) {
        const auto [left, right] = AcousticTestChimeSynthesizer::sample(start + static_cast<std::uint64_t>(i), mode);
        drainQuantumBuffer_[2 * static_cast<std::size_t>(i)] = left;
        drainQuantumBuffer_[2 * static_cast<std::size_t>(i) + 1] = right;
    }
    emitQuantum(drainQuantumBuffer_);
}

// MARK: Silence watchdog

void AudioCaptureEngine::startSilentKeepAliveEngine()
{
    stopSilentKeepAliveEngine();
    const MonotonicTime now = clock_->now();
    {
        std::lock_guard tokens(ioTokenLock_);
        lastIOProcHostTime_ = now;
        lastWatchdogHostTime_ = now;
    }
    // One-shot, armed again by each tick, so that a tick can pass over the beats that could not
    // fill anything.
    std::lock_guard lock(watchdogLock_);
    const std::uint64_t generation = ++watchdogGeneration_;
    silenceWatchdogTimer_ = DispatchTimer::create(emissionQueue_, [weak = weak_from_this(), generation] {
        if (auto engine = weak.lock())
            engine->rearmSilenceWatchdog(generation, engine->silenceWatchdogTick());
    });
    silenceWatchdogTimer_->schedule(kWatchdogInterval);
}

void AudioCaptureEngine::rearmSilenceWatchdog(std::uint64_t generation, std::chrono::nanoseconds delay)
{
    // Under the lock, so that a tick that ends after the stop, or after a new start, does not
    // bring its timer back nor move the new one.
    std::lock_guard lock(watchdogLock_);
    if (silenceWatchdogTimer_ && generation == watchdogGeneration_)
        silenceWatchdogTimer_->schedule(delay);
}

void AudioCaptureEngine::postponeSilenceWatchdog()
{
    // The tick that this call would make find audio flowing moves to the beat it would have armed
    // next (the first after the idle time), so that while audio flows the watchdog never wakes the
    // emission thread. Where the queue cannot move its tasks, the ticks run as before.
    std::lock_guard lock(watchdogLock_);
    if (silenceWatchdogTimer_)
        silenceWatchdogTimer_->postpone(kWatchdogIdle, kWatchdogInterval);
}

void AudioCaptureEngine::stopSilentKeepAliveEngine()
{
    std::shared_ptr<DispatchTimer> timer;
    {
        std::lock_guard lock(watchdogLock_);
        timer = std::move(silenceWatchdogTimer_);
    }
    if (timer)
        timer->cancel();
}

std::chrono::nanoseconds AudioCaptureEngine::silenceWatchdogTick()
{
    {
        std::lock_guard generator(generatorLock_);
        if (clockSuppliesQuantaLocked())
            return kWatchdogInterval;
    }
    continuity_.flush();
    const AudioObjectID device = inputDevice_.load();
    // A device that calls every cycle itself, silent ones too, is only late: its input waits in
    // the sound server and comes in full. Filling now would put silence before it.
    const bool late = device != kAudioObjectUnknown && hardware_->callsEveryCycle(device);
    const MonotonicTime now = clock_->now();
    std::chrono::nanoseconds fill;
    bool extends = false;
    {
        std::lock_guard tokens(ioTokenLock_);
        if (!lastIOProcHostTime_)
            return kWatchdogInterval;
        const auto sinceInput = std::max<std::chrono::nanoseconds>(now - *lastIOProcHostTime_, {});
        if (sinceInput <= kWatchdogIdle) {
            // While audio flows, the beats before the idle time has passed would find it
            // flowing too (the last call only moves later): the next tick is the first beat
            // after it. This spares the emission thread most of its wake-ups for nothing.
            watchdogFilling_ = false;
            return kWatchdogInterval * ((kWatchdogIdle - sinceInput) / kWatchdogInterval + 1);
        }
        if (late) {
            lastWatchdogHostTime_ = now;
            return kWatchdogInterval;
        }
        const MonotonicTime since
            = std::max(*lastIOProcHostTime_, lastWatchdogHostTime_.value_or(*lastIOProcHostTime_));
        const auto gap = now - since;
        if (gap < kWatchdogMinimumFill)
            return kWatchdogInterval; // left for the next tick
        // A longer gap is skipped beyond half a second.
        fill = gap >= kWatchdogMaximumFill ? std::chrono::nanoseconds(kWatchdogMaximumFill) : gap;
        lastWatchdogHostTime_ = now;
        extends = std::exchange(watchdogFilling_, true);
    }
    const auto frames
        = static_cast<std::int64_t>(std::llround(std::chrono::duration<double>(fill).count() * targetSampleRate));
    const TestSignalMode mode = currentTestSignalMode_.load();
    {
        std::lock_guard ring(ringLock_);
        pushSynthesizedFramesLocked(frames, 1.0, mode);
    }
    if (mode == TestSignalMode::systemAudio)
        continuity_.record(AudioContinuity::Kind::inserted, std::uint64_t(frames), "the device stopped", extends);
    drainCompleteQuanta();
    return kWatchdogInterval;
}

// MARK: Quantum clock

void AudioCaptureEngine::setHighPrecisionGeneratorActive(bool active)
{
    std::uint64_t token;
    {
        std::lock_guard generator(generatorLock_);
        if (isHighPrecisionGeneratorActive_ == active)
            return;
        isHighPrecisionGeneratorActive_ = active;
        isBridgingTapHandoff_ = false;
        token = ++highPrecisionToken_;
        if (active)
            startQuantumClockThreadLocked();
        else
            highPrecisionThread_->cancel();
    }
    resetRingBuffer();
    if (!active)
        return;

    // The first quantum goes out from here, at once; the thread paces the next ones from it.
    const MonotonicTime start = clock_->now();
    postClockQuantum(token);
    std::lock_guard generator(generatorLock_);
    if (isHighPrecisionGeneratorActive_ && highPrecisionToken_ == token)
        highPrecisionThread_->activate({ token, start });
}

bool AudioCaptureEngine::isHighPrecisionGeneratorActive() const
{
    std::lock_guard generator(generatorLock_);
    return isHighPrecisionGeneratorActive_;
}

void AudioCaptureEngine::startQuantumClockThreadLocked()
{
    if (highPrecisionThread_)
        return;
    highPrecisionThread_ = std::make_shared<ClockThread>();
    // The thread holds the engine weakly; the engine's end lets it go.
    std::thread(runQuantumClock, weak_from_this(), clock_, highPrecisionThread_).detach();
}

void AudioCaptureEngine::endQuantumClockThreadLocked()
{
    if (highPrecisionThread_)
        highPrecisionThread_->end();
}

void AudioCaptureEngine::runQuantumClock(
    std::weak_ptr<AudioCaptureEngine> weakEngine, std::shared_ptr<CaptureClock> clock, std::shared_ptr<ClockThread> thread)
{
    setCurrentThreadName("com.quillmarsh.Tandrel.HighPrecisionQuantumClock");
    // Raised once, for the engine's life: it runs only while the clock is on, and waits otherwise.
    AudioThreadPriority::shared().raiseCurrentThread("quantum clock");
    while (const auto activation = thread->await()) {
        if (!paceQuanta(weakEngine, *clock, activation->token, activation->start))
            return;
    }
}

bool AudioCaptureEngine::paceQuanta(
    const std::weak_ptr<AudioCaptureEngine>& weakEngine, const CaptureClock& clock, std::uint64_t token, MonotonicTime start)
{
    // The quantum at `start` has been posted.
    MonotonicTime deadline = start;
    for (;;) {
        // Absolute deadlines: the pace does not drift. A thread late by more than two periods
        // starts afresh from now; a smaller delay is caught up by posting without waiting.
        deadline += kQuantumPeriod;
        const MonotonicTime now = clock.now();
        if (deadline < now && now - deadline > 2 * kQuantumPeriod)
            deadline = now + kQuantumPeriod;
        clock.waitUntil(deadline);
        auto engine = weakEngine.lock();
        if (!engine)
            return false;
        bool bridging = false;
        {
            std::lock_guard generator(engine->generatorLock_);
            if (!engine->clockSuppliesQuantaLocked() || engine->highPrecisionToken_ != token)
                return true; // switched off or again: back to the wait
            bridging = engine->isBridgingTapHandoff_;
            if (bridging && deadline - engine->bridgeSince_ > kBridgeLimit) {
                engine->stopQuantumClockLocked();
                return true;
            }
        }
        engine->postClockQuantum(bridging ? token | kBridgedQuantum : token);
    }
}

void AudioCaptureEngine::stopQuantumClockLocked()
{
    isBridgingTapHandoff_ = false;
    ++highPrecisionToken_;
    if (highPrecisionThread_)
        highPrecisionThread_->cancel();
}

void AudioCaptureEngine::postClockQuantum(std::uint64_t token)
{
    clockQuantumRelay_.post(*emissionQueue_, token);
}

void AudioCaptureEngine::emitClockQuantum(std::uint64_t posted)
{
    {
        // A quantum posted by a clock thread that has been replaced or stopped is dropped.
        std::lock_guard generator(generatorLock_);
        const std::uint64_t token = posted & ~kBridgedQuantum;
        if (!clockSuppliesQuantaLocked() || highPrecisionToken_ != token)
            return;
        if (isBridgingTapHandoff_ && (posted & kBridgedQuantum) == 0)
            return;
    }
    const TestSignalMode mode = currentTestSignalMode_.load();
    if (mode != TestSignalMode::systemAudio)
        emitSynthesizedTestQuantumOnEmissionQueue(mode);
    else
        emitQuantum(kSilentQuantum);
}

// The clock's quanta bridge the hand-over: a tap's next input comes up to a cycle later, and the
// clock's last quantum came up to a period before.
void AudioCaptureEngine::deactivateHighPrecisionGeneratorOnTapHandoff()
{
    {
        std::lock_guard generator(generatorLock_);
        const bool running = isHighPrecisionGeneratorActive_;
        isHighPrecisionGeneratorActive_ = false;
        if (running) {
            isBridgingTapHandoff_ = true;
            bridgeSince_ = clock_->now();
        } else {
            stopQuantumClockLocked();
        }
    }
    const MonotonicTime now = clock_->now();
    {
        std::lock_guard tokens(ioTokenLock_);
        lastIOProcHostTime_ = now;
        lastWatchdogHostTime_ = now;
    }
    std::lock_guard ring(ringLock_);
    ringReadIndex_ = 0;
    ringWriteIndex_ = 0;
    ringAvailableFrames_ = 0;
    resamplePhase_ = 0;
    prevSampleL_ = 0;
    prevSampleR_ = 0;
    hasPrevSample_ = false;
    // The new tap's first quantum goes out at once, without waiting for a cushion.
    hasPrimedInitialCushion_ = true;
}

} // namespace tandrel
