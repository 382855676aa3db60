/*
 * Checks start-up from stored settings that are unreadable or out of range. storedKeys() pairs
 * each key with a good value, a badly typed text and two predicates; settingsFile() turns that
 * table into JSON text with one entry spoiled. The first test writes this file, opens a
 * file-backed store on it and creates a coordinator, which must lose that one setting and keep the
 * others. The second test puts out-of-range numbers into the fixture's store and looks for the log
 * line that names the value used instead.
 */
#include "capture/DSPProcessor.h"
#include "platform/defaults/DefaultsJsonCodec.h"
#include "tests/coordinator/support/CoordinatorFixture.h"
#include "tests/support/FileTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace tandrel::testing {
namespace {

using StoredSettingsTest = CoordinatorFixture;
using SC = StereoCoordinator;

// The JSON text is held as bytes, so the value has the store's data kind and not its text kind,
// which is how the profile and latency maps are stored.
DefaultsData jsonData(const nlohmann::json& json)
{
    const auto text = json.dump();
    return DefaultsData(text.begin(), text.end());
}

// One stored key: a value unlike its default, the start-up value it gives, and a value of the
// wrong kind.
struct StoredKey {
    std::string_view key;
    DefaultsValue good;
    // Raw JSON placed in the file as it stands, so a string must bring its own quotes, as in
    // R"("loud")".
    std::string wrongType;
    // Both predicates look at the coordinator and not at the store, so they tell what start-up
    // made of the value.
    std::function<bool(const SC&)> showsGood;
    std::function<bool(const SC&)> showsDefault;
};

std::vector<StoredKey> storedKeys()
{
    // showsDefault is simply "not good", so `good` must be the opposite of the flag's start value.
    // Linked volume keys start on, for example, so their good value is false; passing true would
    // make the two predicates swap meaning. The inner lambdas capture by copy because they outlive
    // this call.
    auto flag = [](std::string_view key, bool good, const Published<bool>& (SC::*property)() const) {
        return StoredKey{key, good, R"("loud")", [=](const SC& c) { return (c.*property)().get() == good; },
            [=](const SC& c) { return (c.*property)().get() != good; }};
    };
    const nlohmann::json profile = {{"leftSpeakerID", "L"}, {"rightSpeakerID", "R"}, {"delayMs", 12.5},
        {"calibratedAt", 700000000.0}, {"micName", "Mic"}};
    const nlohmann::json pairProfile = {{"masterVolume", 0.4}, {"balance", 0.1}, {"interSpeakerDelayMs", 2.0},
        {"singleSpeakerMode", "Mono Channel"}, {"updatedAt", 700000000.0}};
    // A new stored setting needs a row here to be covered by the test below. The exact float
    // comparisons rely on the stored double narrowing to the same float as the literal: 0.3
    // becomes 0.3f, while -0.5 and 12.5 are exact in both types.
    return {
        {SC::masterVolumeKey, 0.3, R"("loud")", [](const SC& c) { return c.dsp()->masterVolume.get() == 0.3f; },
            [](const SC& c) { return c.dsp()->masterVolume.get() == 0.65f; }},
        {SC::balanceKey, -0.5, R"("left")", [](const SC& c) { return c.dsp()->balance.get() == -0.5f; },
            [](const SC& c) { return c.dsp()->balance.get() == 0.0f; }},
        {SC::interSpeakerDelayMsKey, 12.5, R"(["12"])",
            [](const SC& c) { return c.dsp()->interSpeakerDelayMs.get() == 12.5f; },
            [](const SC& c) { return c.dsp()->interSpeakerDelayMs.get() == 0.0f; }},
        {SC::singleSpeakerModeKey, "Single Channel", "7",
            [](const SC& c) { return c.singleSpeakerMode().get() == SingleSpeakerMode::dedicatedChannel; },
            [](const SC& c) { return c.singleSpeakerMode().get() == SingleSpeakerMode::monoMixdown; }},
        {SC::autoStopSilenceMinutesKey, 45, R"("soon")", [](const SC& c) { return c.autoStopSilenceMinutes().get() == 45; },
            [](const SC& c) { return c.autoStopSilenceMinutes().get() == 10; }},
        flag(SC::launchAtLoginKey, true, &SC::launchAtLogin),
        flag(SC::autoConnectOnLaunchKey, true, &SC::autoConnectOnLaunch),
        flag(SC::autoResumeAssociatedAppKey, false, &SC::autoResumeWithAssociatedApp),
        flag(SC::linkVolumeKeysKey, false, &SC::linkHardwareVolumeKeys),
        flag(SC::enableNotificationsKey, false, &SC::enableNotifications),
        flag(SC::autoPauseHeadphonesKey, false, &SC::autoPauseOnHeadphones),
        flag(SC::autoStopOnSilenceKey, true, &SC::autoStopOnSilenceEnabled),
        flag(SC::showBalanceInPopoverKey, true, &SC::showBalanceInPopover),
        flag(SC::showStreamQualityInMenuBarKey, true, &SC::showStreamQualityInMenuBar),
        flag(SC::showAcousticSyncInPopoverKey, true, &SC::showAcousticSyncInPopover),
        flag(SC::scaleVUMeterToSpeakerVolumeKey, true, &SC::scaleVUMeterToSpeakerVolume),
        {SC::calibratedPairProfilesKey, jsonData({{"L||R", profile}}), R"("loud")",
            [](const SC& c) { return c.calibratedProfiles().get().size() == 1; },
            [](const SC& c) { return c.calibratedProfiles().get().empty(); }},
        {SC::measuredLatenciesKey, jsonData({{"L", 120.0}}), R"("loud")",
            [](const SC& c) { return c.measuredSpeakerLatenciesMs().get().size() == 1; },
            [](const SC& c) { return c.measuredSpeakerLatenciesMs().get().empty(); }},
        {SC::pairSettingsProfilesKey, jsonData({{"A||B", pairProfile}}), R"("loud")",
            [](const SC& c) { return c.pairSettingsProfiles().get().size() == 1; },
            [](const SC& c) { return c.pairSettingsProfiles().get().empty(); }},
    };
}

// Error lines are told from the others by their "E " prefix.
std::size_t errorLines(const LogLines& log)
{
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("E "); }));
}

