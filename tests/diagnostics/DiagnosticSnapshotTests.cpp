/*
 * Checks the JSON text that encodeJSON makes from a snapshot, and two helpers of
 * DiagnosticSnapshot: the storable pan-law level and the endpoint summary. Snapshots come from the
 * hand-built fixtures; a test then compares the bytes with a golden file, parses the text back, or
 * spoils one field and expects an error. Two tests share expectReadable, which looks at the raw
 * text first and the parsed tree second, because parsing undoes the escapes. The result of
 * encodeJSON holds either text or an error, so ok() is asserted before either is read.
 */
#include "diagnostics/DiagnosticSnapshot.h"
#include "support/SnapshotFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tandrel {
namespace {

using test::expectGolden;
using Endpoint = DiagnosticSnapshot::SpeakerEndpointSnapshot;

TEST(DiagnosticSnapshotJSON, MatchesGoldenDocuments)
{
    // expectGolden records a non-fatal failure, so a mismatch here still lets the second document
    // be compared. A failed ASSERT ends the test before a result without text is dereferenced.
    auto pair = encodeJSON(test::streamingPairSnapshot());
    ASSERT_TRUE(pair.ok()) << pair.error().message;
    expectGolden("streaming_pair.json", *pair);

    auto troubled = encodeJSON(test::troubledSnapshot());
    ASSERT_TRUE(troubled.ok()) << troubled.error().message;
    expectGolden("troubled.json", *troubled);
}

// What any JSON reader must find: keys sorted at every level, no null, every "/" escaped,
// valid UTF-8 throughout and the values read back.
void expectReadable(const std::string& text)
{
    // Searches the raw text, since a parser turns "\/" back into "/" and would hide a missing
    // escape.
    for (std::size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 1))
        EXPECT_EQ(text[i - 1], '\\') << "unescaped slash at " << i;

    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts them
    // itself, and the order check below would then pass for any document.
    const auto document = nlohmann::ordered_json::parse(text); // throws on invalid UTF-8
    // Held in a std::function so that the lambda can call itself for nested objects and arrays.
    std::function<void(const nlohmann::ordered_json&)> check = [&](const nlohmann::ordered_json& value) {
        EXPECT_FALSE(value.is_null());
        if (value.is_object()) {
            std::string previous;
            for (const auto& [key, child] : value.items()) {
                EXPECT_LT(previous, key);
                previous = key;
                check(child);
            }
        } else if (value.is_array()) {
            for (const auto& child : value)
                check(child);
        }
    };
    check(document);
}

TEST(DiagnosticSnapshotJSON, ReadsBackSortedWithoutNullAndWithEscapedSlashes)
{
    for (const auto& snapshot : { test::streamingPairSnapshot(), test::troubledSnapshot() }) {
        auto text = encodeJSON(snapshot);
        ASSERT_TRUE(text.ok());
        expectReadable(*text);
    }
}

TEST(DiagnosticSnapshotJSON, ReadsBackTheValuesItWrote)
{
    auto text = encodeJSON(test::troubledSnapshot());
    ASSERT_TRUE(text.ok());
    const auto document = nlohmann::json::parse(*text);

    EXPECT_EQ(document["environment"]["bundlePath"], "/home/user/My Apps/tandrel");
    // The fixture's right side is minus infinity before storablePanLawDB puts it at the floor; the
    // encoder would refuse the raw value.
    EXPECT_EQ(document["dsp"]["panLawRightDB"], -144.0);
    EXPECT_EQ(document["dsp"]["balance"], -1.0);
    const auto& left = document["airPlay"]["leftSpeaker"];
    // Unset optionals are left out, not written as null. The left speaker has only its role set
    // and keeps 4 keys; configuredID is the fifth on the right.
    EXPECT_EQ(left.size(), 4u) << left.dump();
    EXPECT_EQ(document["airPlay"]["rightSpeaker"]["configuredID"], "gone-speaker-id");
    EXPECT_EQ(document["airPlay"]["rightSpeaker"].size(), 5u);
    EXPECT_EQ(document["recentErrors"].size(), 25u);
    EXPECT_EQ(document["recentLogs"].size(), 80u);
    // Bad UTF-8 turns into U+FFFD; the rest of the text, controls and emoji included, survives.
    const std::string lastError = document["airPlay"]["lastError"];
    // Asks for one U+FFFD after "bad" and leaves open how many the two invalid bytes there
    // produce.
    EXPECT_THAT(lastError, testing::HasSubstr("bad\xef\xbf\xbd"));
    EXPECT_THAT(lastError, testing::HasSubstr("Quote \" back\\slash /path\ttab\x01"));
    EXPECT_THAT(lastError, testing::HasSubstr("\xf0\x9f\x91\xa7 cut"));
}

