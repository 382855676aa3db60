#include "capture/AcousticTestChimeSynthesizer.h"

#include <cmath>
#include <numbers>

namespace tandrel {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kAttackSeconds = 0.014;
constexpr double kFadeStart = 1.08;
constexpr double kFadeSeconds = 0.18;
constexpr double kSilentFrom = 1.26;
constexpr double kChordLevel = 0.85;

// Three partials at f, 2f and 3f with relative levels 1, 0.2, 0.04; the upper partials decay
// faster, which is what makes the tone sound like a struck bell rather than an organ.
struct Note {
    double omega; // rad/s of the fundamental
    double onset; // s into the cycle
    double level;
    double decay; // s, of the fundamental
    double decay2;
    double decay3;
};

constexpr Note makeNote(double frequency, double onset, double level, bool early)
{
    return early ? Note { kTwoPi * frequency, onset, level, 0.34, 0.102, 0.0476 }
                 : Note { kTwoPi * frequency, onset, level, 0.44, 0.132, 0.0616 };
}

constexpr Note kC4 = makeNote(261.63, 0.005, 0.48, true);
constexpr Note kG4 = makeNote(392.00, 0.195, 0.45, false);
constexpr Note kE4 = makeNote(329.63, 0.005, 0.465, true);
constexpr Note kB4 = makeNote(493.88, 0.195, 0.435, false);

double noteValue(const Note& note, double t)
{
    const double tau = t - note.onset;
    if (tau <= 0)
        return 0;
    // A 14 ms raised-cosine rise so that each note starts from zero.
    const double attack
        = tau >= kAttackSeconds ? note.level : note.level * (1 - std::cos(std::numbers::pi * tau / kAttackSeconds)) / 2;
    return attack
        * (std::sin(note.omega * tau) * std::exp(-tau / note.decay)
            + 0.2 * std::sin(2 * note.omega * tau) * std::exp(-tau / note.decay2)
            + 0.04 * std::sin(3 * note.omega * tau) * std::exp(-tau / note.decay3));
}

} // namespace

std::pair<float, float> AcousticTestChimeSynthesizer::sample(std::uint64_t frame, TestSignalMode mode)
{
    if (mode == TestSignalMode::systemAudio)
        return { 0.0f, 0.0f };
    const double t = static_cast<double>(frame % cycleFrames) / sampleRate;
    if (t >= kSilentFrom)
        return { 0.0f, 0.0f };
    double fade = 1;
    if (t >= kFadeStart)
        fade = (std::cos((t - kFadeStart) * std::numbers::pi / kFadeSeconds) + 1) / 2;
    if (fade <= 0)
        return { 0.0f, 0.0f };

    const auto left = [&] { return fade * (noteValue(kC4, t) + noteValue(kG4, t)); };
    const auto right = [&] { return fade * (noteValue(kE4, t) + noteValue(kB4, t)); };
    switch (mode) {
    case TestSignalMode::alternatingStereo:
        if ((frame / cycleFrames) % 2 == 0)
            return { static_cast<float>(left()), 0.0f };
        return { 0.0f, static_cast<float>(right()) };
    case TestSignalMode::leftChime:
        return { static_cast<float>(left()), 0.0f };
    case TestSignalMode::rightChime:
        return { 0.0f, static_cast<float>(right()) };
    case TestSignalMode::stereoChord:
        return { static_cast<float>(kChordLevel * left()), static_cast<float>(kChordLevel * right()) };
    case TestSignalMode::systemAudio:
        break;
    }
    return { 0.0f, 0.0f };
}

} // namespace tandrel
