#pragma once

#include <cstdint>

namespace tandrel {

// Carbon modifier bits, as key combinations store them.
inline constexpr std::uint32_t kCarbonCommand = 0x100;
inline constexpr std::uint32_t kCarbonShift = 0x200;
inline constexpr std::uint32_t kCarbonOption = 0x800;
inline constexpr std::uint32_t kCarbonControl = 0x1000;

// The application framework's modifier flags, as events carry them.
inline constexpr std::uint64_t kModifierCapsLock = 0x10000;
inline constexpr std::uint64_t kModifierShift = 0x20000;
inline constexpr std::uint64_t kModifierControl = 0x40000;
inline constexpr std::uint64_t kModifierOption = 0x80000;
inline constexpr std::uint64_t kModifierCommand = 0x100000;
inline constexpr std::uint64_t kModifierNumericPad = 0x200000;
inline constexpr std::uint64_t kModifierFunction = 0x800000;

// Framework flags to Carbon bits; Caps Lock, function and keypad have none.
constexpr std::uint32_t carbonModifiersFromFlags(std::uint64_t flags)
{
    return ((flags & kModifierCommand) ? kCarbonCommand : 0U) | ((flags & kModifierOption) ? kCarbonOption : 0U) |
           ((flags & kModifierControl) ? kCarbonControl : 0U) | ((flags & kModifierShift) ? kCarbonShift : 0U);
}

} // namespace tandrel
