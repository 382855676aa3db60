#include "coordinator/DefaultsCoercion.h"

#include "core/AsciiCase.h"

#include <cmath>
#include <limits>

namespace tandrel::defaults_coercion {
namespace {

std::int64_t truncatedToInteger(double value)
{
    constexpr double kLimit = 9.2e18; // inside the int64 range
    if (!std::isfinite(value))
        return 0;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

std::optional<bool> boolValue(const UserDefaults& defaults, std::string_view key)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return std::nullopt;
    if (const auto* flag = value->as<bool>())
        return *flag;
    if (const auto* integer = value->as<std::int64_t>())
        return *integer != 0;
    if (const auto* number = value->as<double>())
        return *number != 0.0;
    if (const auto* text = value->as<std::string>()) {
        const auto lowered = asciiLowercased(*text);
        return lowered == "true" || lowered == "yes" || lowered == "1";
    }
    return false;
}

std::optional<std::int64_t> integerValue(const UserDefaults& defaults, std::string_view key)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return std::nullopt;
    if (const auto* integer = value->as<std::int64_t>())
        return *integer;
    if (const auto* number = value->as<double>())
        return truncatedToInteger(*number);
    if (const auto* flag = value->as<bool>())
        return *flag ? 1 : 0;
    return 0;
}

std::optional<double> doubleValue(const UserDefaults& defaults, std::string_view key)
{
    auto value = defaults.objectForKey(key);
    if (!value)
        return std::nullopt;
    if (const auto* number = value->as<double>())
        return *number;
    if (const auto* integer = value->as<std::int64_t>())
        return static_cast<double>(*integer);
    if (const auto* flag = value->as<bool>())
        return *flag ? 1.0 : 0.0;
    return 0.0;
}

std::optional<std::string> stringValue(const UserDefaults& defaults, std::string_view key)
{
    return defaults.stringForKey(key);
}

} // namespace tandrel::defaults_coercion
