#include "raop/ALACEncoder.h"

namespace tandrel::ALACEncoder {

EncodedFrame encodeVerbatim352(std::span<const std::int16_t> samples)
{
    // Bits 0-22: element type 1 (channel pair), instance tag 0, 12 unused bits, has-size 0,
    // shift 0, escape 1. Byte 2 carries header bits 16-22 in its upper seven bits; its lowest bit
    // is the first sample bit, so every sample sits one bit before a byte boundary.
    EncodedFrame frame{};
    frame[0] = 0x20;
    std::uint8_t carry = 0x02;
    const std::size_t pairs = samples.size() / 2;
    for (std::size_t i = 0; i < kFramesPerPacket; ++i) {
        std::uint16_t left = 0;
        std::uint16_t right = 0;
        if (i < pairs) {
            left = static_cast<std::uint16_t>(samples[2 * i]);
            right = static_cast<std::uint16_t>(samples[2 * i + 1]);
        }
        std::uint8_t* out = frame.data() + 2 + 4 * i;
        out[0] = static_cast<std::uint8_t>(carry | (left >> 15));
        out[1] = static_cast<std::uint8_t>(left >> 7);
        out[2] = static_cast<std::uint8_t>((left << 1) | (right >> 15));
        out[3] = static_cast<std::uint8_t>(right >> 7);
        carry = static_cast<std::uint8_t>(right << 1);
    }
    // End tag 7 (binary 111) after the last sample, then zero padding.
    frame[kEncodedFrameSize - 2] = static_cast<std::uint8_t>(carry | 0x01);
    frame[kEncodedFrameSize - 1] = 0xC0;
    return frame;
}

} // namespace tandrel::ALACEncoder
