/*
 * Turns one slot of recorded stereo into figures for a tone. The full measurement first finds the
 * span above the threshold, then takes frequency, level, purity and the other tone's level from
 * its trimmed middle, while the dropout search covers the whole span. Both block scans use the
 * same 10 ms size and the same threshold test, and the second starts at the sound's first block,
 * so their blocks line up.
 */
#include "tests/lab/support/ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tandrel::lab {

std::vector<double> slotSignal(std::span<const std::int16_t> interleaved, int slot)
{
    std::vector<double> signal;
    signal.reserve(interleaved.size() / 2);
    for (std::size_t i = static_cast<std::size_t>(slot); i < interleaved.size(); i += 2)
        signal.push_back(interleaved[i] / 32768.0);
    return signal;
}

double rms(std::span<const double> signal)
{
    if (signal.empty())
        return 0.0;
    double sum = 0.0;
    for (double x : signal)
        sum += x * x;
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

std::optional<SoundSpan> findSound(std::span<const double> signal, double threshold, double sampleRate)
{
    // 441 frames at 44100 Hz; a shorter remainder at the end is not examined. The rate must be at
    // least 100 Hz for a block to hold a frame and the loop to advance.
    const auto block = static_cast<std::size_t>(sampleRate / 100.0);
    std::optional<SoundSpan> span;
    for (std::size_t start = 0; start + block <= signal.size(); start += block) {
        if (rms(signal.subspan(start, block)) <= threshold)
            continue;
        if (!span)
            span = SoundSpan { start, start + block };
        // Quiet blocks between loud ones stay inside the span: loud blocks 2 and 5 of 441 frames
        // give begin 882 and end 2646.
        span->end = start + block;
    }
    return span;
}

namespace {

// Frames of the longest run of quiet 10 ms blocks inside `sound`, counted from its start.
std::size_t longestQuietRun(std::span<const double> signal, SoundSpan sound, double threshold, double sampleRate)
{
    const auto block = static_cast<std::size_t>(sampleRate / 100.0);
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t start = sound.begin; start + block <= sound.end; start += block) {
        run = rms(signal.subspan(start, block)) <= threshold ? run + block : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

double toneAmplitude(std::span<const double> signal, double frequency, double sampleRate)
{
    const std::size_t n = signal.size();
    // The window divides by n - 1, which a single sample would make zero.
    if (n < 2)
        return 0.0;
    const double omega = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(omega);
    double windowSum = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double window
            = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += window;
        // The last two states are enough to get the power at one frequency after the loop, and
        // that frequency need not be a multiple of sampleRate / n.
        const double s0 = signal[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A sine of amplitude A reaches a magnitude of about A * windowSum / 2, so this scaling gives
    // A back. Rounding can leave a tiny negative power, which the square root must not see.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

double zeroCrossingFrequency(std::span<const double> signal, double sampleRate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0.0 && signal[i] >= 0.0) {
            // Where the line between the two samples meets zero: -0.2 at index 9 and 0.6 at 10
            // give 9 + 0.2 / 0.8 = 9.25.
            const double at = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // Crossings bound one period fewer than their number: three at 10, 54.1 and 98.2 give 2 *
    // 44100 / 88.2 = 1000 Hz.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

std::optional<ToneReport> measureTone(
    std::span<const double> slot, double frequency, double otherFrequency, double threshold, double sampleRate)
{
    const auto sound = findSound(slot, threshold, sampleRate);
    if (!sound || static_cast<double>(sound->frames()) < 0.2 * sampleRate)
        return std::nullopt;
    // A 3 s sound loses 0.5 s at each end; a 1 s sound loses a fifth, 0.2 s, at each end and keeps
    // 0.6 s.
    const auto edge = std::min(static_cast<std::size_t>(0.5 * sampleRate), sound->frames() / 5);
    const auto middle = slot.subspan(sound->begin + edge, sound->frames() - 2 * edge);
    ToneReport report;
    report.sound = *sound;
    report.frequency = zeroCrossingFrequency(middle, sampleRate);
    report.level = toneAmplitude(middle, frequency, sampleRate);
    const double total = rms(middle);
    // The middle can be silent when the sound is loud only near its ends; purity is then 0 instead
    // of a division by zero.
    report.purity = total > 0.0 ? report.level / (std::sqrt(2.0) * total) : 0.0;
    report.otherLevel = toneAmplitude(middle, otherFrequency, sampleRate);
    report.longestDropout = longestQuietRun(slot, *sound, threshold, sampleRate);
    return report;
}

} // namespace tandrel::lab
