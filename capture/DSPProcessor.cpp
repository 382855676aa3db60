/*
 * Turns quanta of interleaved stereo samples into one PCM stream per speaker, with balance, mute,
 * delay and fades applied, or plays a calibration probe in their place. Observers of the settings
 * compute target gains and delays under lock_; processStereoQuantum copies them into a snapshot,
 * renders without the lock, then writes back the fade or probe progress. An epoch counter voids
 * that write-back when a calibration call came in between. The smoothed gains, the delay rings and
 * their write index have no lock, so calls to processStereoQuantum must not overlap. The meters
 * have a lock of their own.
 */
#include "capture/DSPProcessor.h"

#include "core/DiagnosticLogger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace tandrel {

namespace {

constexpr float kFloatPi = 3.1415925f; // the fades' curve is defined with this rounding of pi
constexpr float kSqrt2 = 1.4142135f;
// Knee and headroom add up to 1, which puts the limiter's asymptote at full scale.
constexpr float kLimiterKnee = 0.8f;
constexpr float kLimiterHeadroom = 0.2f;
constexpr float kPCMScale = 32767.0f;
constexpr float kGainGateVolume = 0.001f; // at or below: the speakers count as silent
constexpr float kSilenceDB = -144.0f;
constexpr float kPanLawFloor = 0.00001f;
constexpr float kDelayDeadZoneMs = 0.05f;
// Frames per millisecond at 44.1 kHz: a delay of 10 ms is 441 frames.
constexpr double kDelayFramesPerMs = 44.1;
constexpr float kSoundThreshold = 0.002f;
constexpr float kMeterFloorPeak = 0.005f;
constexpr float kMeterFloorDB = -46.0f;
constexpr float kMeterFullDB = -1.8f;
constexpr float kMeterCurveExponent = 0.85f;
// Keep and take add up to 1 in both pairs, so a steady input level is also the level at which the
// meter comes to rest.
constexpr float kMeterAttackKeep = 0.35f;
constexpr float kMeterAttackTake = 0.65f;
constexpr float kMeterReleaseKeep = 0.88f;
constexpr float kMeterReleaseTake = 0.12f;
constexpr float kMeterSnapToZero = 0.005f;

double secondsSince1970()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A sample from outside the DSP: infinity stands for full scale and NaN for nothing, so that a
// broken source gives silence rather than a full-scale click.
float sanitizedSample(float x)
{
    if (std::isfinite(x))
        return x;
    return std::isnan(x) ? 0.0f : std::copysign(1.0f, x);
}

// Unity below the knee at 0.8, then a curve that approaches +-1 without reaching it.
float softLimit(float x)
{
    const float magnitude = std::fabs(x);
    if (magnitude <= kLimiterKnee)
        return x;
    // Infinity would become inf / inf, a NaN, in the curve below, so it goes straight to full
    // scale. The negated comparison lets NaN in here too.
    if (!(magnitude <= std::numeric_limits<float>::max()))
        return std::isnan(x) ? 0.0f : std::copysign(1.0f, x);
    const float excess = magnitude - kLimiterKnee;
    // An input of 1.0 has an excess of 0.2 and gives 0.2 / 0.4 * 0.2 + 0.8 = 0.9. The curve leaves
    // the knee with slope 1, so there is no kink; the min catches rounding above 1.
    const float limited = std::min(excess / (excess + kLimiterHeadroom) * kLimiterHeadroom + kLimiterKnee, 1.0f);
    return std::copysign(limited, x);
}

// Truncates toward zero (no rounding, no dither) and saturates.
PCMStereoFrame pcmFrame(float limited)
{
    // The clamp must come before the cast, because converting an out-of-range float to an integer
    // is undefined. NaN is not handled here: the callers pass the sample through softLimit first,
    // which turns it into 0.
    const float scaled = std::clamp(limited * kPCMScale, -32768.0f, 32767.0f);
    const auto sample = static_cast<std::int16_t>(scaled);
    // Both slots of the frame carry the same sample, as the stream feeds a single speaker.
    return { sample, sample };
}

// A pan factor of 0.7071 gives about -3.01 dB. The floor catches a side that is panned fully away:
// cos(pi / 2) comes out as a tiny positive number rather than 0, and would otherwise give a huge
// negative but finite level.
float panLawDB(float scalar)
{
    return scalar > kPanLawFloor ? 20.0f * std::log10(scalar) : -std::numeric_limits<float>::infinity();
}

} // namespace

