/*
 * Finds the calibration that applies to a left/right pair of speakers and converts profiles to and
 * from JSON. The lookup tries the key in both orders and turns the sign of the delay when just the
 * reverse order is stored. Reading checks every field before a profile is built, so the caller
 * gets a complete profile or an error.
 */
#include "coordinator/CalibratedPairProfile.h"

#include "coordinator/JSONFields.h"

#include <cmath>

namespace tandrel {
namespace {

constexpr std::string_view kType = "CalibratedPairProfile";
// A swapped delay this close to zero is taken as zero, so that no "-0.0" reaches the DSP.
constexpr float kSwappedZeroMs = 0.05f;

Result<std::optional<double>> optionalLatency(const nlohmann::json& object, std::string_view name)
{
    // A missing key is a success with an empty optional, while a key that is present but
    // unreadable or out of range is an error and fails the whole profile.
    if (!object.contains(name))
        return std::optional<double>();
    auto value = json_fields::number(object, kType, name);
    if (!value)
        return value.error();
    // Written as a negated "within range" so that NaN, for which both comparisons are false, is
    // refused too. 0 and 60000 pass, -1 does not.
    if (!(*value >= 0 && *value <= CalibratedPairProfile::kMaxStoredLatencyMs))
        return Error{std::string(kType), 0, "out of range: \"" + std::string(name) + "\""};
    return std::optional<double>(*value);
}

} // namespace

std::string CalibratedPairProfile::pairKey(std::string_view leftID, std::string_view rightID)
{
    return std::string(leftID) + "||" + std::string(rightID);
}

std::optional<EffectiveCalibration> CalibratedPairProfile::resolveEffectiveDelay(
    std::string_view leftID, std::string_view rightID, const std::map<std::string, CalibratedPairProfile>& profiles)
{
    if (auto direct = profiles.find(pairKey(leftID, rightID)); direct != profiles.end())
        return EffectiveCalibration{direct->second, direct->second.delayMs, false};
    if (auto reversed = profiles.find(pairKey(rightID, leftID)); reversed != profiles.end()) {
        const float delay = reversed->second.delayMs;
        // With "B||A" stored at 12.5 ms, asking for A left and B right gives -12.5; stored at 0.03
        // ms it gives 0. The returned profile itself is an unchanged copy, so its sides and
        // delayMs are still those of the measurement.
        return EffectiveCalibration{reversed->second, std::fabs(delay) < kSwappedZeroMs ? 0.0f : -delay, true};
    }
    return std::nullopt;
}

nlohmann::json CalibratedPairProfile::toJSON() const
{
    nlohmann::json json{
        {"leftSpeakerID", leftSpeakerID},
        {"rightSpeakerID", rightSpeakerID},
        {"delayMs", delayMs},
        {"calibratedAt", secondsSinceReferenceDate(calibratedAt)},
        {"micName", micName},
    };
    // Tests presence and not the value, so a latency of 0 is written.
    if (leftDownstreamLatencyMs)
        json["leftDownstreamLatencyMs"] = *leftDownstreamLatencyMs;
    if (rightDownstreamLatencyMs)
        json["rightDownstreamLatencyMs"] = *rightDownstreamLatencyMs;
    return json;
}

Result<CalibratedPairProfile> CalibratedPairProfile::fromJSON(const nlohmann::json& json)
{
    auto left = json_fields::string(json, kType, "leftSpeakerID");
    auto right = json_fields::string(json, kType, "rightSpeakerID");
    auto delay = json_fields::floatInRange(json, kType, "delayMs", -kMaxStoredDelayMs, kMaxStoredDelayMs);
    auto date = json_fields::date(json, kType, "calibratedAt");
    auto mic = json_fields::string(json, kType, "micName");
    auto leftLatency = optionalLatency(json, "leftDownstreamLatencyMs");
    auto rightLatency = optionalLatency(json, "rightDownstreamLatencyMs");
    if (auto error = json_fields::firstError(left, right, delay, date, mic, leftLatency, rightLatency))
        return *error;
    // The values follow the order of the struct's members. Neighbours share a type, so reordering
    // the members without this line would swap left and right and still compile.
    return CalibratedPairProfile{*left, *right, *delay, *date, *mic, *leftLatency, *rightLatency};
}

} // namespace tandrel
