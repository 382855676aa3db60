/*
 * Names the modifier choices and declares the conversions to their stored name, display texts and
 * two flag encodings.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel {

// The modifier held with a media key for the program to take it.
enum class FunctionKeyModifier { command, option, control, commandOption, commandControl };

// Kept in step with the enum: the lookup by raw value tries just these entries, so one left out
// could be saved but not read back.
inline constexpr FunctionKeyModifier kAllFunctionKeyModifiers[] = {
    FunctionKeyModifier::command, FunctionKeyModifier::option, FunctionKeyModifier::control,
    FunctionKeyModifier::commandOption, FunctionKeyModifier::commandControl};

std::string_view rawValue(FunctionKeyModifier modifier);
std::optional<FunctionKeyModifier> functionKeyModifierFromRawValue(std::string_view raw);
std::string_view symbol(FunctionKeyModifier modifier);
std::string_view displayName(FunctionKeyModifier modifier);
std::uint32_t carbonFlags(FunctionKeyModifier modifier);
std::uint64_t nsModifierFlags(FunctionKeyModifier modifier);

} // namespace tandrel
