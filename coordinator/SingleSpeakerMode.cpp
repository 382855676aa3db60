/*
 * Converts the single-speaker mode to and from text. Writing produces one raw value per mode,
 * while reading stored text tries whole labels and then key words, so a label in an older form is
 * read once and written back as the raw value. The JSON functions wrap these two directions and
 * turn text that matches nothing into an error.
 */
#include "coordinator/SingleSpeakerMode.h"

#include "core/TextCompare.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tandrel {
namespace {

// The view does not own its text; both tables point it at string literals, which last for the
// whole program.
struct Label {
    std::string_view text;
    SingleSpeakerMode mode;
};

// Raw values first, then what earlier versions stored.
constexpr Label kExactLabels[] = {
    {"Mono Channel", SingleSpeakerMode::monoMixdown},
    {"Single Channel", SingleSpeakerMode::dedicatedChannel},
    {"Mono Mode", SingleSpeakerMode::monoMixdown},
    {"Mono Mode (L + R summed at -3 dB)", SingleSpeakerMode::monoMixdown},
    {"Mode Mono (G + D fusionnés à -3 dB)", SingleSpeakerMode::monoMixdown},
    {"Single Dedicated Channel (Left or Right only)", SingleSpeakerMode::dedicatedChannel},
    {"Canal unique dédié (Gauche ou Droite uniquement)", SingleSpeakerMode::dedicatedChannel},
};

// In this order: "channel" is tried before "mono", so an unknown text naming both is dedicated.
constexpr Label kKeyWords[] = {
    {"dédié", SingleSpeakerMode::dedicatedChannel},
    {"dedicated", SingleSpeakerMode::dedicatedChannel},
    {"single", SingleSpeakerMode::dedicatedChannel},
    {"channel", SingleSpeakerMode::dedicatedChannel},
    {"mono", SingleSpeakerMode::monoMixdown},
};

constexpr std::string_view kDecodingErrorPrefix = "Unknown SingleSpeakerMode value: ";

} // namespace

std::string_view rawValue(SingleSpeakerMode mode)
{
    return mode == SingleSpeakerMode::monoMixdown ? "Mono Channel" : "Single Channel";
}

std::optional<SingleSpeakerMode> singleSpeakerModeFromRawValue(std::string_view raw)
{
    // Searching through rawValue keeps both directions in step. The comparison is exact: "mono
    // channel" gives none here, though singleSpeakerModeFromPersistedValue accepts it.
    for (auto mode : kAllSingleSpeakerModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

std::optional<SingleSpeakerMode> singleSpeakerModeFromPersistedValue(std::string_view stored)
{
    // Whole labels are compared before key words: "MONO CHANNEL" is the mono raw value in
    // capitals, not the word "channel".
    for (const auto& label : kExactLabels) {
        if (caseInsensitiveEquals(stored, label.text))
            return label.mode;
    }
    // A key word may stand anywhere in the text, so "Monophonic" gives monoMixdown.
    for (const auto& word : kKeyWords) {
        if (caseInsensitiveContains(stored, word.text))
            return word.mode;
    }
    return std::nullopt;
}

nlohmann::json toJSON(SingleSpeakerMode mode)
{
    return std::string(rawValue(mode));
}

Result<SingleSpeakerMode> singleSpeakerModeFromJSON(const nlohmann::json& json)
{
    // A value of another type is quoted as JSON: the number 3 gives "Unknown SingleSpeakerMode
    // value: 3".
    if (!json.is_string())
        return Error{"SingleSpeakerMode", 0, std::string(kDecodingErrorPrefix) + json.dump()};
    const auto& text = json.get_ref<const std::string&>();
    if (auto mode = singleSpeakerModeFromPersistedValue(text))
        return *mode;
    return Error{"SingleSpeakerMode", 0, std::string(kDecodingErrorPrefix) + text};
}

} // namespace tandrel