// What one quantum works from, copied in one go so that a setting changed midway takes effect with
// the next quantum. The calibration part is also working state: runAudioBranch counts its fades
// down before they are written back.
struct DSPProcessor::Snapshot {
    DSPOutputMode mode;
    PanGains gains;
    int delayFramesL;
    int delayFramesR;
    CalibrationState calibration; // fade totals raised to at least 1
    std::uint64_t epoch;
};

// Keeps a replaced probe and its callback alive until the lock is gone, so that freeing the
// samples or the callback's captures does not hold up the audio path. Declare it before the
// lock_guard: locals are destroyed in reverse order, so the lock is released first.
struct DSPProcessor::DroppedProbe {
    std::shared_ptr<const std::vector<float>> buffer;
    std::function<void()> callback;
};

DSPProcessor::DSPProcessor()
    : lastAudioActivityTimestamp_(secondsSince1970())
    , delayRingL_(kDelayRingLength, 0.0f)
    , delayRingR_(kDelayRingLength, 0.0f)
{
    // Computed directly, so that the targets are valid even if no setting ever changes.
    updateTargetPanGains();
    updateDelayLineTargets();
    // The first quantum starts at the target level, without a ramp.
    currentGainL_ = gains_.targetGainL;
    currentGainR_ = gains_.targetGainR;
    currentGainMonoL_ = gains_.targetGainMonoL;
    currentGainMonoR_ = gains_.targetGainMonoR;
    installObservers();
}

DSPProcessor::~DSPProcessor() = default;

// ---- Settings -------------------------------------------------------------------------------

void DSPProcessor::installObservers()
{
    observers_.push_back(outputMode.subscribe([this](DSPOutputMode mode) {
        {
            std::lock_guard guard(lock_);
            currentOutputMode_ = mode;
        }
        // Logged after the lock is released, so that the audio path does not wait for the logger.
        DiagnosticLogger::shared().log(LogCategory::dsp,
            mode == DSPOutputMode::monoFallback ? "Mode DSP: Mode Mono activé (Sommation G+D sans saturation, -3.01 dB)"
                                                : "Mode DSP: Vraie Stéréo active (Séparation Gauche / Droite)");
    }));
    // Balance, volume and mute lead to the same recomputation because all three enter the same
    // gains.
    observers_.push_back(balance.subscribe([this](float) { updateTargetPanGains(); }));
    observers_.push_back(interSpeakerDelayMs.subscribe([this](float) { updateDelayLineTargets(); }));
    observers_.push_back(masterVolume.subscribe([this](float) { updateTargetPanGains(); }));
    observers_.push_back(isMuted.subscribe([this](bool) { updateTargetPanGains(); }));
}

// Builds the filter for a float setting: finite values are clamped, the others are refused with
// nullopt. With a range of -1 to 1, 1.7 becomes 1, while infinity is refused rather than clamped.
// The lambda keeps the name as a view, so the text behind it must outlive the setting.
Published<float>::Normaliser DSPProcessor::rangedSetting(Range range, std::string_view name)
{
    return [range, name](float value) -> std::optional<float> {
        if (!std::isfinite(value)) {
            // A NaN from a URL or a stored setting must never reach the gains or the delay.
            DiagnosticLogger::shared().log(
                LogCategory::dsp, "Réglage DSP refusé (valeur non finie): " + std::string(name), true);
            return std::nullopt;
        }
        return std::clamp(value, range.lower, range.upper);
    };
}

