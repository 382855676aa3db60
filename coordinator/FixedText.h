#pragma once

#include <array>
#include <charconv>
#include <string>

namespace tandrel {

// `value` with `decimals` digits after the point, as printf's "%.Nf" (or "%+.Nf" with
// `plusSign`) would write it in the C locale, whatever LC_NUMERIC the shell has set.
inline std::string fixedText(double value, int decimals, bool plusSign = false)
{
    std::array<char, 64> buffer {};
    auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals).ptr;
    std::string text(buffer.data(), end);
    if (plusSign && text.front() != '-')
        text.insert(text.begin(), '+');
    return text;
}

} // namespace tandrel
