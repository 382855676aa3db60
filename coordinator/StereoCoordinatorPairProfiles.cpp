// Per-pair settings profiles.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/FixedText.h"
#include "coordinator/StoredJSONMap.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

// Delay changes above this reset the delay lines; smaller ones above the second are set as they are.
constexpr float kDelayResetThresholdMs = 0.05f;
// At or below this difference the delay counts as unchanged and is not written.
constexpr float kDelayChangeThresholdMs = 0.001f;

std::string trimmed(const std::string& text)
{
    constexpr std::string_view kBlanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    // Text made up of blanks gives an empty string. Past this point a non-blank character exists,
    // so find_last_not_of() cannot fail: " a b " has its first at 1 and its last at 3, which gives
    // substr(1, 3), "a b".
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

void logSync(const std::string& line)
{
    DiagnosticLogger::shared().log(LogCategory::sync, line);
}

} // namespace

// Builds the key under which a pair's profile is stored, so changing its form would cut existing
// profiles off. "A " with no right side gives "A||_", and "A" with a blank right side gives "A||".
// Left and right are not interchangeable: "A||B" and "B||A" are two pairs. With both sides missing
// or blank there is no key.
std::optional<std::string> StereoCoordinator::pairSettingsKey(
    const std::optional<std::string>& leftID, const std::optional<std::string>& rightID)
{
    const auto left = leftID ? std::optional(trimmed(*leftID)) : std::nullopt;
    const auto right = rightID ? std::optional(trimmed(*rightID)) : std::nullopt;
    const bool hasLeft = left && !left->empty();
    const bool hasRight = right && !right->empty();
    if (!hasLeft && !hasRight)
        return std::nullopt;
    // A side that is present but blank stays empty; only a missing side is written "_".
    return left.value_or("_") + "||" + right.value_or("_");
}

std::optional<std::string> StereoCoordinator::currentPairSettingsKey() const
{
    return pairSettingsKey(discovery_->leftSpeakerID().get(), discovery_->rightSpeakerID().get());
}

SpeakerPairSettingsProfile StereoCoordinator::captureCurrentPairSettingsProfile() const
{
    return SpeakerPairSettingsProfile{dsp_->masterVolume.get(), dsp_->balance.get(), dsp_->interSpeakerDelayMs.get(),
        singleSpeakerMode_.get(), std::chrono::system_clock::now()};
}

void StereoCoordinator::loadPairSettingsProfiles()
{
    pairSettingsProfiles_.set(stored_json_map::load<SpeakerPairSettingsProfile>(
        *defaults_, pairSettingsProfilesKey, &SpeakerPairSettingsProfile::fromJSON));
}

void StereoCoordinator::persistPairSettingsProfiles()
{
    stored_json_map::persist<SpeakerPairSettingsProfile>(*defaults_, pairSettingsProfilesKey,
        pairSettingsProfiles_.get(), [](const SpeakerPairSettingsProfile& profile) { return profile.toJSON(); });
}

void StereoCoordinator::savePairSettingsProfile(const std::string& key, const SpeakerPairSettingsProfile& snapshot)
{
    const auto& profiles = pairSettingsProfiles_.get();
    if (auto stored = profiles.find(key); stored != profiles.end() && stored->second.isEquivalentAudioSettings(snapshot))
        return; // the stored date stays
    // The map is copied, changed and set as a whole. It must be set before
    // persistPairSettingsProfiles(), which writes what the property holds.
    auto updated = profiles;
    auto profile = snapshot;
    profile.updatedAt = std::chrono::system_clock::now();
    updated[key] = profile;
    pairSettingsProfiles_.set(std::move(updated));
    persistPairSettingsProfiles();
}

// A non-null pairProfileSaveTimer_ serves as the sign that a save is pending, so cancelling must
// also reset it.
void StereoCoordinator::cancelScheduledProfileSave()
{
    if (pairProfileSaveTimer_) {
        pairProfileSaveTimer_->cancel();
        pairProfileSaveTimer_.reset();
    }
}

void StereoCoordinator::scheduleSaveActivePairProfile()
{
    if (suppressPairProfileAutoSave_)
        return;
    auto key = currentPairSettingsKey();
    if (!key)
        return;
    // The deadline is set by the first change of a burst and kept by the following ones. This test
    // has to come before the cancel below, which clears the timer it looks at.
    if (!pairProfileSaveTimer_)
        profileSaveDueBy_ = mainQueueHandle()->now() + maxSaveDelay;
    cancelScheduledProfileSave();
    // The key is taken now: a save still pending when the pair changes belongs to the old pair.
    pairProfileSaveTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this(), key = *key] {
        if (auto self = weak.lock())
            self->runScheduledProfileSave(key);
    });
    pairProfileSaveTimer_->schedule(saveDelayBefore(profileSaveDueBy_));
}

// Gives the usual pause, shortened as the deadline nears. If the pause were 1 s and the deadline 5
// s after the first change, a change at 4.5 s would wait 0.5 s, so a steady stream of changes
// cannot put the write off for ever. A deadline already past gives zero.
std::chrono::nanoseconds StereoCoordinator::saveDelayBefore(DispatchTime dueBy)
{
    const auto left = dueBy - mainQueueHandle()->now();
    return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero(), profileSaveDelay);
}

