/*
 * Turns items into records of a type byte, a length byte and a value, and back, splitting values
 * that one length byte cannot describe and joining them again when reading.
 */
#include "raop/TLV8.h"

#include <algorithm>

namespace tandrel {

namespace {

constexpr std::size_t kMaxFragment = 255;

} // namespace

std::vector<std::uint8_t> encodeTLV8(std::span<const TLV8Item> items)
{
    std::size_t size = 0;
    for (const TLV8Item& item : items) {
        // A 300-byte value needs fragments of 255 and 45 bytes, so it takes 2 * 2 + 300 = 304
        // bytes. The minimum of 1 counts the two bytes of an empty value.
        const std::size_t fragments = std::max<std::size_t>(1, (item.value.size() + kMaxFragment - 1) / kMaxFragment);
        size += 2 * fragments + item.value.size();
    }
    std::vector<std::uint8_t> encoded;
    encoded.reserve(size);
    for (const TLV8Item& item : items) {
        auto rest = item.value;
        // The body runs before the test so that an empty value still writes its type and a zero
        // length.
        do {
            const std::size_t length = std::min(rest.size(), kMaxFragment);
            encoded.push_back(static_cast<std::uint8_t>(item.type));
            encoded.push_back(static_cast<std::uint8_t>(length));
            encoded.insert(encoded.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
            rest = rest.subspan(length);
        } while (!rest.empty());
    }
    return encoded;
}

TLV8Map decodeTLV8(std::span<const std::uint8_t> data)
{
    TLV8Map items;
    while (data.size() >= 2) {
        const auto type = static_cast<TLV8Type>(data[0]);
        // The loop condition keeps the subtraction from wrapping. A length byte of 10 with 4 bytes
        // left takes those 4 and ends the loop.
        const std::size_t length = std::min<std::size_t>(data[1], data.size() - 2);
        const auto value = data.subspan(2, length);
        // The lookup creates the entry even for a zero length, so an empty item shows up as an
        // empty vector.
        auto& joined = items[type];
        joined.insert(joined.end(), value.begin(), value.end());
        data = data.subspan(2 + length);
    }
    return items;
}

} // namespace tandrel
