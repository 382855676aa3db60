#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Letter case of ASCII text: A-Z and a-z change, every other byte stays. For identifiers, host
// names, protocol tokens and bundle ids, where the process locale (which a GUI may change) must
// not change the result, and where UTF-8 bytes must pass untouched. Any thread.

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiLowercased(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        c = asciiLower(c);
    return lowered;
}

inline std::string asciiUppercased(std::string_view text)
{
    std::string raised(text);
    for (char& c : raised)
        c = asciiUpper(c);
    return raised;
}

} // namespace tandrel
