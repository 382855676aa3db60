/*
 * Generates the left and right chirps and measures when they arrive in a microphone recording. An
 * analysis first passes a length gate, then fetches the detectors for its rate and chirp length,
 * turns the schedule into search windows in recording samples, and converts the detected sample
 * indexes to milliseconds and decibels. The stereo analysis also weighs each side's chirp against
 * the other one before it accepts an arrival. The only state that outlives a call is the detector
 * cache, guarded by its own mutex.
 */
#include "calibration/AcousticSyncCalibrator.h"

#include "calibration/DirectPathDetector.h"
#include "calibration/MatchedFilterCorrelation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace tandrel::AcousticSyncCalibrator {

namespace {

constexpr double kReferenceFadeSec = 0.022;
constexpr std::size_t kMinimumReferenceLength = 32;
constexpr std::size_t kGateMarginSamples = 64;
constexpr double kEarlyWindowSec = 0.025; // how long before its expected position a chirp is looked for
constexpr double kDelayLimitMs = 2500;
constexpr double kDelayDeadBandMs = 0.45;
// A side whose own chirp correlates below this share of the other chirp around its detected
// arrival is silent: what was found there is the other chirp's cross-talk (about 0.06).
constexpr float kMinimumOwnToOtherRatio = 0.12f;

enum class Side { left, right };

Error analysisError(int code, std::string message) { return Error { kErrorDomain, code, std::move(message) }; }

Error weakSignal(Side side)
{
    return analysisError(side == Side::left ? -2 : -3,
        std::string(side == Side::left ? "Left" : "Right") + " speaker signal too weak or masked by ambient noise.");
}

// A position computed from caller-supplied values, kept within a range that the detector clamps
// safely (a non-finite value lands below the recording).
std::int64_t position(double value, std::size_t recordingLength)
{
    // Twice the recording length plus one lies beyond both ends of the recording, so an
    // out-of-range position stays out of range while the cast to an integer stays defined. For
    // 48000 samples the limit is 96001, and a value of 1e300 becomes 96001.
    const double limit = 2.0 * double(recordingLength) + 1.0;
    if (!std::isfinite(value))
        return -std::int64_t(limit);
    return std::int64_t(std::clamp(std::round(value), -limit, limit));
}

// The check every analysis starts with: a usable rate, a reference of at least 32 samples and a
// recording longer than the reference by more than 64 samples.
bool passesGate(std::size_t recordingLength, double micSampleRate, double chirpDurationSec)
{
    if (!(std::isfinite(micSampleRate) && micSampleRate > 0))
        return false;
    // At 48000 Hz a 0.05 s chirp gives n = 2400, so the recording needs at least 2465 samples. A
    // duration that is NaN or infinite fails one of the two comparisons and is rejected too.
    const double n = std::round(micSampleRate * chirpDurationSec);
    return n >= double(kMinimumReferenceLength) && double(recordingLength) > n + double(kGateMarginSamples);
}

// Both chirps' detectors at one microphone rate and chirp length. Building them (FFT plans, the
// references' spectra, each chirp's own edge) costs more than an analysis, so the last few are
// kept; a calibration's passes and every later one at the same rate reuse them.
struct ChirpDetectors {
    DirectPathDetector left;
    DirectPathDetector right;