// A C1 control, a bidirectional control or an invisible character that came from elsewhere (a
// speaker's name, a log line) is written escaped, as JSON allows, and reads back as it was; the
// joiner of an emoji sequence stays.
TEST(DiagnosticSnapshotJSON, EscapesControlsAndInvisibleCharactersAsJSONDoes)
{
    auto s = test::streamingPairSnapshot();
    const std::string name = "X\u202Eexe.txt \u009B31m \u2067 del\x7F caf\u00E9 \u00A0 \u2014 \u200F\u061C "
                             "z\u200Bw\uFEFF\u2028\u2029 \U000E0001 \U0001F468\u200D\U0001F469";
    // The same text goes in as a speaker name and as a log message, so both places are held to the
    // same escaping.
    s.airPlay.leftSpeaker.displayName = name;
    s.recentLogs.push_back({"12:00:00.000", "SYNC", false, name});
    auto text = encodeJSON(s);
    ASSERT_TRUE(text.ok());
    // The doubled backslashes stand for the literal escapes in the JSON text. U+E0001 lies above
    // U+FFFF and needs a surrogate pair: 0xE0001 - 0x10000 = 0xD0001, whose upper bits give DB40
    // and lower ten bits DC01. The accented letter, no-break space, dash and emoji joiner stay
    // raw.
    const std::string escaped = "X\\u202Eexe.txt \\u009B31m \\u2067 del\\u007F caf\u00E9 \u00A0 \u2014 "
                                "\\u200F\\u061C z\\u200Bw\\uFEFF\\u2028\\u2029 \\uDB40\\uDC01 "
                                "\U0001F468\u200D\U0001F469";
    EXPECT_THAT(*text, testing::HasSubstr("\"displayName\": \"" + escaped + "\""));
    EXPECT_THAT(*text, testing::HasSubstr("\"message\": \"" + escaped + "\""));
    for (const char* raw : {"\u202E", "\u009B", "\u2067", "\x7F", "\u200F", "\u061C", "\u200B", "\uFEFF", "\u2028",
             "\u2029", "\U000E0001"})
        EXPECT_EQ(text->find(raw), std::string::npos) << raw;
    const auto document = nlohmann::json::parse(*text);
    EXPECT_EQ(document["airPlay"]["leftSpeaker"]["displayName"], name);
    expectReadable(*text);
}

TEST(DiagnosticSnapshotJSON, WritesFloatsFromTheirShortestText)
{
    auto s = test::streamingPairSnapshot();
    // Widened to double, 0.8f is about 0.800000012. The comma in the expected text makes sure no
    // such digits follow the 0.8.
    s.dsp.leftMeterLevel = 0.8f;
    s.dsp.rightMeterLevel = 1e-7f;
    auto text = encodeJSON(s);
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(*text, testing::HasSubstr("\"leftMeterLevel\": 0.8,"));
    // Compared as a float after parsing, because 1e-7 has several valid spellings in JSON.
    EXPECT_EQ(nlohmann::json::parse(*text)["dsp"]["rightMeterLevel"].get<float>(), 1e-7f);
}

