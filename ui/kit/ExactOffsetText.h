#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The text of the exact delay field, in milliseconds. C-locale text throughout: "." is the
// decimal point whatever the application's locale.
namespace ExactOffsetText {

struct Range {
    float lower;
    float upper;
};

// "0" below 0.05 in magnitude; the integer (halves away from zero) within 0.05 of one; else one
// decimal ("-12.3").
std::string formatMs(float value);
// "," becomes ".", every "ms" goes, white space at both ends goes.
std::string normalise(std::string_view text);
// A finite number over the whole normalised text, one leading "+" allowed; nothing otherwise
// (words for infinity and not-a-number, hexadecimal, out-of-range exponents included).
std::optional<float> parse(std::string_view normalised);
// Text that is on its way to a number ("-", "+.", ...): left alone while typing.
bool isIncompleteWhileTyping(std::string_view normalised);
// Text that commits as 0.
bool isIncompleteOnCommit(std::string_view normalised);
// The smaller of the value and the upper bound, then the larger of that and the lower one.
float clamp(float value, Range range);

} // namespace ExactOffsetText

} // namespace tandrel
