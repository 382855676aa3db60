/*
 * Checks calibration profiles for a pair of speakers, first as plain values and then as maps that
 * a coordinator saves and reloads. A profile is stored under a "left||right" key; a lookup tries
 * the direct order, then the reverse with the delay negated. The coordinator tests write through
 * one instance, destroy it and create another on the same defaults, so whatever comes back has
 * passed through storage. Unreadable data must leave an empty map, a copy of the original value
 * and one log line.
 */
#include "coordinator/CalibratedPairProfile.h"
#include "coordinator/ReferenceDate.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

// The date and microphone are fixed and the two latencies absent, so two profiles built here are
// equal exactly when their IDs and delay are. The date lies 100 seconds after the reference date,
// which the JSON test reads back as 100.0.
CalibratedPairProfile profile(std::string left, std::string right, float delayMs)
{
    return CalibratedPairProfile{std::move(left), std::move(right), delayMs,
        std::chrono::system_clock::time_point(kReferenceDateSince1970 + 100s), "Mic", std::nullopt, std::nullopt};
}

TEST(CalibratedPairProfile, TheDirectOrderWinsAndTheReverseIsNegated)
{
    const std::map<std::string, CalibratedPairProfile> profiles = {
        {"A||B", profile("A", "B", 12.5f)},
        {"C||A", profile("C", "A", 0.03f)},
        {"D||E", profile("D", "E", -8.0f)},
        {"E||D", profile("E", "D", 3.0f)},
    };
    struct Case {
        std::string left, right;
        std::optional<float> delay;
        bool swapped;
    };
    // For "B", "A" there is no "B||A" entry, so "A||B" is used in reverse and 12.5 becomes -12.5,
    // marked as swapped. Where neither order is stored, as with "A", "D", the result is empty
    // instead of a zero delay.
    const Case cases[] = {
        {"A", "B", 12.5f, false},
        {"B", "A", -12.5f, true},
        {"A", "C", 0.0f, true}, // 0.03 ms swapped is exactly 0, not -0.03
        {"D", "E", -8.0f, false}, // both orders stored: the direct one
        {"E", "D", 3.0f, false},
        {"A", "D", std::nullopt, false},
        {" A", "B", std::nullopt, false}, // ids are used verbatim
    };
    for (const auto& c : cases) {
        auto resolved = CalibratedPairProfile::resolveEffectiveDelay(c.left, c.right, profiles);
        ASSERT_EQ(resolved.has_value(), c.delay.has_value()) << c.left << "/" << c.right;
        if (resolved) {
            EXPECT_EQ(resolved->effectiveDelayMs, *c.delay);
            // Negative zero compares equal to 0.0f, so the equality check above cannot detect it;
            // the sign bit can.
            EXPECT_FALSE(std::signbit(resolved->effectiveDelayMs) && *c.delay == 0.0f);
            EXPECT_EQ(resolved->isSwapped, c.swapped);
        }
    }
    EXPECT_EQ(CalibratedPairProfile::pairKey(" A", "B "), " A||B ");
}

TEST(CalibratedPairProfile, JSONRoundTripWritesLatenciesOnlyWhenPresent)
{
    auto plain = profile("A", "B", 1.5f);
    auto json = plain.toJSON();
    EXPECT_FALSE(json.contains("leftDownstreamLatencyMs"));
    EXPECT_FALSE(json.contains("rightDownstreamLatencyMs"));
    EXPECT_DOUBLE_EQ(json["calibratedAt"].get<double>(), 100.0); // seconds since 2001
    auto back = CalibratedPairProfile::fromJSON(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, plain);

    auto measured = plain;
    measured.leftDownstreamLatencyMs = 1003.5;
    measured.rightDownstreamLatencyMs = 120.25;
    // This round trip goes through text, unlike the first one, so it also covers how the numbers
    // are printed and parsed.
    auto again = CalibratedPairProfile::fromJSON(nlohmann::json::parse(measured.toJSON().dump()));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, measured);
}