// Volume acts on the samples as a gate alone: the gains are the same at 0.2 and at 0.9, and the
// level itself is given by raopVolumeDB. A closed gate sets the targets to 0, and the audio path
// then ramps down to them.
void DSPProcessor::updateTargetPanGains()
{
    const double b = std::clamp(static_cast<double>(balance.get()), -1.0, 1.0);
    // Constant-power pan: balance -1 to 1 maps to an angle from 0 to pi / 2, and the squares of
    // cosine and sine add up to 1. Balance 0 gives pi / 4 and 0.7071 per side; balance 1 gives
    // left 0 and right 1.
    const double theta = (b + 1) * std::numbers::pi / 4;
    const auto panL = static_cast<float>(std::cos(theta));
    const auto panR = static_cast<float>(std::sin(theta));
    // Observers run on the main thread, and the constructor before anyone else sees the object.
    panLawLeftDB_ = panLawDB(panL);
    panLawRightDB_ = panLawDB(panR);

    const SpeakerSettings settings { masterVolume.get(), static_cast<float>(b), isMuted.get() };
    const float gate = (settings.isMuted || settings.masterVolume <= kGainGateVolume) ? 0.0f : 1.0f;
    std::lock_guard guard(lock_);
    // The pan factors go in without the gate because the meters use them, so the meters keep
    // showing the source while the speakers are muted. The mono gains leave the balance out.
    gains_ = PanGains { panL, panR, gate * panL, gate * panR, gate * minus3dBScalar, gate * minus3dBScalar };
    speakerSettings_ = settings;
}

// The sign picks the side: -2 ms is 88.2 frames, rounded to 88, and delays the left; +2 ms delays
// the right by as much.
void DSPProcessor::updateDelayLineTargets()
{
    const float d = interSpeakerDelayMs.get();
    const double exact = std::fabs(static_cast<double>(d)) * kDelayFramesPerMs;
    // The cap is applied while the value is still a double, so that a huge delay cannot overflow
    // the int.
    const int frames = static_cast<int>(std::min(std::round(exact), static_cast<double>(kMaxDelayFrames)));
    std::lock_guard guard(lock_);
    // Within +-0.05 ms nothing is delayed; never both sides at once.
    targetDelayFramesL_ = d < -kDelayDeadZoneMs ? frames : 0;
    targetDelayFramesR_ = d > kDelayDeadZoneMs ? frames : 0;
}

float DSPProcessor::raopVolumeDB() const
{
    return computeRaopVolumeDB(masterVolume.get(), isMuted.get());
}

// Maps volume to dB in a straight line: 1.0 gives 0, 0.5 gives -15, and values just above the
// threshold come close to -30. From there it drops to the silence value at the same threshold that
// closes the gain gate. Volumes above 1 count as 1.
float DSPProcessor::computeRaopVolumeDB(float volume, bool isMuted)
{
    if (isMuted || !std::isfinite(volume) || volume <= kGainGateVolume)
        return kSilenceDB;
    return 30.0f * std::min(volume, 1.0f) - 30.0f;
}

// ---- Meters and activity ----------------------------------------------------------------------

float DSPProcessor::leftMeterLevel() const
{
    std::lock_guard guard(meterLock_);
    return leftMeterLevel_;
}

float DSPProcessor::rightMeterLevel() const
{
    std::lock_guard guard(meterLock_);
    return rightMeterLevel_;
}

// Reads both levels under one lock, so that they belong to the same quantum; calls to the two
// single getters could straddle an update.
std::pair<float, float> DSPProcessor::readMeterLevels() const
{
    std::lock_guard guard(meterLock_);
    return { leftMeterLevel_, rightMeterLevel_ };
}

std::pair<float, float> DSPProcessor::readEffectiveMeterLevels() const
{
    if (!scaleMeterToSpeakerVolume.load(std::memory_order_relaxed))
        return readMeterLevels();
    SpeakerSettings settings;
    {
        // This lock is released before readMeterLevels takes meterLock_. The two are not nested
        // anywhere in this code, so there is no lock order to keep.
        std::lock_guard guard(lock_);
        settings = speakerSettings_;
    }
    if (settings.isMuted)
        return { 0.0f, 0.0f };
    const auto [left, right] = readMeterLevels();
    const float v = settings.masterVolume;
    const float b = settings.balance;
    // The share lowers just the side that the balance moves away from: 0.25 leaves the left with
    // 0.75 and the right with 1.
    const float leftShare = b <= 0 ? 1.0f : std::max(1.0f - b, 0.0f);
    const float rightShare = b >= 0 ? 1.0f : std::max(1.0f + b, 0.0f);
    return { std::clamp(left * v * leftShare, 0.0f, 1.0f), std::clamp(right * v * rightShare, 0.0f, 1.0f) };
}

