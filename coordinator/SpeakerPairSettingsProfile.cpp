/*
 * Compares the audio settings remembered for a speaker pair and converts them to and from JSON.
 * Reading collects every member before looking at errors, so a profile comes back complete or not
 * at all.
 */
#include "coordinator/SpeakerPairSettingsProfile.h"

#include "coordinator/CalibratedPairProfile.h"
#include "coordinator/JSONFields.h"

#include <cmath>

namespace tandrel {
namespace {

constexpr std::string_view kType = "SpeakerPairSettingsProfile";

} // namespace

// Ignores updatedAt, so the same settings saved at two moments are equivalent here but differ
// under operator==. Small differences are tolerated: delays of 10.00 and 10.04 ms match, 10.00 and
// 10.10 ms do not.
bool SpeakerPairSettingsProfile::isEquivalentAudioSettings(const SpeakerPairSettingsProfile& other) const
{
    return std::fabs(masterVolume - other.masterVolume) < 0.0005f && std::fabs(balance - other.balance) < 0.0005f
        && std::fabs(interSpeakerDelayMs - other.interSpeakerDelayMs) < 0.05f
        && singleSpeakerMode == other.singleSpeakerMode;
}

nlohmann::json SpeakerPairSettingsProfile::toJSON() const
{
    return nlohmann::json{
        {"masterVolume", masterVolume},
        {"balance", balance},
        {"interSpeakerDelayMs", interSpeakerDelayMs},
        {"singleSpeakerMode", tandrel::toJSON(singleSpeakerMode)},
        {"updatedAt", secondsSinceReferenceDate(updatedAt)},
    };
}

Result<SpeakerPairSettingsProfile> SpeakerPairSettingsProfile::fromJSON(const nlohmann::json& json)
{
    auto volume = json_fields::floatNumber(json, kType, "masterVolume");
    auto balance = json_fields::floatNumber(json, kType, "balance");
    auto delay = json_fields::floatInRange(json, kType, "interSpeakerDelayMs",
        -CalibratedPairProfile::kMaxStoredDelayMs, CalibratedPairProfile::kMaxStoredDelayMs);
    auto modeMember = json_fields::member(json, kType, "singleSpeakerMode");
    auto date = json_fields::date(json, kType, "updatedAt");
    // Must come before the dereferences below, which rely on each result holding a value. With
    // several bad members, the one read first is reported.
    if (auto error = json_fields::firstError(volume, balance, delay, modeMember, date))
        return *error;
    auto mode = singleSpeakerModeFromJSON(**modeMember);
    if (!mode)
        return mode.error();
    return SpeakerPairSettingsProfile{*volume, *balance, *delay, *mode, *date};
}

} // namespace tandrel