TEST(CalibratedPairProfile, MalformedEntriesAreErrors)
{
    auto json = profile("A", "B", 1.5f).toJSON();
    // Each pass removes one member from a complete object, so a failure can only be due to that
    // member. These have no default, unlike the optional latencies.
    for (const char* member : {"leftSpeakerID", "delayMs", "calibratedAt", "micName"}) {
        auto missing = json;
        missing.erase(member);
        EXPECT_FALSE(CalibratedPairProfile::fromJSON(missing).ok()) << member;
    }
    auto text = json;
    text["delayMs"] = "12";
    EXPECT_FALSE(CalibratedPairProfile::fromJSON(text).ok());
    auto far = json;
    // A valid JSON number, but far more seconds than a system clock time point can hold, so it
    // must be refused before conversion.
    far["calibratedAt"] = 1e300;
    EXPECT_FALSE(CalibratedPairProfile::fromJSON(far).ok());
    auto huge = json;
    // Fits a double but exceeds the largest float, about 3.4e38, and delayMs is a float.
    huge["delayMs"] = 1e300;
    EXPECT_FALSE(CalibratedPairProfile::fromJSON(huge).ok());
    EXPECT_FALSE(CalibratedPairProfile::fromJSON(nlohmann::json::array()).ok());
}

using CalibratedProfilesTest = CoordinatorFixture;

DefaultsData bytes(const std::string& text)
{
    return DefaultsData(text.begin(), text.end());
}

TEST_F(CalibratedProfilesTest, PersistedMapsComeBackAtTheNextStart)
{
    auto& c = create();
    c.setCalibratedProfiles({{"A||B", profile("A", "B", 4.0f)}});
    // Setting a map and persisting it are separate calls, and the test makes both for each of the
    // two maps.
    c.persistCalibratedProfiles();
    c.setMeasuredSpeakerLatenciesMs({{"A", 1012.5}, {"B", 31.9}});
    c.persistMeasuredLatencies();

    // The first coordinator is destroyed before the next is created, so the values can only come
    // from the defaults.
    coordinator_.reset();
    auto& again = create();
    EXPECT_EQ(again.calibratedProfiles().get().at("A||B"), profile("A", "B", 4.0f));
    EXPECT_EQ(again.measuredSpeakerLatenciesMs().get(), (std::map<std::string, double>{{"A", 1012.5}, {"B", 31.9}}));
}

TEST_F(CalibratedProfilesTest, AnUnreadableMapStartsEmptyAndIsKeptAside)
{
    // The cases fail at different levels: syntax, type of the stored value, shape of the JSON and
    // limits on its contents. A delay of 1e38 still fits a float, so it is refused for its range,
    // not for overflow. The oversized ID is one byte over its limit.
    const std::pair<std::string, DefaultsValue> cases[] = {
        {"not JSON", bytes("{\"A||B\": ")},
        {"text delay", bytes(R"({"A||B":{"leftSpeakerID":"A","rightSpeakerID":"B","delayMs":"4","calibratedAt":0,"micName":"M"}})")},
        {"not data", DefaultsValue("A||B")},
        {"not an object", bytes("[1,2]")},
        {"delay of 1e38", bytes(R"({"A||B":{"leftSpeakerID":"A","rightSpeakerID":"B","delayMs":1e38,"calibratedAt":0,"micName":"M"}})")},
        {"latency of 1e38", bytes(R"({"A||B":{"leftSpeakerID":"A","rightSpeakerID":"B","delayMs":4,"calibratedAt":0,"micName":"M","leftDownstreamLatencyMs":1e38}})")},
        {"id longer than a name", bytes(R"({"A||B":{"leftSpeakerID":")" + std::string(UserDefaults::kMaxNameBytes + 1, 'A') + R"(","rightSpeakerID":"B","delayMs":4,"calibratedAt":0,"micName":"M"}})")},
        {"more entries than a list holds", bytes([] {
            std::string text = "{";
            // The loop runs up to and including the limit, giving one entry too many. The keys are
            // numbered so that they stay distinct; repeated keys would collapse into one entry.
            for (std::size_t i = 0; i <= UserDefaults::kMaxListEntries; ++i)
                text += (i ? ",\"" : "\"") + std::to_string(i) + R"(":{"leftSpeakerID":"A","rightSpeakerID":"B","delayMs":4,"calibratedAt":0,"micName":"M"})";
            return text + "}";
        }())},
        {"nested 100 deep", bytes(R"({"A||B":)" + std::string(100, '[') + std::string(100, ']') + "}")},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        coordinator_.reset();
        log_->clear();
        // Removes the copy set aside by the previous case. Otherwise a stale value could be
        // mistaken for this one, or hide that nothing was kept.
        defaults_->remove(std::string(StereoCoordinator::calibratedPairProfilesKey) + ".unreadable");
        defaults_->set(StereoCoordinator::calibratedPairProfilesKey, value);
        auto& c = create();
        EXPECT_TRUE(c.calibratedProfiles().get().empty());
        EXPECT_EQ(stored(std::string(StereoCoordinator::calibratedPairProfilesKey) + ".unreadable"), value);
        EXPECT_EQ(log_->count("E Réglages illisibles sous « Tandrel.CalibratedPairProfiles.v1 »"), 1u);
        EXPECT_EQ(log_->lines().size(), 1u);
    }
    // A latency that is not a number discards that map the same way.
    coordinator_.reset();
    defaults_->set(StereoCoordinator::measuredLatenciesKey, bytes(R"({"A": "fast"})"));
    EXPECT_TRUE(create().measuredSpeakerLatenciesMs().get().empty());
    EXPECT_TRUE(stored(std::string(StereoCoordinator::measuredLatenciesKey) + ".unreadable").has_value());
}

