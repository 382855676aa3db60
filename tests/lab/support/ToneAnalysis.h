#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel::lab {

// Measurements that tell a played test tone from silence, noise or another tone. Pure functions.

// One slot (0 left, 1 right) of interleaved stereo samples, scaled to -1...1.
std::vector<double> slotSignal(std::span<const std::int16_t> interleaved, int slot);

// Frames [begin, end) between the first and the last 10 ms block whose RMS exceeds `threshold`.
struct SoundSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t frames() const { return end - begin; }
};
std::optional<SoundSpan> findSound(std::span<const double> signal, double threshold, double sampleRate);

double rms(std::span<const double> signal);

// Peak amplitude of the sinusoid at `frequency` in `signal` (Goertzel over a Hann window, so a
// tone between bins still measures within a fraction of a dB).
double toneAmplitude(std::span<const double> signal, double frequency, double sampleRate);

// Frequency from the rising zero crossings (interpolated between samples); 0 without two of them.
double zeroCrossingFrequency(std::span<const double> signal, double sampleRate);

// What one slot played of an expected tone.
struct ToneReport {
    SoundSpan sound; // where the slot is above the threshold
    // Over the steady middle of the sound (its first and last 0.5 s, or 20 %, left out):
    double frequency = 0.0; // zero-crossing estimate
    double level = 0.0; // amplitude at the expected frequency
    double purity = 0.0; // level / (sqrt 2 * RMS): 1 for the pure tone, less for anything added
    double otherLevel = 0.0; // amplitude at `otherFrequency` (another slot's tone, say)
    // Over the whole sound: frames of the longest run of 10 ms blocks at or below the threshold,
    // a break in the tone (0 when it never stops between its start and its end).
    std::size_t longestDropout = 0;
};
// Empty when the slot has no sound above `threshold` (RMS per 10 ms block) or less than 0.2 s.
std::optional<ToneReport> measureTone(
    std::span<const double> slot, double frequency, double otherFrequency, double threshold, double sampleRate);

} // namespace tandrel::lab
