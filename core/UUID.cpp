/*
 * Formats two 64-bit draws as UUID text; the generator is thread_local, so concurrent callers
 * share no state and need no lock.
 */
#include "core/UUID.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace tandrel {

std::string makeUUIDString()
{
    thread_local std::mt19937_64 engine { std::random_device {}() };
    // Clears bits 12 to 15 and sets them to 4, so the third group starts with 4.
    const std::uint64_t high = (engine() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull; // version 4
    const std::uint64_t low = (engine() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
        static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
        static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

} // namespace tandrel