void DSPProcessor::resetMeters()
{
    std::lock_guard guard(meterLock_);
    leftMeterLevel_ = 0;
    rightMeterLevel_ = 0;
}

// Converts a peak to a bar height from 0 to 1 by way of dB. A peak of 0.1 is -20 dB, which lies
// (46 - 20) / 44.2 = 0.59 of the way up, and the exponent below 1 lifts that to about 0.64. The
// first test keeps zero away from the logarithm and sends NaN to 0.
float DSPProcessor::perceptualMeterLevel(float linearPeak)
{
    if (!(linearPeak > kMeterFloorPeak))
        return 0;
    const float dB = 20.0f * std::log10(linearPeak);
    if (dB <= kMeterFloorDB)
        return 0;
    if (dB >= kMeterFullDB)
        return 1;
    return std::min(std::pow((dB - kMeterFloorDB) / (kMeterFullDB - kMeterFloorDB), kMeterCurveExponent), 1.0f);
}

bool DSPProcessor::isUIVisible() const
{
    std::lock_guard guard(lock_);
    return isUIVisible_;
}

void DSPProcessor::setIsUIVisible(bool visible)
{
    {
        std::lock_guard guard(lock_);
        isUIVisible_ = visible;
    }
    // Done after lock_ is released, since resetMeters takes meterLock_.
    if (!visible)
        resetMeters();
}

double DSPProcessor::lastAudioActivityTimestamp() const
{
    std::lock_guard guard(lock_);
    return lastAudioActivityTimestamp_;
}

void DSPProcessor::markAudioActivityNow()
{
    const double now = secondsSince1970();
    std::lock_guard guard(lock_);
    lastAudioActivityTimestamp_ = now;
}

// Raises a flag and leaves the clearing to the next quantum, because the rings belong to the audio
// path and filling them from here would race with it.
void DSPProcessor::resetDelayLines()
{
    std::lock_guard guard(lock_);
    delayLinesResetPending_ = true;
}

// ---- Calibration signal path ------------------------------------------------------------------

std::size_t DSPProcessor::framesForSeconds(double seconds)
{
    // Negative times give 0 frames and long ones are cut at the maximum. Callers turn away
    // non-finite durations first, because a NaN would pass through the clamp.
    return static_cast<std::size_t>(std::round(std::clamp(seconds, 0.0, kMaxCalibrationFadeSec) * sampleRate));
}

// The first step of a calibration change, to be called with lock_ held. Raising the epoch makes a
// quantum in progress discard its results. The move leaves the buffer null, so no probe is active
// until the caller sets one; the fade fields are also the caller's to set.
DSPProcessor::DroppedProbe DSPProcessor::beginCalibrationChangeLocked()
{
    ++calibrationEpoch_;
    calibration_.readFrame = 0;
    return { std::move(calibration_.buffer), std::exchange(calibrationOnFirstFrame_, nullptr) };
}

// Replaces a running probe, whose callback is dropped without being called if it has not run yet.
// The new probe starts with the next quantum and brings no fade of its own.
void DSPProcessor::enqueueCalibrationSignal(
    std::vector<float> interleavedStereo44k1, std::function<void()> onFirstFrameEmitted)
{
    // Allocated before the lock is taken, to keep the locked part short.
    auto buffer = std::make_shared<const std::vector<float>>(std::move(interleavedStereo44k1));
    DroppedProbe dropped; // released after the lock
    std::lock_guard guard(lock_);
    dropped = beginCalibrationChangeLocked();
    calibration_.buffer = std::move(buffer);
    calibrationOnFirstFrame_ = std::move(onFirstFrameEmitted);
    calibration_.fadeOutFramesRemaining = 0;
    calibration_.fadeInFramesRemaining = 0;
    // Has no effect on the probe itself, but keeps the audio silent once the probe is over, until
    // a later calibration call lifts it.
    calibration_.isHeldSilent = true;
}