    ChirpDetectors(double rate, double chirpDurationSec)
        : left(generateLogChirp(rate, chirpDurationSec, leftChirpF0, leftChirpF1, kReferenceFadeSec, 1.0f), rate)
        , right(generateLogChirp(rate, chirpDurationSec, rightChirpF0, rightChirpF1, kReferenceFadeSec, 1.0f), rate)
    {
    }
    const DirectPathDetector& operator[](Side side) const { return side == Side::left ? left : right; }
};

// Returns shared ownership, so an entry dropped from the cache by another thread stays alive for
// the analysis still using it. The detectors are built while the lock is held: a second thread
// asking for the same pair waits and then reuses them instead of building its own.
std::shared_ptr<const ChirpDetectors> chirpDetectors(double rate, double chirpDurationSec)
{
    struct Entry {
        double rate;
        double chirpDurationSec;
        std::shared_ptr<const ChirpDetectors> detectors;
    };
    constexpr std::size_t kKept = 4;
    static std::mutex lock;
    static std::vector<Entry> kept; // the most recently used last
    std::lock_guard guard(lock);
    // The keys are compared exactly, so even a tiny difference in rate gets its own entry. The
    // gate has already refused NaN, which would never equal itself and would add a new entry on
    // each call.
    const auto found = std::find_if(kept.begin(), kept.end(),
        [&](const Entry& e) { return e.rate == rate && e.chirpDurationSec == chirpDurationSec; });
    if (found != kept.end()) {
        // Moves the found entry to the end and closes the gap: with B found, A B C D becomes A C D
        // B. The front is therefore the least recently used entry, the one erased below.
        std::rotate(found, found + 1, kept.end());
        return kept.back().detectors;
    }
    if (kept.size() == kKept)
        kept.erase(kept.begin());
    kept.push_back({ rate, chirpDurationSec, std::make_shared<const ChirpDetectors>(rate, chirpDurationSec) });
    return kept.back().detectors;
}

struct SearchWindow {
    std::int64_t expected = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};
SearchWindow searchWindow(
    std::size_t recordingLength, std::int64_t start, double rate, double offsetSec, double maxPathLatencySec)
{
    // With start 1000, 48000 Hz, an offset of 0.5 s and a path latency of 0.72 s, the chirp is
    // expected at 25000 and looked for from 23800 to 59560, provided the recording is long enough
    // that nothing is clamped.
    const double expected = double(start) + std::round(rate * offsetSec);
    return { position(expected, recordingLength), position(expected - std::round(rate * kEarlyWindowSec), recordingLength),
        position(expected + std::round(rate * maxPathLatencySec), recordingLength) };
}

// An index of 27400 against an expected 25000 at 48000 Hz is 50 ms; with 10 ms of input latency
// the result is 40. The search begins before the expected position, so the difference can be
// negative, and it is then reported as 0.
double arrivalMs(double index, std::int64_t expected, double rate, double inputHardwareLatencyMs)
{
    const double ms = (index - double(expected)) / rate * 1000 - inputHardwareLatencyMs;
    return ms < 0 || !std::isfinite(ms) ? 0 : ms;
}

// The floor of 1 keeps the logarithm from going negative: a ratio of 10 gives 20 dB, a ratio of 1
// or less gives 0.
float snrDB(double peakToNoise) { return float(20 * std::log10(std::max(peakToNoise, 1.0))); }

// The casts need a window already clamped to the recording, since a negative first lag would turn
// into a huge offset.
float maxMagnitude(std::span<const float> recording, const LagWindow& window, const MatchedFilterCorrelation& filter)
{
    const auto a = filter.correlate(recording, std::size_t(window.first), std::size_t(window.count)).magnitude;
    return a.empty() ? 0.0f : *std::max_element(a.begin(), a.end());
}

// True when, within one chirp length of the detected arrival, the side's own chirp stands out
// against the other one: a silent speaker's window holds only the other chirp's cross-talk.
bool ownChirpDominates(std::span<const float> recording, double index, const MatchedFilterCorrelation& own,
    const MatchedFilterCorrelation& other)
{
    const std::int64_t centre = position(index, recording.size());
    const auto span = std::int64_t(own.referenceLength());
    // One window serves both filters because both references are generated with the same rate and
    // duration and so have the same length.
    const LagWindow window = clampedLagWindow(recording.size(), own.referenceLength(), centre - span, centre + span);
    if (window.count == 0)
        return false;
    const float otherPeak = maxMagnitude(recording, window, other);
    // With the other chirp peaking at 0.5 the threshold is 0.06: an own peak of 0.05 is rejected,
    // 0.07 accepted. Equality passes, so two peaks of zero do as well.
    return !(maxMagnitude(recording, window, own) < kMinimumOwnToOtherRatio * otherPeak);
}

float delayFromGap(double separationSec, double measuredGapSamples, double rate)
{
    // A scheduled gap of 0.55 s measured as 26160 samples at 48000 Hz is 545 ms, which gives +5.0
    // ms: the right side came early.
    const auto raw = float(separationSec * 1000 - measuredGapSamples / rate * 1000);
    // NaN needs its own test, as it would pass through the comparisons below unchanged; it yields
    // the upper limit.
    if (std::isnan(raw) || raw >= kDelayLimitMs)
        return float(kDelayLimitMs);
    const float limited = std::max(raw, float(-kDelayLimitMs));
    // The dead band is applied before rounding to tenths: 0.44 ms becomes 0, while 0.46 ms becomes
    // 0.5.
    if (std::abs(limited) < float(kDelayDeadBandMs))
        return 0;
    return std::round(limited * 10) / 10;
}

} // namespace