// Ids arrive from the network as bytes: one that is not UTF-8 is stored and read back as it is,
// so that the same speaker finds its calibration, latency and settings again.
TEST_F(CalibratedProfilesTest, AnIdThatIsNotUTF8SavesReloadsAndIsFoundAgain)
{
    // The bytes FF and FE never occur in valid UTF-8, so this ID cannot be written to JSON text
    // unchanged.
    const std::string left = "Salon \xFF\xFE";
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, 4142 would become part of the escape.
    const std::string marked = "\x01" "4142"; // a real id that looks like a stored form
    auto& c = create();
    c.setCalibratedProfiles({{CalibratedPairProfile::pairKey(left, marked), profile(left, marked, 4.0f)}});
    c.persistCalibratedProfiles();
    c.setMeasuredSpeakerLatenciesMs({{left, 120.0}, {marked, 80.0}});
    c.persistMeasuredLatencies();
    EXPECT_TRUE(stored(StereoCoordinator::calibratedPairProfilesKey).has_value());

    coordinator_.reset();
    log_->clear();
    auto& again = create();
    // An empty log shows that neither map was discarded as unreadable on the way back.
    EXPECT_EQ(log_->lines().size(), 0u);
    EXPECT_EQ(again.measuredSpeakerLatenciesMs().get(), (std::map<std::string, double>{{left, 120.0}, {marked, 80.0}}));
    discovery_->setLeftSpeakerID(left);
    discovery_->setRightSpeakerID(marked);
    ASSERT_TRUE(again.currentPairCalibration());
    // The lookup uses the raw bytes reported by discovery, so it succeeds only if the key and both
    // IDs were restored exactly.
    EXPECT_EQ(again.currentPairCalibration()->profile, profile(left, marked, 4.0f));
}

TEST_F(CalibratedProfilesTest, ThePairKeyNeedsBothSides)
{
    auto& c = create();
    c.setCalibratedProfiles({{"B||A", profile("B", "A", 6.0f)}});
    discovery_->setLeftSpeakerID("A");
    EXPECT_EQ(c.currentPairKey(), std::nullopt);
    EXPECT_EQ(c.currentPairCalibration(), std::nullopt);
    discovery_->setRightSpeakerID("B");
    // The key follows the current left and right, not the stored order. The profile is saved as
    // "B||A" with 6.0, so the current pair "A||B" finds it in reverse and gets -6.0.
    EXPECT_EQ(c.currentPairKey(), "A||B");
    ASSERT_TRUE(c.currentPairCalibration());
    EXPECT_EQ(c.currentPairCalibration()->effectiveDelayMs, -6.0f);
    EXPECT_TRUE(c.currentPairCalibration()->isSwapped);
}

} // namespace
} // namespace tandrel::testing