bool DSPProcessor::isEmittingCalibrationSignal() const
{
    std::lock_guard guard(lock_);
    return calibration_.buffer != nullptr;
}

void DSPProcessor::beginPreCalibrationFadeOut(double durationSec)
{
    if (!std::isfinite(durationSec)) {
        DiagnosticLogger::shared().log(LogCategory::dsp, "Fondu de calibration refusé (durée non finie)", true);
        return;
    }
    const auto frames = static_cast<int>(framesForSeconds(durationSec));
    DroppedProbe dropped;
    std::lock_guard guard(lock_);
    dropped = beginCalibrationChangeLocked();
    calibration_.fadeInFramesRemaining = 0;
    // With the speakers already silent, or a duration that rounds to 0 frames, there is nothing to
    // fade, so silence is held at once.
    const bool audible = !speakerSettings_.isMuted && speakerSettings_.masterVolume > kGainGateVolume;
    const bool fade = frames >= 1 && audible;
    calibration_.fadeOutFramesRemaining = fade ? frames : 0;
    calibration_.fadeOutTotalFrames = fade ? frames : 0;
    calibration_.isHeldSilent = !fade;
}

// Turns true when the quantum with the last faded frame has been written back. It is also true
// after holdCalibrationSilence and during a probe, which hold silence without a running fade.
bool DSPProcessor::isPreCalibrationFadeOutComplete() const
{
    std::lock_guard guard(lock_);
    return calibration_.isHeldSilent && calibration_.fadeOutFramesRemaining == 0;
}

void DSPProcessor::holdCalibrationSilence()
{
    DroppedProbe dropped;
    std::lock_guard guard(lock_);
    dropped = beginCalibrationChangeLocked();
    calibration_.fadeOutFramesRemaining = 0;
    calibration_.fadeOutTotalFrames = 0;
    calibration_.fadeInFramesRemaining = 0;
    calibration_.isHeldSilent = true;
}

// Drops the probe or the silence and brings the audio back with a fade-in.
void DSPProcessor::cancelCalibrationSignal(double fadeInDurationSec)
{
    if (!std::isfinite(fadeInDurationSec)) {
        DiagnosticLogger::shared().log(LogCategory::dsp, "Fondu de calibration refusé (durée non finie)", true);
        return;
    }
    // One frame is the minimum: it plays at factor 0 and the next one at full level.
    const int frames = std::max(static_cast<int>(framesForSeconds(fadeInDurationSec)), 1);
    DroppedProbe dropped;
    std::lock_guard guard(lock_);
    // Must be read before the next call empties the buffer. If nothing was active, no fade-in
    // starts, since it would make normally playing audio dip to silence; one that is already
    // running goes on.
    const bool wasActive
        = calibration_.buffer != nullptr || calibration_.isHeldSilent || calibration_.fadeOutFramesRemaining > 0;
    dropped = beginCalibrationChangeLocked();
    calibration_.fadeOutFramesRemaining = 0;
    calibration_.fadeOutTotalFrames = 0;
    calibration_.isHeldSilent = false;
    if (wasActive) {
        calibration_.fadeInFramesRemaining = frames;
        calibration_.fadeInTotalFrames = frames;
    }
}

// Returns to full level at once, without the fade-in of cancelCalibrationSignal. The totals have
// no effect while the remaining counts are 0.
void DSPProcessor::resetCalibrationAudioState()
{
    DroppedProbe dropped;
    std::lock_guard guard(lock_);
    dropped = beginCalibrationChangeLocked();
    calibration_.fadeOutFramesRemaining = 0;
    calibration_.fadeOutTotalFrames = calibrationFadeDurationFrames;
    calibration_.isHeldSilent = false;
    calibration_.fadeInFramesRemaining = 0;
    calibration_.fadeInTotalFrames = calibrationFadeDurationFrames;
}

// ---- Audio path -------------------------------------------------------------------------------

void DSPProcessor::clearDelayRings()
{
    std::fill(delayRingL_.begin(), delayRingL_.end(), 0.0f);
    std::fill(delayRingR_.begin(), delayRingR_.end(), 0.0f);
}

