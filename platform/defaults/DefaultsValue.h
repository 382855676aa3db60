#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandrel {

class DefaultsValue;

using DefaultsData = std::vector<std::uint8_t>;
// Keys in byte order. (libstdc++'s map accepts the value type still incomplete here.)
using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;

// One value of the user-defaults store: bool, integer, double, string, string array, data
// (bytes) or a dictionary of such values. The kind is kept exactly: an integer never reads back
// as a double, nor 1.0 as an integer, nor data as a string.
class DefaultsValue {
public:
    using Storage = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, DefaultsData,
                                 DefaultsDictionary>;

    // Constrained so that a pointer or a number never turns into a bool by accident.
    template <std::same_as<bool> T>
    DefaultsValue(T value) : storage_(std::in_place_type<bool>, value)
    {
    }
    // Any integer type is stored as int64 (an unsigned value above INT64_MAX wraps).
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    DefaultsValue(T value) : storage_(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value))
    {
    }
    template <std::floating_point T>
    DefaultsValue(T value) : storage_(std::in_place_type<double>, static_cast<double>(value))
    {
    }
    DefaultsValue(std::string value) : storage_(std::in_place_type<std::string>, std::move(value)) {}
    DefaultsValue(std::string_view value) : storage_(std::in_place_type<std::string>, value) {}
    DefaultsValue(const char* value) : storage_(std::in_place_type<std::string>, value) {}
    DefaultsValue(std::vector<std::string> value)
        : storage_(std::in_place_type<std::vector<std::string>>, std::move(value))
    {
    }
    DefaultsValue(DefaultsData value) : storage_(std::in_place_type<DefaultsData>, std::move(value)) {}
    DefaultsValue(DefaultsDictionary value) : storage_(std::in_place_type<DefaultsDictionary>, std::move(value)) {}

    // The value as T when it holds a T, else nullptr.
    template <class T>
    const T* as() const
    {
        return std::get_if<T>(&storage_);
    }
    template <class T>
    T* as()
    {
        return std::get_if<T>(&storage_);
    }
    const Storage& storage() const { return storage_; }

    bool operator==(const DefaultsValue&) const = default;

private:
    Storage storage_;
};

} // namespace tandrel
