#pragma once

namespace tandrel {

// A colour of the popover named by its role, resolved by the views against the kit's palette of
// the window's scheme (accent, primary, yellow, ...) or as a fixed colour (white, black).
// `live` is the accent as a text colour (readable where the accent itself is a fill colour);
// `onAccent` and `onOrange` are what reads on a fill of that colour (white, or a dark ink where
// the scheme's colour is pale).
enum class ColorRole { accent, live, primary, secondary, white, black, green, orange, yellow, red, onAccent, onOrange };

struct Tint {
    ColorRole role = ColorRole::primary;
    double opacity = 1;

    bool operator==(const Tint&) const = default;
};

// Part of the way from one tint to another (a hover fading in): the opacity moves when the role
// stays, otherwise the nearer tint is taken.
inline Tint blend(Tint from, Tint to, double progress)
{
    if (from.role != to.role)
        return progress < 0.5 ? from : to;
    return {from.role, from.opacity + (to.opacity - from.opacity) * progress};
}

// One opacity for the dark and one for the light colour scheme.
inline Tint byScheme(bool isDark, Tint dark, Tint light) { return isDark ? dark : light; }

} // namespace tandrel