// Returns one full quantum whatever the length of the input: surplus frames and an odd last sample
// are ignored. With no input and no probe, the fades, gain ramps and delay lines stand still.
SplitStereoQuantum DSPProcessor::processStereoQuantum(std::span<const float> interleaved)
{
    SplitStereoQuantum out; // every frame starts as (0, 0): short input is padded with silence
    const std::size_t frames = std::min(interleaved.size() / 2, SplitStereoQuantum::kFramesPerQuantum);

    Snapshot snapshot;
    std::function<void()> firstFrameCallback;
    bool resetRings = false;
    {
        std::lock_guard guard(lock_);
        snapshot.mode = currentOutputMode_;
        snapshot.gains = gains_;
        snapshot.delayFramesL = targetDelayFramesL_;
        snapshot.delayFramesR = targetDelayFramesR_;
        snapshot.calibration = calibration_; // shares the probe buffer, no copy
        // Totals of 0 would make the fade calculation divide by zero.
        snapshot.calibration.fadeOutTotalFrames = std::max(snapshot.calibration.fadeOutTotalFrames, 1);
        snapshot.calibration.fadeInTotalFrames = std::max(snapshot.calibration.fadeInTotalFrames, 1);
        snapshot.epoch = calibrationEpoch_;
        // Taking the callback out of the member makes it run once, ahead of the first probe frame.
        if (snapshot.calibration.buffer && snapshot.calibration.readFrame == 0)
            firstFrameCallback = std::exchange(calibrationOnFirstFrame_, nullptr);
        resetRings = std::exchange(delayLinesResetPending_, false);
    }
    if (resetRings) {
        clearDelayRings();
        delayWriteIndex_ = 0;
    }
    // Called without lock_, so it may call back into this object. A calibration change it makes
    // raises the epoch and so outlives this quantum, which still renders from the snapshot.
    if (firstFrameCallback)
        firstFrameCallback();

    const bool calibrationBranch = snapshot.calibration.buffer != nullptr;
    std::size_t readFrame = 0;
    bool probeFinished = false;
    if (calibrationBranch)
        runCalibrationBranch(snapshot, out, readFrame, probeFinished);
    else if (frames > 0)
        runAudioBranch(interleaved, frames, snapshot, out);

    const float levelL = perceptualMeterLevel(out.peakLeft);
    const float levelR = perceptualMeterLevel(out.peakRight);
    // The peaks include the fades but not the mute gate, so sound sent to muted speakers still
    // counts as activity.
    const bool hadSound = std::max(out.peakLeft, out.peakRight) > kSoundThreshold;
    const double now = hadSound ? secondsSince1970() : 0.0;

    {
        std::lock_guard guard(lock_);
        // A calibration operation that landed during this quantum wins over its stale copy.
        if (calibrationEpoch_ == snapshot.epoch) {
            if (calibrationBranch && probeFinished) {
                // The snapshot still shares the buffer, so the samples are not freed under the
                // lock.
                calibration_.buffer.reset();
                calibration_.readFrame = 0;
                calibrationOnFirstFrame_ = nullptr;
                calibration_.isHeldSilent = true;
            } else if (calibrationBranch) {
                calibration_.readFrame = readFrame;
            } else {
                // Just the progress goes back; the totals stay as the calibration calls set them,
                // without the minimum of 1 applied to the snapshot.
                calibration_.fadeOutFramesRemaining = snapshot.calibration.fadeOutFramesRemaining;
                calibration_.isHeldSilent = snapshot.calibration.isHeldSilent;
                calibration_.fadeInFramesRemaining = snapshot.calibration.fadeInFramesRemaining;
            }
        }
        if (hadSound)
            lastAudioActivityTimestamp_ = now;
    }

    {
        std::lock_guard guard(meterLock_);
        // Fast attack, slow release.
        for (auto [meter, level] :
            { std::pair { &leftMeterLevel_, levelL }, std::pair { &rightMeterLevel_, levelR } }) {
            // A jump from 0 to level 1 gives 0.65, then 0.8775. A drop from 1 to silence gives
            // 0.88, then 0.7744, and falls below 0.005 after 42 quanta, where the snap ends the
            // tail.
            if (level >= *meter) {
                *meter = *meter * kMeterAttackKeep + level * kMeterAttackTake;
            } else {
                *meter = *meter * kMeterReleaseKeep + level * kMeterReleaseTake;
                if (*meter < kMeterSnapToZero)
                    *meter = 0;
            }
        }
    }
    return out;
}

