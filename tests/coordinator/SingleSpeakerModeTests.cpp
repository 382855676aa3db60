/*
 * Checks the three ways a text becomes a single-speaker mode, from lenient to strict. The
 * persisted reader accepts current and older labels in two languages, in any of the tested letter
 * cases, and then falls back on key words. The raw-value reader takes exact raw values. JSON is
 * written as the raw value but read leniently, and a failure comes back as an error result.
 */
#include "coordinator/SingleSpeakerMode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandrel {
namespace {

TEST(SingleSpeakerMode, StoredTextsMapToTheirMode)
{
    // Whole labels have to be tried before key words: "Mono Channel" contains "channel" and would
    // otherwise become dedicatedChannel. "Mono on one channel" is no known label, so there the
    // word "channel" decides. A text with neither a label nor a key word gives no mode.
    const std::pair<std::string, std::optional<SingleSpeakerMode>> cases[] = {
        {"Mono Channel", SingleSpeakerMode::monoMixdown},
        {"Single Channel", SingleSpeakerMode::dedicatedChannel},
        {"Mono Mode", SingleSpeakerMode::monoMixdown},
        {"Mono Mode (L + R summed at -3 dB)", SingleSpeakerMode::monoMixdown},
        {"Mode Mono (G + D fusionnés à -3 dB)", SingleSpeakerMode::monoMixdown},
        {"Single Dedicated Channel (Left or Right only)", SingleSpeakerMode::dedicatedChannel},
        {"Canal unique dédié (Gauche ou Droite uniquement)", SingleSpeakerMode::dedicatedChannel},
        // Whole labels in another letter case are still those labels.
        {"MONO CHANNEL", SingleSpeakerMode::monoMixdown},
        {"mono mode (l + r summed at -3 db)", SingleSpeakerMode::monoMixdown},
        // Key words, "channel" before "mono".
        {"MONO", SingleSpeakerMode::monoMixdown},
        {"dedicated", SingleSpeakerMode::dedicatedChannel},
        {"CANAL DÉDIÉ", SingleSpeakerMode::dedicatedChannel},
        {"Mono on one channel", SingleSpeakerMode::dedicatedChannel},
        {"Stereo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(singleSpeakerModeFromPersistedValue(text), mode) << text;
}

TEST(SingleSpeakerMode, RawValuesAreExact)
{
    EXPECT_EQ(singleSpeakerModeFromRawValue("Single Channel"), SingleSpeakerMode::dedicatedChannel);
    // The persisted reader ignores letter case; this one must not.
    EXPECT_EQ(singleSpeakerModeFromRawValue("single channel"), std::nullopt);
    EXPECT_EQ(singleSpeakerModeFromRawValue("Mono Mode"), std::nullopt);
}

TEST(SingleSpeakerMode, JSONIsTheRawValueAndUnknownTextsFailByName)
{
    EXPECT_EQ(toJSON(SingleSpeakerMode::dedicatedChannel).dump(), "\"Single Channel\"");
    // The raw-value reader refuses this same text, so JSON reading has to go through the older
    // labels as well.
    auto legacy = singleSpeakerModeFromJSON("Mono Mode");
    ASSERT_TRUE(legacy.ok());
    EXPECT_EQ(*legacy, SingleSpeakerMode::monoMixdown);

    auto stereo = singleSpeakerModeFromJSON("Stereo");
    ASSERT_FALSE(stereo.ok());
    EXPECT_EQ(stereo.error().message, "Unknown SingleSpeakerMode value: Stereo");
    // A JSON value that is not a string is reported through the result too.
    EXPECT_FALSE(singleSpeakerModeFromJSON(3).ok());
}

} // namespace
} // namespace tandrel
