/*
 * Builds number texts on std::to_chars; the whole-number forms round or truncate first and then
 * print with no decimals.
 */
#include "diagnostics/ReportNumberFormat.h"

#include <charconv>
#include <cmath>

namespace tandrel {

std::string fixedText(double value, int decimals, bool plusSign)
{
    char text[400]; // the longest fixed double (DBL_MAX) and a few decimals
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string result(text, end);
    // to_chars writes no plus sign of its own, so 1.5 with one decimal becomes "+1.5" here.
    if (plusSign && !std::signbit(value))
        result.insert(result.begin(), '+');
    return result;
}

std::string roundedText(double value)
{
    return fixedText(std::round(value), 0);
}

std::string truncatedText(double value)
{
    return fixedText(std::trunc(value), 0);
}

} // namespace tandrel
