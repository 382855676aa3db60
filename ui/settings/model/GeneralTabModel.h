#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// The "Timeout" menu of the silence stop: the coordinator's preset minutes, then "Custom…".
// Its selection is computed from the stored minutes and the window's custom flag, which stays
// set (showing "Custom…" and the stepper) until a preset is picked from the menu.
struct SilenceTimeoutPicker {
    static constexpr int customTag = -1;

    struct Item {
        int tag; // the minutes, or customTag
        std::string title;
    };
    // The presets ("2 minutes" ... "60 minutes"), then "Custom…"; the menu draws a divider before it.
    static std::vector<Item> items();
    // "1 minute", else the number and " minutes".
    static std::string minutesTitle(int minutes);

    // "Custom…" shows, with the stepper, when it was chosen or the minutes are no preset.
    static bool isCustomDuration(bool customSelected, int minutes);
    static int selection(bool customSelected, int minutes);

    // What picking an item asks for: the new flag and, for a preset, the minutes to store.
    struct Choice {
        bool customSelected;
        std::optional<int> minutes;

        bool operator==(const Choice&) const = default;
    };
    static Choice choose(int tag);
};

// The subtitle of "Pause for headphones": it names the headphones the coordinator detected.
std::string pauseForHeadphonesSubtitle(const std::optional<std::string>& headphoneName);

} // namespace tandrel