std::vector<float> generateLogChirp(
    double sampleRate, double durationSec, double f0, double f1, double fadeSec, float amplitude)
{
    const double count = std::round(sampleRate * durationSec);
    if (!(count >= 2)) // also a rate or duration that is not a number
        return { 0.0f };
    const auto N = std::size_t(count);
    const double fade = std::round(sampleRate * fadeSec);
    // At most half the chirp, so that the fade-in and fade-out cannot overlap. A fade length that
    // is not finite counts as no fade.
    const auto F = std::size_t(std::clamp(std::isfinite(fade) ? fade : 0.0, 0.0, double(N / 2)));
    const double L = std::log(f1 / f0);
    const double T = durationSec;
    const double pi = std::numbers::pi;

    std::vector<float> chirp(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double t = double(i) / sampleRate;
        // The phase is the integral of a frequency that moves exponentially from f0 to f1. For a
        // falling chirp both L and the bracket are negative, so the phase still grows. When f0 and
        // f1 are practically equal, L is near 0 and the division would break down, so a plain
        // tone's phase is used.
        const double phase = std::abs(L) > 1e-9 ? 2 * pi * f0 * (T / L) * (std::pow(f1 / f0, t / T) - 1)
                                                : 2 * pi * f0 * t;
        double w = 1;
        if (F >= 1) {
            if (i < F)
                w = (1 - std::cos(pi * double(i) / double(F))) / 2;
            else if (i >= N - F)
                w = (1 - std::cos(pi * double(N - 1 - i) / double(F))) / 2;
        }
        chirp[i] = amplitude * float(std::sin(phase) * w);
    }
    return chirp;
}

// The left side is checked first, so a recording in which neither side is found reports the left
// error.
Result<StereoAnalysis> analyzeRecording(std::span<const float> recordedMono, double micSampleRate,
    std::int64_t scheduleStartSampleInRecording, double warmupSec, double separationSec, double chirpDurationSec,
    double maxPathLatencySec, double inputHardwareLatencyMs)
{
    const double r = micSampleRate;
    // The gate must come before the detector lookup, so that an unusable rate or length neither
    // builds detectors nor takes a place in the cache.
    if (!passesGate(recordedMono.size(), r, chirpDurationSec))
        return analysisError(-1, "Microphone capture too short to analyze the signal.");
    const auto detectors = chirpDetectors(r, chirpDurationSec);
    const MatchedFilterCorrelation& leftFilter = detectors->left.filter();
    const MatchedFilterCorrelation& rightFilter = detectors->right.filter();
    const std::size_t length = recordedMono.size();
    // The windows may overlap. With a separation of 0.55 s and a path latency of 0.72 s, the left
    // window runs 0.17 s past the right chirp's expected position, which is why a detection alone
    // does not prove that the side's own chirp was heard.
    const auto left = searchWindow(length, scheduleStartSampleInRecording, r, warmupSec, maxPathLatencySec);
    const auto right
        = searchWindow(length, scheduleStartSampleInRecording, r, warmupSec + separationSec, maxPathLatencySec);

    const auto L = detectors->left.detect(recordedMono, left.first, left.last);
    if (!L || !ownChirpDominates(recordedMono, L->sampleIndex, leftFilter, rightFilter))
        return weakSignal(Side::left);
    const auto R = detectors->right.detect(recordedMono, right.first, right.last);
    if (!R || !ownChirpDominates(recordedMono, R->sampleIndex, rightFilter, leftFilter))
        return weakSignal(Side::right);

    StereoAnalysis analysis;
    // Takes the raw indexes and not the arrival times: the schedule start and the input latency
    // cancel out in the difference, whereas arrivals cut off at 0 would distort it.
    analysis.delayMs = delayFromGap(separationSec, R->sampleIndex - L->sampleIndex, r);
    analysis.snrDB = snrDB(std::min(L->peakToNoiseRatio, R->peakToNoiseRatio));
    analysis.leftArrivalMs = arrivalMs(L->sampleIndex, left.expected, r, inputHardwareLatencyMs);
    analysis.rightArrivalMs = arrivalMs(R->sampleIndex, right.expected, r, inputHardwareLatencyMs);
    return analysis;
}

// Looks for the chirp right after the warm-up on either side, as a one-sided probe has no
// separation. It makes no comparison with the other chirp, because the probe does not contain one.
Result<SingleChannelAnalysis> analyzeSingleChannelRecording(std::span<const float> recordedMono,
    double micSampleRate, std::int64_t scheduleStartSampleInRecording, double warmupSec, double chirpDurationSec,
    double maxPathLatencySec, bool isLeftChannel, double inputHardwareLatencyMs)
{
    const double r = micSampleRate;
    if (!passesGate(recordedMono.size(), r, chirpDurationSec))
        return analysisError(-1, "Microphone capture too short to measure latency.");
    const Side side = isLeftChannel ? Side::left : Side::right;
    const auto window = searchWindow(recordedMono.size(), scheduleStartSampleInRecording, r, warmupSec, maxPathLatencySec);
    // The temporary shared pointer lives until the end of this statement, which keeps the
    // detectors alive throughout the detection even if the cache drops them meanwhile.
    const auto found = (*chirpDetectors(r, chirpDurationSec))[side].detect(recordedMono, window.first, window.last);
    if (!found)
        return weakSignal(side);
    return SingleChannelAnalysis { arrivalMs(found->sampleIndex, window.expected, r, inputHardwareLatencyMs),
        snrDB(found->peakToNoiseRatio) };
}

} // namespace tandrel::AcousticSyncCalibrator
