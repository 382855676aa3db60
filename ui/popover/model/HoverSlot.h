#pragma once

#include <optional>

namespace tandrel {

// One hovered item per kind: entering names the item; leaving clears the slot only while it
// still names that item, so that moving from one item to the next never leaves both hovered
// nor clears the new one.
template <class T>
void hoverChanged(std::optional<T>& slot, const T& item, bool entered)
{
    if (entered)
        slot = item;
    else if (slot == item)
        slot.reset();
}

} // namespace tandrel
