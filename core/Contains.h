#pragma once

#include <algorithm>
#include <concepts>
#include <ranges>
#include <string_view>

namespace tandrel {

// Whether `range` holds `value` (the standard library has it from C++23 on).
template <std::ranges::input_range Range, class Value>
    requires std::equality_comparable_with<std::ranges::range_reference_t<const Range>, const Value&>
bool contains(const Range& range, const Value& value)
{
    return std::ranges::find(range, value) != std::ranges::end(range);
}

// Whether `fragment` occurs in `text`, byte for byte.
inline bool contains(std::string_view text, std::string_view fragment)
{
    return text.find(fragment) != std::string_view::npos;
}

} // namespace tandrel
