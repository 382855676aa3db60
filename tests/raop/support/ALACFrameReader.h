#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel::test {

// Reads a frame most significant bit first, independently of the writer's byte arithmetic.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t read(int width)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            const std::uint8_t byte = bytes_[position_ / 8];
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }

    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

struct DecodedFrame {
    std::vector<std::int16_t> samples; // 352 interleaved left, right pairs
};

// Parses a verbatim channel-pair frame; nullopt when any header, tag or padding bit is off.
inline std::optional<DecodedFrame> parseVerbatimFrame(std::span<const std::uint8_t> frame)
{
    if (frame.size() != 1412)
        return std::nullopt;
    BitReader reader(frame);
    if (reader.read(3) != 1 || reader.read(4) != 0 || reader.read(12) != 0 || reader.read(1) != 0
        || reader.read(2) != 0 || reader.read(1) != 1)
        return std::nullopt;
    DecodedFrame decoded;
    for (int i = 0; i < 2 * 352; ++i)
        decoded.samples.push_back(static_cast<std::int16_t>(reader.read(16)));
    if (reader.read(3) != 7)
        return std::nullopt;
    while (reader.position() < 8 * frame.size()) {
        if (reader.read(1) != 0)
            return std::nullopt;
    }
    return decoded;
}

} // namespace tandrel::test
