#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace tandrel {

// Numbers as the verification lines print them, in the C form whatever the locale says.

// Shortest text that reads back as the same value; a whole number keeps one decimal ("-26.0"),
// as a floating-point value prints.
template <class Number> std::string printedNumber(Number value)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Fixed decimals ("%.3f").
inline std::string fixedNumber(double value, int decimals)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    return std::string(buffer, end);
}

} // namespace tandrel
