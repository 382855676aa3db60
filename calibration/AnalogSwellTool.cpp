// Writes the introduction's sound, "03_Tandrel_AnalogSwell_Pro.wav", at build time: a detuned
// A-major chord whose level and brightness swell to the visual climax at 0.4 s and then die
// away over about two seconds, with a breath of noise on the rise. 44.1 kHz, 16-bit stereo.
// Usage: tandrel_analog_swell OUTPUT.wav
#include "calibration/PcmWav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr double kLength = 2.9;
constexpr double kClimax = 0.4;
constexpr double kPeak = 0.7;

double smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

std::vector<float> synthesise()
{
    const double notes[] = {110.0, 164.81, 220.0, 277.18, 329.63}; // A2 E3 A3 C#4 E4
    const std::size_t frames = std::size_t(kLength * kRate);
    std::vector<float> out(frames * 2);
    std::mt19937 random(20261212);
    std::uniform_real_distribution<double> white(-1, 1);
    double noise = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double level = t < kClimax ? std::pow(smoothstep(t / kClimax), 1.5) : std::exp(-(t - kClimax) / 0.65);
        const double tail = 1 - smoothstep((t - (kLength - 0.08)) / 0.08); // no click at the end
        const double brightness = 1.5 + 6 * level; // a low-pass that opens with the swell
        noise = 0.97 * noise + 0.03 * white(random);
        const double breath = noise * 2.5 * smoothstep(t / kClimax) * (t < kClimax ? 1 : std::exp(-(t - kClimax) / 0.12));
        for (int channel = 0; channel < 2; ++channel) {
            const double detune = channel == 0 ? 0.9985 : 1.0015;
            double sum = 0;
            for (const double note : notes) {
                for (int harmonic = 1; harmonic <= 8; ++harmonic) {
                    const double weight = std::exp(-(harmonic - 1) / brightness) / harmonic;
                    sum += weight * std::sin(2 * std::numbers::pi * note * detune * harmonic * t);
                }
            }
            out[i * 2 + std::size_t(channel)] = float((sum / 8 + breath) * level * tail);
        }
    }
    float largest = 0;
    for (const float sample : out)
        largest = std::max(largest, std::abs(sample));
    for (float& sample : out)
        sample = float(sample / largest * kPeak);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    const auto samples = synthesise();
    const auto bytes = tandrel::PcmWav::encode16(kRate, 2, samples);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
