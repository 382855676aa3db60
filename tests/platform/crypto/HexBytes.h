/*
 * Converts between hex text and bytes for the crypto tests. Reading accepts both letter cases but
 * writing gives lowercase, so expected text compared with toHex() must be lowercase.
 */
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::test {

// Test vectors are written in hex; spaces are ignored.
inline std::vector<std::uint8_t> fromHex(std::string_view hex)
{
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        throw std::invalid_argument("not a hex digit");
    };
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair, or -1 between pairs. For "d3" it becomes 13, then (13 << 4)
    // | 3 = 211 is stored. A space leaves it alone, so "d 3" reads the same.
    int high = -1;
    for (char c : hex) {
        if (c == ' ')
            continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>((high << 4) | nibble(c)));
            high = -1;
        }
    }
    // A digit left without its partner is an error, so a mistyped vector throws instead of losing
    // half a byte.
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

inline std::string toHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

} // namespace tandrel::test
