#pragma once

#include "coordinator/ReferenceDate.h"
#include "core/Result.h"
#include "platform/defaults/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::json_fields {

// Readers of one required member of a stored JSON object; a missing member or one of another
// type is a decoding error that names it.

inline Error decodingError(std::string_view type, std::string_view member, std::string_view problem)
{
    return Error{std::string(type), 0, std::string(problem) + " \"" + std::string(member) + "\""};
}

inline Result<const nlohmann::json*> member(const nlohmann::json& object, std::string_view type, std::string_view name)
{
    if (!object.is_object())
        return decodingError(type, name, "not an object, expected member");
    auto it = object.find(name);
    if (it == object.end())
        return decodingError(type, name, "missing member");
    return &*it;
}

inline Result<std::string> string(const nlohmann::json& object, std::string_view type, std::string_view name)
{
    auto value = member(object, type, name);
    if (!value)
        return value.error();
    if (!(*value)->is_string())
        return decodingError(type, name, "expected a string in");
    // Every stored string is a name or an id.
    if ((*value)->get_ref<const std::string&>().size() > UserDefaults::kMaxNameBytes)
        return decodingError(type, name, "longer than a name:");
    return (*value)->get<std::string>();
}

inline Result<double> number(const nlohmann::json& object, std::string_view type, std::string_view name)
{
    auto value = member(object, type, name);
    if (!value)
        return value.error();
    if (!(*value)->is_number())
        return decodingError(type, name, "expected a number in");
    return (*value)->get<double>();
}

// A number that fits a 32-bit float.
inline Result<float> floatNumber(const nlohmann::json& object, std::string_view type, std::string_view name)
{
    auto value = number(object, type, name);
    if (!value)
        return value.error();
    if (!(std::fabs(*value) <= 3.4e38))
        return decodingError(type, name, "out of range:");
    return static_cast<float>(*value);
}

// A number within [lowest, highest], as a 32-bit float.
inline Result<float> floatInRange(
    const nlohmann::json& object, std::string_view type, std::string_view name, double lowest, double highest)
{
    auto value = number(object, type, name);
    if (!value)
        return value.error();
    if (!(*value >= lowest && *value <= highest))
        return decodingError(type, name, "out of range:");
    return static_cast<float>(*value);
}

// Seconds since 2001; dates beyond a few thousand years are refused rather than overflowing.
inline Result<std::chrono::system_clock::time_point> date(
    const nlohmann::json& object, std::string_view type, std::string_view name)
{
    auto value = number(object, type, name);
    if (!value)
        return value.error();
    if (!(std::fabs(*value) < 1e11))
        return decodingError(type, name, "date out of range:");
    return dateFromReferenceSeconds(*value);
}

// The first error among the results read, in the order given; none when every one was read.
template <class... Results>
std::optional<Error> firstError(const Results&... results)
{
    std::optional<Error> error;
    ((error = error ? error : (results ? std::nullopt : std::optional<Error>(results.error()))), ...);
    return error;
}

} // namespace tandrel::json_fields
