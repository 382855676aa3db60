/*
 * Checks the JSON form of saved application metadata and the equality of routable applications.
 * The metadata tests send records through the encoder and decoder, then feed the decoder malformed
 * text, for which it must return no value at all. The equality test changes one field at a time to
 * show which ones count.
 */
#include "capture/AudioRoutableApp.h"
#include "capture/PersistedAppMetadata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tandrel {
namespace {

TEST(PersistedAppMetadataTest, EncodesEachRecordUnderItsIdentifierLeavingOutAnUnknownPath)
{
    SavedAppMetadata saved {
        { "org.mozilla.firefox",
            { "org.mozilla.firefox", "Firefox", "/usr/share/applications/org.mozilla.firefox.desktop" } },
        { "mpv", { "mpv", "mpv", std::nullopt } },
    };
    // Both sides are compared as parsed JSON, so key order and spacing do not matter, but an extra
    // key does: writing a null bundlePath for mpv would fail.
    auto json = nlohmann::json::parse(encodeSavedAppMetadata(saved));
    EXPECT_EQ(json, nlohmann::json::parse(R"({
        "org.mozilla.firefox": {"bundleID": "org.mozilla.firefox", "displayName": "Firefox",
                                "bundlePath": "/usr/share/applications/org.mozilla.firefox.desktop"},
        "mpv": {"bundleID": "mpv", "displayName": "mpv"}})"));
    EXPECT_EQ(decodeSavedAppMetadata(encodeSavedAppMetadata(saved)), saved);
    // An empty dictionary must decode to an empty dictionary; a missing result would compare
    // unequal.
    EXPECT_EQ(decodeSavedAppMetadata(encodeSavedAppMetadata({})), SavedAppMetadata {});
}

TEST(PersistedAppMetadataTest, AcceptsANullOrMissingPathAndIgnoresOtherKeys)
{
    auto decoded = decodeSavedAppMetadata(R"({
        "a": {"bundleID": "a", "displayName": "A", "bundlePath": null, "extra": 5},
        "b": {"bundleID": "b", "displayName": "B"}})");
    // Stops the test here on failure, before the result is dereferenced.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at("a"), (PersistedAppMetadata { "a", "A", std::nullopt }));
    EXPECT_EQ(decoded->at("b"), (PersistedAppMetadata { "b", "B", std::nullopt }));
}

TEST(PersistedAppMetadataTest, RejectsTheWholeDictionaryForOneBadRecord)
{
    // The last case pairs a valid record with a bad one, so a decoder that kept the good half
    // would fail.
    const std::string_view cases[] = {
        "",
        "not json",
        "[]",
        R"({"a": 5})",
        R"({"a": {"displayName": "A"}})", // no identifier
        R"({"a": {"bundleID": "a"}})", // no name
        R"({"a": {"bundleID": 7, "displayName": "A"}})", // mistyped identifier
        R"({"a": {"bundleID": "a", "displayName": null}})", // null name
        R"({"a": {"bundleID": "a", "displayName": "A", "bundlePath": 3}})", // mistyped path
        R"({"ok": {"bundleID": "ok", "displayName": "OK"}, "bad": {"bundleID": "bad"}})",
    };
    for (auto text : cases)
        EXPECT_FALSE(decodeSavedAppMetadata(text)) << text;
}

TEST(AudioRoutableAppTest, EqualityIgnoresTheIconButNotTheOrderOfProcesses)
{
    AudioRoutableApp a { "org.mozilla.firefox", "Firefox", ApplicationIcon { "firefox" }, { 10, 11 }, { 200, 201 },
        true, true };
    AudioRoutableApp b = a;
    b.icon = std::nullopt;
    EXPECT_EQ(a, b);

    // Every change is applied to a fresh copy of a, so a true result is due to that field alone.
    auto differs = [&](auto change) {
        AudioRoutableApp c = a;
        change(c);
        return !(c == a);
    };
    // The same two numbers reversed: a comparison as unordered sets would miss this.
    EXPECT_TRUE(differs([](auto& c) { c.pids = { 201, 200 }; }));
    EXPECT_TRUE(differs([](auto& c) { c.processObjectIDs = { 11, 10 }; }));
    // Only the case of the first letter changes, so names must compare case-sensitively.
    EXPECT_TRUE(differs([](auto& c) { c.displayName = "firefox"; }));
    EXPECT_TRUE(differs([](auto& c) { c.id = "firefox"; }));
    EXPECT_TRUE(differs([](auto& c) { c.isPlayingOutputNow = false; }));
    EXPECT_TRUE(differs([](auto& c) { c.isProcessRunning = false; }));
}

} // namespace
} // namespace tandrel