std::string allLines(const LogLines& log)
{
    std::string text;
    for (const auto& line : log.lines())
        text += line + "\n";
    return text;
}

bool anyCorruptCopy(const std::filesystem::path& directory)
{
    for (const auto& name : listDirectory(directory)) {
        if (name.find(".corrupt-") != std::string::npos)
            return true;
    }
    return false;
}

// The member's JSON text as the store writes it.
std::string memberText(std::string_view key, const DefaultsValue& value)
{
    // Encodes a document with this one member, parses it again and takes its first and only value.
    // Data values thus get the store's own notation, which the test does not have to know. The
    // value must be one that the codec can encode, as the result is used unchecked.
    const auto document = nlohmann::json::parse(*encodeDefaultsDocument({{std::string(key), value}}));
    return document.begin()->dump();
}

// The settings file with every key at its good value but `badKey`, written as `badText`.
std::string settingsFile(const std::vector<StoredKey>& keys, std::string_view badKey, const std::string& badText)
{
    // Joined by hand because a bad text such as 1e400 is beyond what a double can hold and could
    // not pass through a JSON value. The text starts as "{", so a size above 1 means that a member
    // is already there and a comma is due.
    std::string text = "{";
    for (const auto& stored : keys) {
        if (text.size() > 1)
            text += ",\n";
        text += nlohmann::json(std::string(stored.key)).dump() + ": "
            + (stored.key == badKey ? badText : memberText(stored.key, stored.good));
    }
    return text + "}";
}