TEST(DiagnosticSnapshotJSON, FailsAsAWholeNamingTheFirstNonFiniteField)
{
    const float inf = std::numeric_limits<float>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // A plain function pointer, so the lambdas can't capture; infinity and NaN are handed in
        // as arguments instead.
        void (*spoil)(DiagnosticSnapshot&, float, double);
        const char* field;
    };
    const Case cases[] = {
        { [](DiagnosticSnapshot& s, float i, double) { s.dsp.panLawLeftDB = -i; }, "dsp.panLawLeftDB" },
        { [](DiagnosticSnapshot& s, float, double n) { s.dsp.totalLatencyMs = n; }, "dsp.totalLatencyMs" },
        { [](DiagnosticSnapshot& s, float i, double) { s.dsp.leftMeterLevel = i; }, "dsp.leftMeterLevel" },
        { [](DiagnosticSnapshot& s, float, double n) { s.coreAudio.nativeSampleRateHz = n; },
          "coreAudio.nativeSampleRateHz" },
        { [](DiagnosticSnapshot& s, float, double n) { s.airPlay.bufferLatencyMs = n; }, "airPlay.bufferLatencyMs" },
    };
    for (const auto& c : cases) {
        // A fresh snapshot for each case keeps one bad field at a time, so the name in the message
        // can only come from that case.
        auto s = test::streamingPairSnapshot();
        c.spoil(s, inf, nan);
        auto text = encodeJSON(s);
        ASSERT_FALSE(text.ok()) << c.field;
        EXPECT_EQ(text.error().code, static_cast<int>(DiagnosticSnapshotError::nonFiniteNumber));
        EXPECT_EQ(text.error().message, std::string("Not a finite number: ") + c.field);
    }
}

TEST(DiagnosticSnapshot, StoresASilencedPanLawSideAtTheSilenceFloor)
{
    // Balance at either end silences one side: 20·log10(0) is minus infinity.
    EXPECT_EQ(DiagnosticSnapshot::storablePanLawDB(20.0f * std::log10(0.0f)), -144.0f);
    // NaN lands on the floor too, while finite levels pass through unchanged. A non-finite level
    // left in the snapshot would make encodeJSON refuse the whole document.
    EXPECT_EQ(DiagnosticSnapshot::storablePanLawDB(std::numeric_limits<float>::quiet_NaN()), -144.0f);
    EXPECT_EQ(DiagnosticSnapshot::storablePanLawDB(-3.0103f), -3.0103f);
    EXPECT_EQ(DiagnosticSnapshot::storablePanLawDB(0.0f), 0.0f);
}

TEST(DiagnosticSnapshot, EndpointSummaryTable)
{
    struct Case {
        Endpoint endpoint;
        const char* summary;
    };
    // The rows fix the order of choice. A non-empty device name wins, even over an address, and is
    // prefixed with the transport, or with "CoreAudio" when that is unset. Next comes the address,
    // with the port only if it is set and not 0. With neither, the transport stands alone, even
    // when empty; with no transport either, the result is "-".
    const Case cases[] = {
        { { .role = "Left (L)" }, "-" },
        { { .role = "Left (L)", .configuredID = "unknown-id" }, "-" },
        { { "Left (L)", "ap", "Salon", "AirPlay", std::nullopt, "10.0.0.5", 7000 }, "10.0.0.5:7000" },
        { { "Left (L)", "ap", "Salon", "AirPlay", std::nullopt, "10.0.0.5", 0 }, "10.0.0.5" },
        { { "Left (L)", "ap", "Salon", "AirPlay", std::nullopt, "10.0.0.5", std::nullopt }, "10.0.0.5" },
        { { "Right (R)", "LOCAL_MAC", "This Computer", "My Mac", "alsa_output.x", "", 0 }, "My Mac — alsa_output.x" },
        { { "Right (R)", "dev", "Dock", std::nullopt, "usb-dock", "10.0.0.5", 7000 }, "CoreAudio — usb-dock" },
        { { "Right (R)", "dev", "Dock", "Wired", "", "10.0.0.5", 7000 }, "10.0.0.5:7000" },
        { { "Right (R)", "bt", "Buds", "Bluetooth", std::nullopt, "", 0 }, "Bluetooth" },
        { { "Right (R)", "w", "Amp", "", std::nullopt, "", 0 }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.endpoint.endpointSummary(), c.summary);
}

} // namespace
} // namespace tandrel
