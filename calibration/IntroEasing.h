#pragma once

#include <algorithm>
#include <optional>

namespace tandrel::intro {

// Smoothstep of x clamped to [0, 1]: x²(3 − 2x).
inline double smoothstep(double x)
{
    const double c = std::clamp(x, 0.0, 1.0);
    return c * c * (3.0 - 2.0 * c);
}

// A value v eased from 0 at `from` to 1 at `to`.
inline double fade(double v, double from, double to)
{
    return smoothstep((v - from) / (to - from));
}

// The early click fades every effect out over this long.
inline constexpr double earlyClickResolveDuration = 0.15;

// 1 without an early click, falling to 0 over the resolve duration after one.
inline double earlyClickFactor(std::optional<double> clickTime, double now)
{
    if (!clickTime)
        return 1.0;
    return 1.0 - smoothstep((now - *clickTime) / earlyClickResolveDuration);
}

} // namespace tandrel::intro
