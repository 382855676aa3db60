// Calibrated pair profiles and measured latencies.
#include "coordinator/StereoCoordinator.h"

#include "coordinator/DiscoveryControl.h"
#include "coordinator/StoredJSONMap.h"

namespace tandrel {
namespace {

// Loads, stores and looks up what calibration has learned: a profile for each speaker pair and a
// measured latency for each speaker. Both maps live in published values and are read from or
// written to the defaults as JSON through stored_json_map. Replacing a map and persisting it are
// separate steps, so a caller that wants a change to survive a restart must do both, in that
// order.
Result<double> latencyFromJSON(const nlohmann::json& json)
{
    if (!json.is_number())
        return Error{"MeasuredLatency", 0, "expected a number of milliseconds"};
    const auto latency = json.get<double>();
    // Zero and the maximum itself are accepted. The negated form also rejects NaN, for which both
    // comparisons are false.
    if (!(latency >= 0 && latency <= CalibratedPairProfile::kMaxStoredLatencyMs))
        return Error{"MeasuredLatency", 0, "out of range"};
    return latency;
}

} // namespace

void StereoCoordinator::loadCalibratedProfiles()
{
    calibratedProfiles_.set(stored_json_map::load<CalibratedPairProfile>(
        *defaults_, calibratedPairProfilesKey, &CalibratedPairProfile::fromJSON));
}

void StereoCoordinator::loadMeasuredLatencies()
{
    measuredSpeakerLatenciesMs_.set(
        stored_json_map::load<double>(*defaults_, measuredLatenciesKey, &latencyFromJSON));
}

void StereoCoordinator::persistCalibratedProfiles()
{
    stored_json_map::persist<CalibratedPairProfile>(*defaults_, calibratedPairProfilesKey, calibratedProfiles_.get(),
        [](const CalibratedPairProfile& profile) { return profile.toJSON(); });
}

void StereoCoordinator::persistMeasuredLatencies()
{
    stored_json_map::persist<double>(*defaults_, measuredLatenciesKey, measuredSpeakerLatenciesMs_.get(),
        [](const double& latency) { return nlohmann::json(latency); });
}

void StereoCoordinator::setCalibratedProfiles(std::map<std::string, CalibratedPairProfile> profiles)
{
    // Changes the published map only; persistCalibratedProfiles writes whatever is published when
    // it is called.
    calibratedProfiles_.set(std::move(profiles));
}

void StereoCoordinator::setMeasuredSpeakerLatenciesMs(std::map<std::string, double> latencies)
{
    measuredSpeakerLatenciesMs_.set(std::move(latencies));
}

std::optional<std::string> StereoCoordinator::currentPairKey() const
{
    const auto& left = discovery_->leftSpeakerID().get();
    const auto& right = discovery_->rightSpeakerID().get();
    // A key needs both sides, so a half-assigned pair has none.
    if (!left || !right)
        return std::nullopt;
    return CalibratedPairProfile::pairKey(*left, *right);
}

std::optional<EffectiveCalibration> StereoCoordinator::currentPairCalibration() const
{
    const auto& left = discovery_->leftSpeakerID().get();
    const auto& right = discovery_->rightSpeakerID().get();
    // With one side unassigned there is no pair to resolve, and the caller gets an empty result,
    // not a zero delay.
    if (!left || !right)
        return std::nullopt;
    return CalibratedPairProfile::resolveEffectiveDelay(*left, *right, calibratedProfiles_.get());
}

} // namespace tandrel
