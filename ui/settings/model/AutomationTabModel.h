#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// A ready-made command of the URL scheme, listed with a copy button.
struct AutomationCommandRow {
    std::string_view title;
    std::string_view url;
};

inline constexpr AutomationCommandRow kURLCommands[] = {
    {"Toggle stream", "tandrel://toggle"},
    {"Start stream", "tandrel://start"},
    {"Stop stream", "tandrel://stop"},
    {"Toggle mute", "tandrel://toggle-mute"},
    {"Set volume to 50%", "tandrel://volume?set=50"},
    {"Center balance", "tandrel://balance?set=0"},
    {"Run acoustic sync", "tandrel://calibrate"},
    {"Measure latency", "tandrel://measure-latency"},
    {"Set L/R delay (+25 ms)", "tandrel://delay?set=25"},
    {"Route Spotify", "tandrel://source?app=com.spotify.client"},
    {"Route all Mac audio", "tandrel://source?mode=all"},
};

inline constexpr std::string_view kURLSchemeTitle = "`tandrel://` URL Scheme";
inline constexpr std::string_view kURLSchemeDescription
    = "Trigger Tandrel from Apple Shortcuts, Raycast, Alfred, Stream Deck, or Terminal (`open \"tandrel://...\"`).";

// Rich text for a label: the text HTML-escaped, each pair of backticks turned into <code>
// around what they enclose. A backtick without its pair stays as typed.
std::string richTextWithCodeSpans(std::string_view text);

// How long a row shows its check mark after a copy, counted from that copy.
inline constexpr double kURLCopyConfirmationSeconds = 1.8;
// The copied URL once the confirmation of `expiring` ends: cleared only while it is still the
// one shown, so that a newer copy keeps its own.
std::optional<std::string> copiedURLAfterExpiry(const std::optional<std::string>& shown, std::string_view expiring);

} // namespace tandrel
