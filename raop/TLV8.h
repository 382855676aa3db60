#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace tandrel {

// Item types of the pair-setup messages.
enum class TLV8Type : std::uint8_t {
    method = 0,
    salt = 2,
    publicKey = 3,
    proof = 4,
    state = 6,
    error = 7,
    flags = 19,
};

struct TLV8Item {
    TLV8Type type;
    std::span<const std::uint8_t> value;
};

// Joined value of each type present in a message.
using TLV8Map = std::map<TLV8Type, std::vector<std::uint8_t>>;

// Items in order; a value longer than 255 bytes becomes consecutive fragments of 255 bytes and a
// rest, each with the type and its own length; an empty value is the type and a zero length.
std::vector<std::uint8_t> encodeTLV8(std::span<const TLV8Item> items);

// Never fails and never reads past the data: a value cut short by the end of the data keeps what
// is there, a single trailing byte is ignored, and values of a type seen again (fragments or
// repeated items) are joined in order of appearance. Whether the result makes sense is the
// caller's check.
TLV8Map decodeTLV8(std::span<const std::uint8_t> data);

} // namespace tandrel
