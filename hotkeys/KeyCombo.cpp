/*
 * Turns a key combination into the text shown to the user, and finds the media key on its key
 * code. The text is the modifier symbols followed by keyName(), which tries the fixed table, then
 * the keyboard layout, then a numbered fallback.
 */
#include "hotkeys/KeyCombo.h"

#include "platform/input/KeyLayout.h"
#include "platform/input/KeyModifiers.h"

#include <unicode/unistr.h>

#include <iterator>

namespace tandrel {
namespace {

struct NamedKey {
    std::uint16_t keyCode;
    std::string_view name;
};
constexpr NamedKey kNamedKeys[] = {
    {49, "Space"}, {36, "↩"}, {48, "⇥"}, {51, "⌫"}, {117, "⌦"}, {53, "⎋"}, {126, "↑"}, {125, "↓"},
    {123, "←"}, {124, "→"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"},
    {98, "F7"}, {100, "Play/Pause"}, {101, "F9"}, {109, "Mute"}, {103, "Vol -"}, {111, "Vol +"},
};
static_assert(std::size(kNamedKeys) == 22);

// Upper-casing goes through ICU because the text may be outside ASCII, and the result can be
// longer than the input: "ß" becomes "SS".
std::string upperCased(const std::string& text)
{
    std::string result;
    icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(result);
    return result;
}

} // namespace

// The order of the tests fixes the order of the symbols: 0x1100 gives "⌃⌘", and no bits give an
// empty string.
std::string KeyCombo::modifierDisplayString() const
{
    std::string text;
    if (carbonModifiers & kCarbonControl)
        text += "⌃";
    if (carbonModifiers & kCarbonOption)
        text += "⌥";
    if (carbonModifiers & kCarbonShift)
        text += "⇧";
    if (carbonModifiers & kCarbonCommand)
        text += "⌘";
    return text;
}

std::string KeyCombo::displayString(const KeyLayout* layout) const
{
    // Codes of 65,536 and more are outside the model; they are named by their low 16 bits.
    return modifierDisplayString() + keyName(static_cast<std::uint16_t>(keyCode), layout);
}

// Like displayString(), looks only at the low 16 bits: 65,636 is taken as 100, which is playPause.
std::optional<MacMediaKey> KeyCombo::mediaKey() const
{
    return macMediaKeyFromKeyCode(static_cast<std::uint16_t>(keyCode));
}

std::optional<std::string_view> KeyCombo::mediaSymbolName() const
{
    if (auto key = mediaKey())
        return symbolName(*key);
    return std::nullopt;
}

// The table comes first, so code 49 reads "Space" and not a blank from the layout. Code 200 with a
// null layout gives "Key(200)".
std::string KeyCombo::keyName(std::uint16_t keyCode, const KeyLayout* layout)
{
    for (const auto& named : kNamedKeys) {
        if (named.keyCode == keyCode)
            return std::string(named.name);
    }
    if (layout) {
        if (auto text = layout->characterForKeyCode(keyCode); !text.empty())
            return upperCased(text);
    }
    return "Key(" + std::to_string(keyCode) + ")";
}

std::uint32_t KeyCombo::carbonModifiersFrom(std::uint64_t modifierFlags)
{
    return carbonModifiersFromFlags(modifierFlags);
}

} // namespace tandrel
