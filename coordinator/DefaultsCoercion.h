#pragma once

#include "platform/defaults/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// Reads a present settings key as the kind the caller wants, converting what the store holds:
// a Bool from a number (non-zero) or from the text "true", "yes" or "1" ("false", "no" or "0" for
// false; any letter case); an integer from a double (truncated); a float from an integer.
//
// A value that reads as none of these (a Bool or text where a number is expected, data, a list,
// a dictionary, a number beyond the integer range) is no setting: it is kept aside
// (UserDefaults::keepAside, "<key>.unreadable") with one error line and reads as absent, so that
// the key alone starts at its default and the value stays for the user. A Bool is no number on
// purpose: `true` as a volume would otherwise start at full volume without a word.
// None also when the key is absent. Any thread (the store takes its own lock).
namespace defaults_coercion {

std::optional<bool> boolValue(UserDefaults& defaults, std::string_view key);
std::optional<std::int64_t> integerValue(UserDefaults& defaults, std::string_view key);
std::optional<double> doubleValue(UserDefaults& defaults, std::string_view key);
std::optional<std::string> stringValue(UserDefaults& defaults, std::string_view key);

// Moves the value under `key` to its copies set aside with one error line naming `reason`.
void setAsideUnreadable(UserDefaults& defaults, std::string_view key, const std::string& reason);
// One line when a stored value had to be brought into its range.
void logClamped(std::string_view key, double stored, double applied);

} // namespace defaults_coercion
} // namespace tandrel
