/*
 * Turns a delay in milliseconds into field text and typed text back into a number. Typed text goes
 * through normalise first, since parse and the two isIncomplete checks compare the text as it
 * stands, with no trimming or comma handling of their own. The functions share no state.
 */
#include "ui/kit/ExactOffsetText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tandrel::ExactOffsetText {

std::string formatMs(float value)
{
    if (std::abs(value) < 0.05f)
        return "0";
    const double rounded = std::round(double(value)); // halves away from zero
    if (std::abs(double(value) - rounded) < 0.05)
        return std::to_string(std::llround(rounded));
    // A finite value that gets here has a fraction, so it is under 2^23 and needs ten characters
    // at most; larger floats are whole and returned above.
    std::array<char, 32> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    return std::string(buffer.data(), result.ptr);
}

std::string normalise(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), ',', '.');
    for (std::size_t at = out.find("ms"); at != std::string::npos; at = out.find("ms", at))
        out.erase(at, 2);
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto first = std::find_if_not(out.begin(), out.end(), isSpace);
    // Trimming comes after the unit is erased, so the space before it goes too: " 12,5 ms" gives
    // "12.5". For blank text first is the end and last the beginning, hence the empty result.
    const auto last = std::find_if_not(out.rbegin(), out.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

std::optional<float> parse(std::string_view text)
{
    if (text.starts_with('+')) {
        text.remove_prefix(1); // from_chars takes no plus sign, and the sign is given
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "12x"; isfinite refuses "inf" and "nan", which
    // from_chars accepts.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isIncompleteWhileTyping(std::string_view text)
{
    return text.empty() || text == "-" || text == "+" || text == "." || text == "-." || text == "+.";
}

bool isIncompleteOnCommit(std::string_view text)
{
    return text.empty() || text == "-" || text == "+" || text == "." || text == "-.";
}

// With a reversed range the lower bound wins, where std::clamp would be undefined.
float clamp(float value, Range range) { return std::max(std::min(value, range.upper), range.lower); }

} // namespace tandrel::ExactOffsetText
