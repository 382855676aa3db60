/*
 * Answers each question about a modifier from one constant table, using the enum value as the row
 * index. The lookup by stored name runs the other way, comparing the name with each row in turn.
 */
#include "hotkeys/FunctionKeyModifier.h"

#include <cstddef>
#include <iterator>

namespace tandrel {
namespace {

struct ModifierRow {
    std::string_view raw;
    std::string_view symbol;
    std::string_view displayName;
    std::uint32_t carbonFlags;
    std::uint64_t nsModifierFlags;
};

// In declaration order of FunctionKeyModifier.
constexpr ModifierRow kRows[] = {
    {"command", "⌘", "⌘ Command (Default)", 0x100, 0x100000},
    {"option", "⌥", "⌥ Option", 0x800, 0x80000},
    {"control", "⌃", "⌃ Control", 0x1000, 0x40000},
    {"commandOption", "⌥⌘", "⌥⌘ Option + Command", 0x900, 0x180000},
    {"commandControl", "⌃⌘", "⌃⌘ Control + Command", 0x1100, 0x140000},
};
// Checks the count alone; two swapped rows would still compile and give wrong answers.
static_assert(std::size(kRows) == std::size(kAllFunctionKeyModifiers));

// No range check: commandOption has the value 3 and so reads the fourth row, whose 0x900 joins
// 0x100 and 0x800.
const ModifierRow& row(FunctionKeyModifier modifier)
{
    return kRows[static_cast<std::size_t>(modifier)];
}

} // namespace

std::string_view rawValue(FunctionKeyModifier modifier)
{
    return row(modifier).raw;
}

// The match is exact and case-sensitive; an unknown name gives none, leaving the fallback to the
// caller.
std::optional<FunctionKeyModifier> functionKeyModifierFromRawValue(std::string_view raw)
{
    for (auto modifier : kAllFunctionKeyModifiers) {
        if (row(modifier).raw == raw)
            return modifier;
    }
    return std::nullopt;
}

std::string_view symbol(FunctionKeyModifier modifier)
{
    return row(modifier).symbol;
}

std::string_view displayName(FunctionKeyModifier modifier)
{
    return row(modifier).displayName;
}

std::uint32_t carbonFlags(FunctionKeyModifier modifier)
{
    return row(modifier).carbonFlags;
}

std::uint64_t nsModifierFlags(FunctionKeyModifier modifier)
{
    return row(modifier).nsModifierFlags;
}

} // namespace tandrel
