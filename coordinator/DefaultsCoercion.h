#pragma once

#include "platform/defaults/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// Reads a present settings key as the kind the caller wants, converting what the store holds
// the way the platform's settings do: a Bool from a number (non-zero) or from the text "true",
// "yes" or "1" ("false", "no" or "0" for false; any letter case); an integer from a double
// (truncated) or a Bool; a float from an integer or a Bool.
//
// A value that reads as none of these (other text, data, a list, a number beyond the integer
// range) is no setting: it is moved to "<key>.unreadable" with one error line and reads as
// absent, so that the key alone starts at its default and the value stays for the user.
// None also when the key is absent. Any thread (the store takes its own lock).
namespace defaults_coercion {

std::optional<bool> boolValue(UserDefaults& defaults, std::string_view key);
std::optional<std::int64_t> integerValue(UserDefaults& defaults, std::string_view key);
std::optional<double> doubleValue(UserDefaults& defaults, std::string_view key);
std::optional<std::string> stringValue(UserDefaults& defaults, std::string_view key);

// Moves the value under `key` to "<key>.unreadable" with one error line naming `reason`.
void setAsideUnreadable(UserDefaults& defaults, std::string_view key, const std::string& reason);
// One line when a stored value had to be brought into its range.
void logClamped(std::string_view key, double stored, double applied);

} // namespace defaults_coercion
} // namespace tandrel
