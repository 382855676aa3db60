#pragma once

#include <string>

namespace tandrel {

// Numbers of the report texts, always with a "." decimal point whatever LC_NUMERIC says (the Qt
// application may set it). Any thread.

// printf's "%.Nf" ("%+.Nf" with `plusSign`): correctly rounded, so "%+.2f" of -0.0 is "-0.00".
std::string fixedText(double value, int decimals, bool plusSign = false);
// The nearest whole number, halves away from zero: 12.5 -> "13", -12.5 -> "-13".
std::string roundedText(double value);
// The whole number toward zero: 99.9 -> "99".
std::string truncatedText(double value);

} // namespace tandrel
