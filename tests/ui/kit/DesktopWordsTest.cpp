/*
 * Checks the rewriting of texts that speak of a Mac into words for this desktop, by running
 * desktopWords over a table of inputs and exact results, then shownText on one of the same texts.
 */
#include "ui/kit/DesktopWords.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(DesktopWords, TextsNameTheComputerTheDesktopAndItsKeys)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"This Mac (Mac)", "This Computer"},
        {"This Mac (MacBook Pro)", "This Computer (MacBook Pro)"},
        {"My Mac", "This Computer"},
        {"THIS MAC & WIRED", "THIS COMPUTER & WIRED"},
        {"All Mac Audio", "All Computer Audio"},
        {"Mute Mac speakers", "Mute this computer's speakers"},
        {"Use Mac media keys", "Use the keyboard's media keys"},
        {"Hold the modifier below with your Mac media keys to control playback and volume.",
         "Hold the modifier below with the keyboard's media keys to control playback and volume."},
        {"Mac Microphone", "Computer Microphone"},
        {"Tandrel uses native macOS permissions with no third-party audio drivers.",
         "Tandrel uses the desktop's own permissions with no third-party audio drivers."},
        {"No microphone available on this Mac.", "No microphone available on this computer."},
        {"System Settings\u2026", "Desktop Settings\u2026"},
        // The panel, autostart, headphones and examples as a Linux user knows them.
        {"Launch Tandrel in the menu bar on Mac startup.", "Launch Tandrel in the tray when you log in."},
        {"Login Items", "Autostart"},
        {"Pauses speakers while headphones or AirPods are connected, then resumes.",
         "Pauses speakers while headphones are connected, then resumes."},
        {"For syncing video players such as VLC, IINA, or mpv.", "For syncing video players such as VLC or mpv."},
        {"tandrel://source?app=com.spotify.client", "tandrel://source?app=spotify"},
        // Modifiers: the picker's names, a combination's glyphs and the media badge's.
        {"\u2318 Command (Default)", "Super (Default)"},
        {"\u2325\u2318 Option + Command", "Alt + Super"},
        {"\u2303\u2318 Control + Command", "Ctrl + Super"},
        {"\u2303\u2325\u21e7\u2318Space", "Ctrl+Alt+Shift+Super+Space"},
        {"\u2318 + \u21e7 +", "Super + Shift +"},
        {"\u2325", "Alt"},
        // Everything else stays as it is, "&" and other platforms' names included.
        {"Swap Left & Right", "Swap Left & Right"},
        {"MacBook speakers & Macintosh", "MacBook speakers & Macintosh"},
        {"", ""},
    };
    // The input is streamed because a failed comparison prints the result and the expected text
    // but not the text that went in.
    for (const auto& c : cases)
        EXPECT_EQ(desktopWords(c.text), c.shown) << c.text;
    // shownText takes a QString and must agree with the table's row for the same text.
    EXPECT_EQ(shownText(QStringLiteral("All Mac Audio")), QStringLiteral("All Computer Audio"));
}

} // namespace
} // namespace tandrel