void StereoCoordinator::runScheduledProfileSave(const std::string& key)
{
    if (suppressPairProfileAutoSave_)
        return;
    // Reset before the early return below, so a skipped save does not look pending to
    // flushActivePairProfileIfDirty().
    pairProfileSaveTimer_.reset();
    const auto snapshot = captureCurrentPairSettingsProfile();
    // What the coordinator applied itself is not a user change.
    if (lastSuppressedProfileSnapshot_ && lastSuppressedProfileSnapshot_->isEquivalentAudioSettings(snapshot))
        return;
    // Once the user has changed something, going back to the applied values is a change too.
    // Keeping the old snapshot would make that save be skipped.
    lastSuppressedProfileSnapshot_.reset();
    // The key dates from scheduling but the values are read now. They match because
    // syncActivePairProfileIfNeeded() flushes the old pair, which cancels this timer, before it
    // loads other values.
    savePairSettingsProfile(key, snapshot);
}

// Skips the comparison with the last applied snapshot, so settings the user has not touched are
// stored as well.
void StereoCoordinator::saveActivePairProfileNow()
{
    cancelScheduledProfileSave();
    if (auto key = currentPairSettingsKey())
        savePairSettingsProfile(*key, captureCurrentPairSettingsProfile());
}

// Saves under the key it is given, which on a pair change is the old one. A pending save is
// carried out at once; otherwise a stored profile is updated if the settings differ from it.
void StereoCoordinator::flushActivePairProfileIfDirty(const std::optional<std::string>& key)
{
    if (!key)
        return;
    const auto snapshot = captureCurrentPairSettingsProfile();
    if (pairProfileSaveTimer_) {
        cancelScheduledProfileSave();
        savePairSettingsProfile(*key, snapshot);
        return;
    }
    const auto& profiles = pairSettingsProfiles_.get();
    if (auto stored = profiles.find(*key); stored != profiles.end()) {
        if (!stored->second.isEquivalentAudioSettings(snapshot))
            savePairSettingsProfile(*key, snapshot);
    } else if (lastSuppressedProfileSnapshot_ && !lastSuppressedProfileSnapshot_->isEquivalentAudioSettings(snapshot)) {
        // A pair without a profile gets one only if its settings have moved away from what was
        // applied, so merely connecting new speakers stores nothing.
        savePairSettingsProfile(*key, snapshot);
    }
}

void StereoCoordinator::applyPairState(
    std::optional<float> volume, float balance, SingleSpeakerMode mode, float targetDelayMs, bool pushHardwareVolumes)
{
    cancelScheduledProfileSave();
    // While this is set, scheduleSaveActivePairProfile() returns at once, so values written here
    // are not taken for user changes.
    suppressPairProfileAutoSave_ = true;
    // No volume means the current one is kept.
    if (volume)
        dsp_->masterVolume.set(*volume);
    dsp_->balance.set(balance);
    singleSpeakerMode_.set(mode);
    // From 12.00 ms, a target of 12.50 is set and the delay lines are reset, 12.03 is set without
    // a reset, and 12.0005 leaves the delay as it is.
    const float change = std::fabs(dsp_->interSpeakerDelayMs.get() - targetDelayMs);
    if (change > kDelayResetThresholdMs) {
        dsp_->interSpeakerDelayMs.set(targetDelayMs);
        dsp_->resetDelayLines();
    } else if (change > kDelayChangeThresholdMs) {
        dsp_->interSpeakerDelayMs.set(targetDelayMs);
    }
    mirrorActiveAudioSettingsToLegacyDefaults();
    // Read back rather than built from the arguments, since the volume or a tiny delay difference
    // may have been left alone. A save that still fires later compares itself with this snapshot
    // and is dropped if nothing else changed.
    lastSuppressedProfileSnapshot_ = captureCurrentPairSettingsProfile();
    suppressPairProfileAutoSave_ = false;
    if (pushHardwareVolumes) {
        // Taken after masterVolume is set, so the level sent, the same for both sides, is the new
        // one.
        const float db = dsp_->raopVolumeDB();
        transmitter_->updateHardwareVolumes(db, db);
    }
}

void StereoCoordinator::applySavedPairSettingsProfileState(const SpeakerPairSettingsProfile& profile, bool pushHardwareVolumes)
{
    applyPairState(profile.masterVolume, profile.balance, profile.singleSpeakerMode, profile.interSpeakerDelayMs,
        pushHardwareVolumes);
}

void StereoCoordinator::applyNeutralSeededPairState(float targetDelayMs, bool pushHardwareVolumes)
{
    applyPairState(std::nullopt, 0.0f, SingleSpeakerMode::monoMixdown, targetDelayMs, pushHardwareVolumes);
}