// For each stored key and each kind of bad value: that key alone starts at its default, with one
// error line, and its value is kept under "<key>.unreadable"; every other key reads as stored.
TEST_F(StoredSettingsTest, OneBadValueCostsOnlyItsOwnKey)
{
    const auto keys = storedKeys();
    // The brackets balance, so this is well-formed JSON and only its depth can be refused.
    const std::string deepNesting = std::string(100, '[') + std::string(100, ']');
    // One byte over the bound; the quotes around it are JSON syntax and not part of the text.
    const std::string tooLong = "\"" + std::string(UserDefaults::kMaxTextBytes + 1, 'x') + "\"";
    for (const auto& bad : keys) {
        const std::vector<std::pair<const char*, std::string>> badValues = {
            {"wrong type", bad.wrongType},
            {"NaN text", R"("NaN")"},
            {"1e400", "1e400"},
            {"text beyond the bound", tooLong},
            {"100-deep nesting", deepNesting},
            {"a Bool", "true"},
        };
        for (const auto& [what, badText] : badValues) {
            // A Bool is what a flag holds; anywhere else it is of the wrong kind.
            if (bad.good.as<bool>() && std::string_view(what) == "a Bool")
                continue;
            // The mode is text: "NaN" is a mode it does not know, kept as the mode's own rule says.
            if (bad.key == SC::singleSpeakerModeKey && std::string_view(what) == "NaN text")
                continue;
            SCOPED_TRACE(std::string(bad.key) + ": " + what);
            // The order matters: the old coordinator goes before its directory is removed, the
            // file is written before the store opens it, and the store is in place before create()
            // reads it.
            coordinator_.reset();
            log_->clear();
            std::filesystem::remove_all(directory_);
            std::filesystem::create_directories(directory_);
            writeFile(directory_ / "com.quillmarsh.Tandrel.json", settingsFile(keys, bad.key, badText));
            defaults_ = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readWrite, directory_).value();

            auto& c = create();
            EXPECT_TRUE(bad.showsDefault(c));
            // The message has a singular and a plural wording. Adding the two counts accepts
            // either, but only once in all.
            EXPECT_EQ(log_->count("Réglage illisible sous « " + std::string(bad.key) + " »")
                    + log_->count("Réglages illisibles sous « " + std::string(bad.key) + " »"),
                1u);
            EXPECT_EQ(errorLines(*log_), 1u) << allLines(*log_);
            EXPECT_TRUE(defaults_->contains(std::string(bad.key) + ".unreadable"));
            for (const auto& other : keys) {
                if (other.key == bad.key)
                    continue;
                EXPECT_TRUE(other.showsGood(c)) << other.key;
                // Compares the stored value itself: loading must not have rewritten a neighbour,
                // even if its property looks right.
                EXPECT_EQ(defaults_->objectForKey(other.key), other.good) << other.key;
            }
            // One bad member must not make the store set the whole file aside as corrupt.
            EXPECT_FALSE(anyCorruptCopy(directory_));
        }
    }
}

// A stored value beyond its range is brought into it, with one line that says so.
TEST_F(StoredSettingsTest, ClampedNumbersAreLogged)
{
    // Each line holds the stored number and the one used. Volume, balance and delay go to the
    // nearest bound, as does 601 minutes, but 0 minutes goes to the default 10 and not to the
    // lower bound 1.
    const struct {
        std::string_view key;
        DefaultsValue stored;
        std::string line;
    } cases[] = {
        {SC::masterVolumeKey, 1.5, "(1.5) : ramené à 1"},
        {SC::balanceKey, -3.0, "(-3) : ramené à -1"},
        {SC::interSpeakerDelayMsKey, 5000, "(5000) : ramené à 2500"},
        {SC::autoStopSilenceMinutesKey, 601, "(601) : ramené à 600"},
        {SC::autoStopSilenceMinutesKey, 0, "(0) : ramené à 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.line);
        coordinator_.reset();
        log_->clear();
        defaults_->set(c.key, c.stored);
        create();
        EXPECT_EQ(log_->count("Réglage hors limites sous « " + std::string(c.key) + " » " + c.line), 1u) << allLines(*log_);
        // Leaves one bad setting per start-up; otherwise the next case would also load this one.
        defaults_->remove(c.key);
    }
}

} // namespace
} // namespace tandrel::testing