// The probe replaces the audio: no pan, gain, mute, delay or fade. The delay lines are fed
// zeros, so delayed audio after the probe starts from silence.
void DSPProcessor::runCalibrationBranch(
    const Snapshot& snapshot, SplitStereoQuantum& out, std::size_t& readFrame, bool& finished)
{
    // The snapshot shares ownership, so this reference stays valid even if another thread drops
    // the probe meanwhile.
    const std::vector<float>& probe = *snapshot.calibration.buffer;
    const std::size_t probeFrames = probe.size() / 2;
    std::size_t i = snapshot.calibration.readFrame;
    bool ended = false;
    std::size_t w = delayWriteIndex_;
    out.isCalibrationProbe = true;
    for (std::size_t k = 0; k < SplitStereoQuantum::kFramesPerQuantum; ++k) {
        float left = 0.0f;
        float right = 0.0f;
        // A probe that runs out inside the quantum leaves the rest of it silent.
        if (i >= probeFrames) {
            ended = true;
        } else {
            left = sanitizedSample(probe[2 * i]);
            right = sanitizedSample(probe[2 * i + 1]);
            ++i;
        }
        delayRingL_[w] = 0.0f;
        delayRingR_[w] = 0.0f;
        w = w + 1 == kDelayRingLength ? 0 : w + 1;
        out.leftSpeakerPCM[k] = pcmFrame(softLimit(left));
        out.rightSpeakerPCM[k] = pcmFrame(softLimit(right));
        out.peakLeft = std::max(out.peakLeft, std::fabs(left));
        out.peakRight = std::max(out.peakRight, std::fabs(right));
    }
    delayWriteIndex_ = w;
    readFrame = i;
    // The second test catches a probe that ends exactly with the quantum, which would otherwise
    // cost one more silent probe quantum. An empty probe finishes after a single silent one.
    finished = ended || i >= probeFrames;
}

