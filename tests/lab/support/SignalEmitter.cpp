/*
 * Feeds a synthetic tone through the DSP into the transmitter on its own thread, one quantum at a
 * time, paced by the steady clock. Other threads steer and watch the run through atomics: the end
 * frame goes in, the emitted count and the two longest delays come out. Deadlines are counted from
 * the start of the run, so one late wake does not shift the later ones.
 */
#include "tests/lab/support/SignalEmitter.h"

#include "platform/realtime/AudioThreadPriority.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace tandrel::lab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = ToneSignal::kSampleRate;
constexpr std::size_t kFramesPerQuantum = SplitStereoQuantum::kFramesPerQuantum;

void keepLongest(std::atomic<std::int64_t>& longest, Clock::duration span)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    std::int64_t seen = longest.load();
    // A failed exchange reloads `seen`, so the loop ends once `us` is stored or a span at least as
    // long is already there.
    while (us > seen && !longest.compare_exchange_weak(seen, us)) { }
}

} // namespace

std::uint64_t SignalEmitter::toneEndFrame(const ToneSignal& signal)
{
    // With the default 0.5 s lead-in and 3 s tone this is 3.5 * 44100 = 154350, the first silent
    // frame after the tone.
    return static_cast<std::uint64_t>(std::llround((signal.leadInSeconds + signal.toneSeconds) * kRate));
}

void SignalEmitter::run(const std::stop_token& stop, AirPlayTransmitter& transmitter, DSPProcessor& dsp, const ToneSignal& signal)
{
    // Raised as the capture's own emission is: a busy machine that holds it half a second makes
    // the transmitter flush, rightly, and the lab would judge the machine.
    AudioThreadPriority::shared().raiseCurrentThread("lab emitter");
    const auto start = Clock::now();
    const auto quantum = std::chrono::duration<double>(kFramesPerQuantum / kRate);
    std::array<float, 2 * kFramesPerQuantum> captured {};
    for (std::uint64_t n = 0; !stop.stop_requested(); ++n) {
        // Read once per quantum, so a new end takes effect with the next quantum built. It may
        // fall inside one, which is why the cut is tested per frame.
        const std::uint64_t toneEnd = toneEnd_.load();
        for (std::size_t i = 0; i < kFramesPerQuantum; ++i) {
            const std::uint64_t frame = n * kFramesPerQuantum + i;
            const bool cut = frame >= toneEnd;
            captured[2 * i] = cut ? 0.0F : static_cast<float>(signal.sample(frame, 0)) / 32767.0F;
            captured[2 * i + 1] = cut ? 0.0F : static_cast<float>(signal.sample(frame, 1)) / 32767.0F;
        }
        const auto calling = Clock::now();
        transmitter.transmitSplitQuantum(dsp.processStereoQuantum(captured));
        const auto called = Clock::now();
        // Stored after the call returns, so a reader never counts frames the transmitter has not
        // been given.
        emitted_.store((n + 1) * kFramesPerQuantum);
        keepLongest(longestCall_, called - calling);
        // The pace of the capture clock; nothing is asserted on it.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(quantum * (n + 1));
        // When a call overran, `due` is already past and this returns at once, so the loop catches
        // up.
        std::this_thread::sleep_until(due);
        // Counted from the later of the two, to keep a slow call out of it: due at 8 ms, call back
        // at 20 ms and awake at 21 ms gives 1 ms, not 13.
        keepLongest(longestLateWake_, Clock::now() - std::max(due, called));
    }
}

} // namespace tandrel::lab