void StereoCoordinator::syncActivePairProfileIfNeeded()
{
    if (pairChangeCoalesceTimer_)
        pairChangeCoalesceTimer_->cancel();
    const auto pairKey = currentPairKey();
    const auto settingsKey = currentPairSettingsKey();
    const bool pairKeyChanged = pairKey != lastActivePairKey_;
    const bool settingsKeyChanged = settingsKey != lastActiveSettingsPairKey_;
    if (!settingsKeyChanged && !pairKeyChanged)
        return;
    // The flush has to run while the old key is still recorded and the old values are still in the
    // DSP. After the lines below, the new pair's settings would be saved under the old pair or the
    // reverse.
    if (settingsKeyChanged)
        flushActivePairProfileIfDirty(lastActiveSettingsPairKey_);
    lastActivePairKey_ = pairKey;
    lastActiveSettingsPairKey_ = settingsKey;

    if (pairKeyChanged) {
        // A calibration belongs to the pair it was made with: a running one is cancelled and a
        // finished result goes back to idle.
        const auto& phase = calibrationPhase_.get();
        if (phase.isRunning())
            cancelAcousticCalibration();
        else if (phase.as<AcousticCalibrationPhase::Succeeded>() || phase.as<AcousticCalibrationPhase::Failed>())
            calibrationPhase_.set(AcousticCalibrationPhase::idle());
    }
    if (!settingsKeyChanged)
        return;

    const bool push = isStreaming_.get() || isConnecting_.get();
    const auto& profiles = pairSettingsProfiles_.get();
    // With no settings key the lookup yields end(), so the neutral state further down is applied.
    if (auto saved = settingsKey ? profiles.find(*settingsKey) : profiles.end(); saved != profiles.end()) {
        // A copy, so that the values logged below do not depend on the map staying unchanged while
        // the profile is applied.
        const auto profile = saved->second;
        applySavedPairSettingsProfileState(profile, push);
        // Rounding matters here: 0.35 held as a float is slightly less, and cutting 34.99… short
        // would show 34% instead of 35%.
        logSync("Profil audio rechargé pour ce couple : Volume="
            + std::to_string(std::lround(profile.masterVolume * 100.0)) + "%, Balance="
            + fixedText(profile.balance, 2, true) + ", Délai=" + formatDelayMs(profile.interSpeakerDelayMs) + ".");
        return;
    }
    const auto calibration = currentPairCalibration();
    // A pair without a profile still starts from its calibrated delay if it has one, otherwise
    // from 0 ms.
    const float delay = calibration ? calibration->effectiveDelayMs : 0.0f;
    applyNeutralSeededPairState(delay, push);
    logSync(calibration ? "Nouveau couple avec calibration acoustique appliquée : " + formatDelayMs(delay) + "."
                        : "Nouveau couple d'enceintes → réglages réinitialisés sainement (Balance centrée, 0 ms).");
}

void StereoCoordinator::resetActivePairSettings()
{
    const auto key = currentPairSettingsKey();
    if (!key)
        return;
    // A save left pending would write the profile back after it has been erased.
    cancelScheduledProfileSave();
    if (pairSettingsProfiles_.get().contains(*key)) {
        auto profiles = pairSettingsProfiles_.get();
        profiles.erase(*key);
        pairSettingsProfiles_.set(std::move(profiles));
        persistPairSettingsProfiles();
    }
    const auto calibration = currentPairCalibration();
    // The applied state also becomes the last suppressed snapshot, so the erased profile does not
    // return until a setting changes. The volume stays as it is.
    applyNeutralSeededPairState(calibration ? calibration->effectiveDelayMs : 0.0f, isStreaming_.get() || isConnecting_.get());
    logSync("Profil audio mémorisé réinitialisé pour ce couple d'enceintes.");
}

bool StereoCoordinator::hasSavedSettingsProfileForActivePair() const
{
    const auto key = currentPairSettingsKey();
    return key && pairSettingsProfiles_.get().contains(*key);
}

// Reads the values at the time of the call, so a delayed write stores the latest ones. The keys
// carry no pair, so they hold the settings of whichever pair was active last.
void StereoCoordinator::mirrorActiveAudioSettingsToLegacyDefaults()
{
    // One write of the file for the four keys.
    defaults_->setValues({
        {std::string(masterVolumeKey), static_cast<double>(dsp_->masterVolume.get())},
        {std::string(balanceKey), static_cast<double>(dsp_->balance.get())},
        {std::string(interSpeakerDelayMsKey), static_cast<double>(dsp_->interSpeakerDelayMs.get())},
        {std::string(singleSpeakerModeKey), std::string(rawValue(singleSpeakerMode_.get()))},
    });
}

void StereoCoordinator::scheduleMirrorAudioSettingsToDefaults()
{
    if (!legacyDefaultsSaveTimer_) {
        legacyDefaultsSaveTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->mirrorActiveAudioSettingsToLegacyDefaults();
        });
    }
    // Unlike the profile timer, this one is kept and reused, so isScheduled() tells a new burst
    // from a running one. It has to be asked before schedule() below, which would make it true.
    if (!legacyDefaultsSaveTimer_->isScheduled())
        mirrorDueBy_ = mainQueueHandle()->now() + maxSaveDelay;
    legacyDefaultsSaveTimer_->schedule(saveDelayBefore(mirrorDueBy_));
}

} // namespace tandrel
