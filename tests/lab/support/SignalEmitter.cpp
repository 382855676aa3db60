#include "tests/lab/support/SignalEmitter.h"

#include <array>
#include <chrono>
#include <cmath>

namespace tandrel::lab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = ToneSignal::kSampleRate;
constexpr std::size_t kFramesPerQuantum = SplitStereoQuantum::kFramesPerQuantum;

} // namespace

std::uint64_t SignalEmitter::toneEndFrame(const ToneSignal& signal)
{
    return static_cast<std::uint64_t>(std::llround((signal.leadInSeconds + signal.toneSeconds) * kRate));
}

void SignalEmitter::run(const std::stop_token& stop, AirPlayTransmitter& transmitter, DSPProcessor& dsp, const ToneSignal& signal)
{
    const auto start = Clock::now();
    const auto quantum = std::chrono::duration<double>(kFramesPerQuantum / kRate);
    std::array<float, 2 * kFramesPerQuantum> captured {};
    for (std::uint64_t n = 0; !stop.stop_requested(); ++n) {
        const std::uint64_t toneEnd = toneEnd_.load();
        for (std::size_t i = 0; i < kFramesPerQuantum; ++i) {
            const std::uint64_t frame = n * kFramesPerQuantum + i;
            const bool cut = frame >= toneEnd;
            captured[2 * i] = cut ? 0.0F : static_cast<float>(signal.sample(frame, 0)) / 32767.0F;
            captured[2 * i + 1] = cut ? 0.0F : static_cast<float>(signal.sample(frame, 1)) / 32767.0F;
        }
        transmitter.transmitSplitQuantum(dsp.processStereoQuantum(captured));
        emitted_.store((n + 1) * kFramesPerQuantum);
        // The pace of the capture clock; nothing is asserted on it.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(quantum * (n + 1)));
    }
}

} // namespace tandrel::lab
