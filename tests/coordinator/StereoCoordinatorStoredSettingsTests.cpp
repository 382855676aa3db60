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
using C = StereoCoordinator;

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
    std::string wrongType;
    std::function<bool(const C&)> showsGood;
    std::function<bool(const C&)> showsDefault;
};

std::vector<StoredKey> storedKeys()
{
    auto flag = [](std::string_view key, bool good, const Published<bool>& (C::*property)() const) {
        return StoredKey{key, good, R"("loud")", [=](const C& c) { return (c.*property)().get() == good; },
            [=](const C& c) { return (c.*property)().get() != good; }};
    };
    const nlohmann::json profile = {{"leftSpeakerID", "L"}, {"rightSpeakerID", "R"}, {"delayMs", 12.5},
        {"calibratedAt", 700000000.0}, {"micName", "Mic"}};
    const nlohmann::json pairProfile = {{"masterVolume", 0.4}, {"balance", 0.1}, {"interSpeakerDelayMs", 2.0},
        {"singleSpeakerMode", "Mono Channel"}, {"updatedAt", 700000000.0}};
    return {
        {C::masterVolumeKey, 0.3, R"("loud")", [](const C& c) { return c.dsp()->masterVolume.get() == 0.3f; },
            [](const C& c) { return c.dsp()->masterVolume.get() == 0.65f; }},
        {C::balanceKey, -0.5, R"("left")", [](const C& c) { return c.dsp()->balance.get() == -0.5f; },
            [](const C& c) { return c.dsp()->balance.get() == 0.0f; }},
        {C::interSpeakerDelayMsKey, 12.5, R"(["12"])",
            [](const C& c) { return c.dsp()->interSpeakerDelayMs.get() == 12.5f; },
            [](const C& c) { return c.dsp()->interSpeakerDelayMs.get() == 0.0f; }},
        {C::singleSpeakerModeKey, "Single Channel", "7",
            [](const C& c) { return c.singleSpeakerMode().get() == SingleSpeakerMode::dedicatedChannel; },
            [](const C& c) { return c.singleSpeakerMode().get() == SingleSpeakerMode::monoMixdown; }},
        {C::autoStopSilenceMinutesKey, 45, R"("soon")", [](const C& c) { return c.autoStopSilenceMinutes().get() == 45; },
            [](const C& c) { return c.autoStopSilenceMinutes().get() == 10; }},
        flag(C::launchAtLoginKey, true, &C::launchAtLogin),
        flag(C::autoConnectOnLaunchKey, true, &C::autoConnectOnLaunch),
        flag(C::autoResumeAssociatedAppKey, false, &C::autoResumeWithAssociatedApp),
        flag(C::linkVolumeKeysKey, false, &C::linkHardwareVolumeKeys),
        flag(C::enableNotificationsKey, false, &C::enableNotifications),
        flag(C::autoPauseHeadphonesKey, false, &C::autoPauseOnHeadphones),
        flag(C::autoStopOnSilenceKey, true, &C::autoStopOnSilenceEnabled),
        flag(C::showBalanceInPopoverKey, true, &C::showBalanceInPopover),
        flag(C::showStreamQualityInMenuBarKey, true, &C::showStreamQualityInMenuBar),
        flag(C::showAcousticSyncInPopoverKey, true, &C::showAcousticSyncInPopover),
        flag(C::scaleVUMeterToSpeakerVolumeKey, true, &C::scaleVUMeterToSpeakerVolume),
        {C::calibratedPairProfilesKey, jsonData({{"L||R", profile}}), R"("loud")",
            [](const C& c) { return c.calibratedProfiles().get().size() == 1; },
            [](const C& c) { return c.calibratedProfiles().get().empty(); }},
        {C::measuredLatenciesKey, jsonData({{"L", 120.0}}), R"("loud")",
            [](const C& c) { return c.measuredSpeakerLatenciesMs().get().size() == 1; },
            [](const C& c) { return c.measuredSpeakerLatenciesMs().get().empty(); }},
        {C::pairSettingsProfilesKey, jsonData({{"A||B", pairProfile}}), R"("loud")",
            [](const C& c) { return c.pairSettingsProfiles().get().size() == 1; },
            [](const C& c) { return c.pairSettingsProfiles().get().empty(); }},
    };
}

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
    const auto document = nlohmann::json::parse(*encodeDefaultsDocument({{std::string(key), value}}));
    return document.begin()->dump();
}

// The settings file with every key at its good value but `badKey`, written as `badText`.
std::string settingsFile(const std::vector<StoredKey>& keys, std::string_view badKey, const std::string& badText)
{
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
    const std::string deepNesting = std::string(100, '[') + std::string(100, ']');
    const std::string tooLong = "\"" + std::string(UserDefaults::kMaxTextBytes + 1, 'x') + "\"";
    for (const auto& bad : keys) {
        const std::vector<std::pair<const char*, std::string>> badValues = {
            {"wrong type", bad.wrongType},
            {"NaN text", R"("NaN")"},
            {"1e400", "1e400"},
            {"text beyond the bound", tooLong},
            {"100-deep nesting", deepNesting},
        };
        for (const auto& [what, badText] : badValues) {
            // The mode is text: "NaN" is a mode it does not know, kept as the mode's own rule says.
            if (bad.key == C::singleSpeakerModeKey && std::string_view(what) == "NaN text")
                continue;
            SCOPED_TRACE(std::string(bad.key) + ": " + what);
            coordinator_.reset();
            log_->clear();
            std::filesystem::remove_all(directory_);
            std::filesystem::create_directories(directory_);
            writeFile(directory_ / "com.quillmarsh.Tandrel.json", settingsFile(keys, bad.key, badText));
            defaults_ = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readWrite, directory_).value();

            auto& c = create();
            EXPECT_TRUE(bad.showsDefault(c));
            EXPECT_EQ(log_->count("Réglage illisible sous « " + std::string(bad.key) + " »")
                    + log_->count("Réglages illisibles sous « " + std::string(bad.key) + " »"),
                1u);
            EXPECT_EQ(errorLines(*log_), 1u) << allLines(*log_);
            EXPECT_TRUE(defaults_->contains(std::string(bad.key) + ".unreadable"));
            for (const auto& other : keys) {
                if (other.key == bad.key)
                    continue;
                EXPECT_TRUE(other.showsGood(c)) << other.key;
                EXPECT_EQ(defaults_->objectForKey(other.key), other.good) << other.key;
            }
            EXPECT_FALSE(anyCorruptCopy(directory_));
        }
    }
}

// A stored value beyond its range is brought into it, with one line that says so.
TEST_F(StoredSettingsTest, ClampedNumbersAreLogged)
{
    const struct {
        std::string_view key;
        DefaultsValue stored;
        std::string line;
    } cases[] = {
        {C::masterVolumeKey, 1.5, "(1.5) : ramené à 1"},
        {C::balanceKey, -3.0, "(-3) : ramené à -1"},
        {C::interSpeakerDelayMsKey, 5000, "(5000) : ramené à 2500"},
        {C::autoStopSilenceMinutesKey, 601, "(601) : ramené à 600"},
        {C::autoStopSilenceMinutesKey, 0, "(0) : ramené à 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.line);
        coordinator_.reset();
        log_->clear();
        defaults_->set(c.key, c.stored);
        create();
        EXPECT_EQ(log_->count("Réglage hors limites sous « " + std::string(c.key) + " » " + c.line), 1u) << allLines(*log_);
        defaults_->remove(c.key);
    }
}

} // namespace
} // namespace tandrel::testing
