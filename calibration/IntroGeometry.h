#pragma once

namespace tandrel {

// Points of the overlay: origin at the screen's top-left corner, y growing downwards.
struct IntroPoint {
    double x = 0;
    double y = 0;
    bool operator==(const IntroPoint&) const = default;
};

struct IntroSize {
    double width = 0;
    double height = 0;
    bool operator==(const IntroSize&) const = default;
};

} // namespace tandrel
