#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tandrel {

using ByteSpan = std::span<const std::uint8_t>;

// The bytes of a text, for hashing and key derivation over ASCII labels.
inline ByteSpan asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace tandrel
