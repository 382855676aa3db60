#include "ui/kit/DesktopWords.h"

#include <array>
#include <utility>

namespace tandrel {

namespace {

// Longer phrases first: the first entry that matches at a position wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kPhrases {{
    {"This Mac (Mac)", "This Computer"},
    {"THIS MAC", "THIS COMPUTER"},
    {"This Mac", "This Computer"},
    {"this Mac", "this computer"},
    {"My Mac", "This Computer"},
    {"All Mac Audio", "All Computer Audio"},
    {"all Mac audio", "all computer audio"},
    {"Mute Mac speakers", "Mute this computer's speakers"},
    {"Use Mac media keys", "Use the keyboard's media keys"},
    {"your Mac media keys", "the keyboard's media keys"},
    {"Mac Microphone", "Computer Microphone"},
    {"Mac Speakers", "Computer Speakers"},
    {"native macOS permissions", "the desktop's own permissions"},
    {"the native macOS volume HUD", "the desktop's volume display"},
    {"Allows macOS to", "Allows the desktop to"},
    {"on Mac startup", "when you log in"},
    // A Linux panel holds a tray, not a menu bar; autostart is what desktops call login items.
    {"Menu Bar", "Tray"},
    {"menu bar", "tray"},
    {"Login Items", "Autostart"},
    {"headphones or AirPods", "headphones"},
    // Examples as found here: players that run on Linux, and an application as the sound server
    // names it (its binary when it sets no application id).
    {"VLC, IINA, or mpv", "VLC or mpv"},
    {"IINA", "mpv"},
    {"app=com.spotify.client", "app=spotify"},
    {"your Mac", "your computer"},
    {"System Settings", "Desktop Settings"},
    {"Apple Shortcuts, Raycast, Alfred, Stream Deck, or Terminal", "a launcher, Stream Deck, or a terminal"},
    {"open \"tandrel://", "xdg-open \"tandrel://"},
    // The modifier picker's entries, named as a Linux keyboard labels its keys.
    {"\u2318 Command (Default)", "Super (Default)"},
    {"\u2325\u2318 Option + Command", "Alt + Super"},
    {"\u2303\u2318 Control + Command", "Ctrl + Super"},
    {"\u2325 Option", "Alt"},
    {"\u2303 Control", "Ctrl"},
    {"\u21e7 Shift", "Shift"},
}};

// The modifier glyphs: a glyph before another glyph or a key's name joins it with "+"
// ("⌃⌘Space" reads "Ctrl+Super+Space"); one before a space or at the end stands alone.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModifierGlyphs {{
    {"\u2303", "Ctrl"},
    {"\u2325", "Alt"},
    {"\u21e7", "Shift"},
    {"\u2318", "Super"},
}};

} // namespace

std::string desktopWords(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        bool replaced = false;
        for (const auto& [from, to] : kPhrases) {
            if (rest.starts_with(from)) {
                shown += to;
                i += from.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        for (const auto& [glyph, name] : kModifierGlyphs) {
            if (rest.starts_with(glyph)) {
                shown += name;
                i += glyph.size();
                if (i < text.size() && text[i] != ' ')
                    shown += '+';
                replaced = true;
                break;
            }
        }
        if (!replaced)
            shown += text[i++];
    }
    return shown;
}

QString shownText(std::string_view text)
{
    const std::string shown = desktopWords(text);
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}

QString shownText(const QString& text)
{
    return shownText(std::string_view(text.toStdString()));
}

} // namespace tandrel
