#pragma once

#include "core/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace tandrel {

// What the remaining speaker plays while the other one is lost: both channels mixed, or only
// its own channel. Stored and encoded as its raw value.
enum class SingleSpeakerMode { monoMixdown, dedicatedChannel };

inline constexpr SingleSpeakerMode kAllSingleSpeakerModes[] = {
    SingleSpeakerMode::monoMixdown, SingleSpeakerMode::dedicatedChannel};

// "Mono Channel" or "Single Channel".
std::string_view rawValue(SingleSpeakerMode mode);
// Exactly a raw value.
std::optional<SingleSpeakerMode> singleSpeakerModeFromRawValue(std::string_view raw);
// Everything read back from storage: the raw values and the labels of earlier versions in any
// letter case, then key words ("dédié", "dedicated", "single", "channel" for the dedicated
// channel, else "mono"); none for anything else.
std::optional<SingleSpeakerMode> singleSpeakerModeFromPersistedValue(std::string_view stored);

nlohmann::json toJSON(SingleSpeakerMode mode);
// One JSON string mapped as a persisted value; anything else is a decoding error whose text
// reads "Unknown SingleSpeakerMode value: " followed by the string.
Result<SingleSpeakerMode> singleSpeakerModeFromJSON(const nlohmann::json& json);

} // namespace tandrel