// A frame passes the delay first, then gain and fade, then the limiter. With the fade after the
// delay, both speakers fade together even when one of them is delayed.
void DSPProcessor::runAudioBranch(
    std::span<const float> input, std::size_t frames, Snapshot& snapshot, SplitStereoQuantum& out)
{
    const PanGains& g = snapshot.gains;
    CalibrationState& fades = snapshot.calibration;
    // The meters show the balance but not the -3 dB of the centred pan law.
    const float meterCompL = std::min(kSqrt2 * g.panScalarL, 1.0f);
    // At balance 0 both factors are sqrt(2) * 0.7071, about 1; at balance 1 the left is 0 and the
    // right is capped at 1.
    const float meterCompR = std::min(kSqrt2 * g.panScalarR, 1.0f);

    const bool delayActive = snapshot.delayFramesL > 0 || snapshot.delayFramesR > 0;
    if (delayActive && !delayWasActive_)
        clearDelayRings(); // never replay audio that was left in the rings when the delay went off
    delayWasActive_ = delayActive;
    constexpr auto kRingLength = static_cast<std::size_t>(kDelayRingLength);
    // Adding the ring length keeps the unsigned subtraction from wrapping, and the delay must stay
    // below that length. With w = 10 and a delay of 88 frames, reading starts at kRingLength - 78.
    std::size_t w = delayWriteIndex_;
    // A side whose delay is 0 reads the sample just written.
    std::size_t readL = (w + kRingLength - static_cast<std::size_t>(snapshot.delayFramesL)) % kRingLength;
    std::size_t readR = (w + kRingLength - static_cast<std::size_t>(snapshot.delayFramesR)) % kRingLength;

    float gainL = currentGainL_;
    float gainR = currentGainR_;
    float gainMonoL = currentGainMonoL_;
    float gainMonoR = currentGainMonoR_;
    const bool mono = snapshot.mode == DSPOutputMode::monoFallback;

    for (std::size_t k = 0; k < frames; ++k) {
        float left = sanitizedSample(input[2 * k]);
        float right = sanitizedSample(input[2 * k + 1]);

        if (delayActive) {
            delayRingL_[w] = left;
            delayRingR_[w] = right;
            left = delayRingL_[readL];
            right = delayRingR_[readR];
            w = w + 1 == kRingLength ? 0 : w + 1;
            readL = readL + 1 == kRingLength ? 0 : readL + 1;
            readR = readR + 1 == kRingLength ? 0 : readR + 1;
        }

        // Fade factor: the fade-out runs from full level to just above silence and then holds
        // silence from the next frame; the fade-in runs from silence to just below full level.
        float fade = 1.0f;
        if (fades.isHeldSilent) {
            fade = 0.0f;
        } else if (fades.fadeOutFramesRemaining >= 1) {
            // With a total of 4 frames, u runs 0, 0.25, 0.5, 0.75 and the factor 1, 0.85, 0.5,
            // 0.15.
            const float u = static_cast<float>(fades.fadeOutTotalFrames - fades.fadeOutFramesRemaining)
                / static_cast<float>(fades.fadeOutTotalFrames);
            fade = u >= 0 ? (1 + std::cos(std::min(u, 1.0f) * kFloatPi)) / 2 : 1.0f;
            // Without the hold, the next frame would find no fade running and play at full level.
            if (--fades.fadeOutFramesRemaining == 0)
                fades.isHeldSilent = true;
        } else if (fades.fadeInFramesRemaining >= 1) {
            // The mirror image of the fade-out: 4 frames give 0, 0.15, 0.5, 0.85, and the frame
            // after them plays at 1.
            const float u = static_cast<float>(fades.fadeInTotalFrames - fades.fadeInFramesRemaining)
                / static_cast<float>(fades.fadeInTotalFrames);
            fade = u >= 0 ? (1 - std::cos(std::min(u, 1.0f) * kFloatPi)) / 2 : 0.0f;
            --fades.fadeInFramesRemaining;
        }

        // Each frame closes the fraction smoothingAlpha of the gap to the target, so that a mute
        // or a balance change does not click. Both pairs advance in either mode, so a mode switch
        // finds the other pair up to date.
        gainL += (g.targetGainL - gainL) * smoothingAlpha;
        gainR += (g.targetGainR - gainR) * smoothingAlpha;
        gainMonoL += (g.targetGainMonoL - gainMonoL) * smoothingAlpha;
        gainMonoR += (g.targetGainMonoR - gainMonoR) * smoothingAlpha;

        float outL;
        float outR;
        float peakL;
        float peakR;
        if (mono) {
            // Two channels at 0.5 add up to 1.0, which the -3 dB gain brings to about 0.71. Louder
            // sums that pass the knee are bent by softLimit.
            const float sum = left + right;
            const float mix = sum * fade;
            outL = gainMonoL * mix;
            outR = gainMonoR * mix;
            // The meter takes half the sum, so equal channels at 0.5 read as 0.5 on both sides.
            peakL = peakR = std::fabs(sum) * 0.5f * fade;
        } else {
            outL = (gainL * left) * fade;
            outR = (gainR * right) * fade;
            peakL = std::fabs(left) * meterCompL * fade;
            peakR = std::fabs(right) * meterCompR * fade;
        }
        // Comparisons, so that a NaN candidate (an overflowing mix times a zero fade) is ignored.
        if (peakL > out.peakLeft)
            out.peakLeft = peakL;
        if (peakR > out.peakRight)
            out.peakRight = peakR;
        out.leftSpeakerPCM[k] = pcmFrame(softLimit(outL));
        out.rightSpeakerPCM[k] = pcmFrame(softLimit(outR));
    }

    // Stored for the next quantum, so that the ring position and the gain ramps continue without a
    // jump.
    delayWriteIndex_ = w;
    currentGainL_ = gainL;
    currentGainR_ = gainR;
    currentGainMonoL_ = gainMonoL;
    currentGainMonoR_ = gainMonoR;
}

} // namespace tandrel
