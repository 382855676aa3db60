#include "capture/AcousticTestChimeSynthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace tandrel {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kAttackSeconds = 0.014;
constexpr double kFadeStart = 1.08;
constexpr double kFadeSeconds = 0.18;
constexpr double kChordLevel = 0.85;
// Frames before 1.26 s (55566 / 44100 s); from there to the end of the cycle everything is zero.
constexpr std::size_t kSoundingFrames = 55566;

// Three partials at f, 2f and 3f with relative levels 1, 0.2, 0.04; the upper partials decay
// faster, which is what makes the tone sound like a struck bell rather than an organ.
struct Note {
    double omega; // rad/s of the fundamental
    double onset; // s into the cycle
    double level;
    std::array<double, 3> decay; // s, of each partial
};

constexpr std::array<double, 3> kPartialLevel { 1.0, 0.2, 0.04 };

constexpr Note makeNote(double frequency, double onset, double level, bool early)
{
    return early ? Note { kTwoPi * frequency, onset, level, { 0.34, 0.102, 0.0476 } }
                 : Note { kTwoPi * frequency, onset, level, { 0.44, 0.132, 0.0616 } };
}

constexpr Note kC4 = makeNote(261.63, 0.005, 0.48, true);
constexpr Note kG4 = makeNote(392.00, 0.195, 0.45, false);
constexpr Note kE4 = makeNote(329.63, 0.005, 0.465, true);
constexpr Note kB4 = makeNote(493.88, 0.195, 0.435, false);

// One note, frame after frame. Each partial is a decaying phasor advanced by one complex
// multiplication per frame instead of a sin and an exp; it is set exactly again every 4096 frames,
// which keeps the rounding of the recurrence far below 1e-9.
class NoteOscillator {
public:
    explicit NoteOscillator(const Note& note) : note_(note)
    {
        const double dt = 1.0 / AcousticTestChimeSynthesizer::sampleRate;
        for (std::size_t p = 0; p < 3; ++p)
            step_[p] = std::polar(std::exp(-dt / note.decay[p]), double(p + 1) * note.omega * dt);
    }

    // Frames must come in order, from 0.
    double next(std::size_t frame)
    {
        constexpr std::size_t kReseedEvery = 4096;
        const double tau = double(frame) / AcousticTestChimeSynthesizer::sampleRate - note_.onset;
        if (tau <= 0)
            return 0;
        const bool reseed = sinceSeed_++ >= kReseedEvery;
        if (reseed)
            sinceSeed_ = 1;
        double value = 0;
        for (std::size_t p = 0; p < 3; ++p) {
            if (reseed)
                phasor_[p] = std::polar(std::exp(-tau / note_.decay[p]), double(p + 1) * note_.omega * tau);
            value += kPartialLevel[p] * phasor_[p].imag();
            phasor_[p] *= step_[p];
        }
        // A 14 ms raised-cosine rise so that each note starts from zero.
        const double attack = tau >= kAttackSeconds
            ? note_.level
            : note_.level * (1 - std::cos(std::numbers::pi * tau / kAttackSeconds)) / 2;
        return attack * value;
    }

private:
    Note note_;
    std::array<std::complex<double>, 3> step_ {};
    std::array<std::complex<double>, 3> phasor_ {};
    std::size_t sinceSeed_ = std::size_t(-1);
};

// The sounding part of one cycle, left and right chime before the mode's level. Built once, on
// first use (well under a millisecond); a quantum is then 352 look-ups.
struct ChimeTable {
    std::array<float, kSoundingFrames> left {};
    std::array<float, kSoundingFrames> right {};

    ChimeTable()
    {
        NoteOscillator c4(kC4), g4(kG4), e4(kE4), b4(kB4);
        for (std::size_t frame = 0; frame < kSoundingFrames; ++frame) {
            const double t = double(frame) / AcousticTestChimeSynthesizer::sampleRate;
            double fade = 1;
            if (t >= kFadeStart)
                fade = std::max(0.0, (std::cos((t - kFadeStart) * std::numbers::pi / kFadeSeconds) + 1) / 2);
            left[frame] = float(fade * (c4.next(frame) + g4.next(frame)));
            right[frame] = float(fade * (e4.next(frame) + b4.next(frame)));
        }
    }
};

const ChimeTable& chimeTable()
{
    // Static storage, not the heap: 444 KB that a quantum path may read without allocating.
    static const ChimeTable table;
    return table;
}

} // namespace

std::pair<float, float> AcousticTestChimeSynthesizer::sample(std::uint64_t frame, TestSignalMode mode)
{
    if (mode == TestSignalMode::systemAudio)
        return { 0.0f, 0.0f };
    const std::uint64_t inCycle = frame % cycleFrames;
    if (inCycle >= kSoundingFrames)
        return { 0.0f, 0.0f };
    const ChimeTable& table = chimeTable();
    const float left = table.left[inCycle];
    const float right = table.right[inCycle];
    switch (mode) {
    case TestSignalMode::alternatingStereo:
        if ((frame / cycleFrames) % 2 == 0)
            return { left, 0.0f };
        return { 0.0f, right };
    case TestSignalMode::leftChime:
        return { left, 0.0f };
    case TestSignalMode::rightChime:
        return { 0.0f, right };
    case TestSignalMode::stereoChord:
        return { float(kChordLevel * left), float(kChordLevel * right) };
    case TestSignalMode::systemAudio:
        break;
    }
    return { 0.0f, 0.0f };
}

} // namespace tandrel
