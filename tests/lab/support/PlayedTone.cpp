/*
 * Judges what a receiver wrote against the signal that was sent, one slot at a time. The two
 * expect functions record GoogleTest failures in the running test and name the slot, while
 * playedPastTone() only answers yes or no, so a test can poll it as the PCM grows.
 */
#include "tests/lab/support/PlayedTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tandrel::lab {

std::optional<ToneReport> expectSlotPlaysTone(
    std::span<const std::int16_t> interleaved, int slot, const ExpectedTone& tone, double sampleRate)
{
    const auto signal = slotSignal(interleaved, slot);
    // Sound counts from a tenth of the expected amplitude, 20 dB below it.
    auto report = measureTone(signal, tone.frequency, tone.otherFrequency, tone.amplitude / 10.0, sampleRate);
    if (!report) {
        ADD_FAILURE() << "slot " << slot << " played no tone";
        return report;
    }
    if (tone.seconds) {
        EXPECT_NEAR(static_cast<double>(report->sound.frames()) / sampleRate, *tone.seconds, 0.03)
            << "slot " << slot << ": tone duration";
    }
    EXPECT_NEAR(report->frequency, tone.frequency, tone.frequency * 0.005) << "slot " << slot << ": frequency";
    // The level ratio in decibels: within 1 dB, a tone sent at 0.5 may measure from about 0.446 to
    // 0.561.
    EXPECT_NEAR(20.0 * std::log10(report->level / tone.amplitude), 0.0, 1.0)
        << "slot " << slot << ": level " << report->level << " for " << tone.amplitude;
    EXPECT_EQ(report->longestDropout, 0u) << "slot " << slot << ": the tone breaks off for "
                                          << static_cast<double>(report->longestDropout) * 1000.0 / sampleRate << " ms";
    EXPECT_GT(report->purity, 0.98) << "slot " << slot << ": holds more than the tone";
    EXPECT_LT(report->otherLevel, tone.amplitude * 0.01)
        << "slot " << slot << ": the tone at " << tone.otherFrequency << " Hz leaks in";
    return report;
}

void expectPlayBeginsWithFirstQuantumRamp(std::span<const std::int16_t> interleaved, int slot)
{
    // Well above the receiver's ±1 LSB dither, well below the ramp's later steps.
    constexpr int kThreshold = ToneSignal::kRampStep / 4;
    const std::size_t frames = interleaved.size() / ReceiverPCM::kSlots;
    std::size_t first = 0;
    while (first < frames && std::abs(interleaved[first * ReceiverPCM::kSlots + slot]) <= kThreshold)
        ++first;
    // Keeps played() inside the buffer, and also ends the check for a silent slot, where first has
    // run up to frames.
    ASSERT_LE(first + ToneSignal::kQuantumFrames, frames) << "slot " << slot << " played no whole first quantum";
    auto played = [&](std::size_t i) {
        return static_cast<double>(interleaved[(first + i) * ReceiverPCM::kSlots + slot]);
    };
    // The gain from the last step of the ramp; then every frame of the quantum on that line.
    const double gain = played(ToneSignal::kQuantumFrames - 1)
        / static_cast<double>(ToneSignal::kQuantumFrames * ToneSignal::kRampStep);
    // Only the size of the gain matters, so a path that inverts the wave still passes.
    ASSERT_GT(std::abs(gain), 0.1) << "slot " << slot << " starts with something else than the ramp";
    std::size_t off = 0;
    for (std::size_t i = 0; i < ToneSignal::kQuantumFrames; ++i) {
        const double expected = gain * static_cast<double>((i + 1) * ToneSignal::kRampStep);
        // Allows 3 LSB for dither and rounding plus 1 % of the value: where 1000 is expected, a
        // sample may be off by 13.
        if (std::abs(played(i) - expected) > 3.0 + 0.01 * std::abs(expected))
            ++off;
    }
    EXPECT_EQ(off, 0u) << "slot " << slot << ": the first sound is not the first quantum's ramp (first value "
                       << played(0) << ", gain " << gain << ")";
}

bool playedPastTone(const ReceiverPCM& pcm, const ToneSignal& signal)
{
    const auto left = slotSignal(pcm.samplesSinceMark(), 0);
    const auto sound = findSound(left, signal.amplitude / 10.0, ReceiverPCM::kSampleRate);
    // For a 10 s tone this asks for about 396900 frames of sound, 9 s, and then about 13230 more
    // frames after its end.
    return sound && sound->frames() >= static_cast<std::size_t>(signal.toneSeconds * ReceiverPCM::kSampleRate * 0.9)
        && left.size() >= sound->end + static_cast<std::size_t>(0.3 * ReceiverPCM::kSampleRate);
}

} // namespace tandrel::lab
