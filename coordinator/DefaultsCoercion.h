#pragma once

#include "platform/defaults/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// Reads a present settings key as the kind the caller wants, converting what the store holds
// the way the platform's settings do: a Bool from a number (non-zero) or from the text "true",
// "yes" or "1" (any letter case); an integer from a double (truncated) or a Bool; a float from
// an integer or a Bool; anything else reads as false or 0. None only when the key is absent.
// Any thread (the store takes its own lock).
namespace defaults_coercion {

std::optional<bool> boolValue(const UserDefaults& defaults, std::string_view key);
std::optional<std::int64_t> integerValue(const UserDefaults& defaults, std::string_view key);
std::optional<double> doubleValue(const UserDefaults& defaults, std::string_view key);
// The text of a string value; a value of another kind reads as absent, as no mapping of it
// could name anything.
std::optional<std::string> stringValue(const UserDefaults& defaults, std::string_view key);

} // namespace defaults_coercion
} // namespace tandrel
