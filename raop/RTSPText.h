#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::RTSPText {

// Blanks around header names, values and parameters: spaces and tabs.
inline std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// C0 controls and DEL: in a value that goes back out in a request, a line break would start a
// header of the sender's choosing.
inline bool hasControlCharacters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Pieces between separators, empty pieces dropped.
inline std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A whole text of decimal digits with one optional leading sign ("-" only for signed types); no
// blanks. Anything else, or a value out of range: nothing.
template <class Integer> std::optional<Integer> parseDecimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    else if constexpr (std::is_signed_v<Integer>) {
        if (!text.empty() && text.front() == '-' && text.size() > 1 && text[1] >= '0' && text[1] <= '9') {
            Integer value {};
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size())
                return std::nullopt;
            return value;
        }
    }
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    Integer value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace tandrel::RTSPText
