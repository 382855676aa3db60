/*
 * Maps each media key to its key code, symbol and label through a table indexed by enum position,
 * and maps a key code back by scanning the same table.
 */
#include "hotkeys/MacMediaKey.h"

#include <cstddef>

namespace tandrel {
namespace {

struct KeyRow {
    std::uint16_t keyCode;
    std::string_view symbolName;
    std::string_view accessibilityLabel;
};

// In declaration order of MacMediaKey.
constexpr KeyRow kRows[] = {
    {100, "playpause.fill", "Play/Pause"},
    {109, "speaker.slash.fill", "Mute"},
    {103, "speaker.wave.1.fill", "Volume Down"},
    {111, "speaker.wave.3.fill", "Volume Up"},
};
static_assert(std::size(kRows) == std::size(kAllMacMediaKeys));

// Rows must follow the enum's order, since the index is used unchecked and the assertion above
// compares only the counts.
const KeyRow& row(MacMediaKey key)
{
    return kRows[static_cast<std::size_t>(key)];
}

} // namespace

std::uint16_t keyCode(MacMediaKey key)
{
    return row(key).keyCode;
}

std::string_view symbolName(MacMediaKey key)
{
    return row(key).symbolName;
}

std::string_view accessibilityLabel(MacMediaKey key)
{
    return row(key).accessibilityLabel;
}

// Code 103 gives volumeDown; a code without a media key, such as 49, gives nullopt.
std::optional<MacMediaKey> macMediaKeyFromKeyCode(std::uint16_t code)
{
    for (auto key : kAllMacMediaKeys) {
        if (keyCode(key) == code)
            return key;
    }
    return std::nullopt;
}

} // namespace tandrel
