#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tandrel {

// Writes the audio frames sent to receivers: one ALAC channel-pair element of 352 stereo 16-bit
// frames in the escape (verbatim, uncompressed) form, so that every frame has the same size.
namespace ALACEncoder {

inline constexpr std::size_t kFramesPerPacket = 352;
inline constexpr std::size_t kSamplesPerPacket = 2 * kFramesPerPacket;
inline constexpr std::size_t kEncodedFrameSize = 1412; // ceil((23 + 352 * 32 + 3) / 8)

using EncodedFrame = std::array<std::uint8_t, kEncodedFrameSize>;

// `samples` are interleaved left, right. Frames without a complete pair in the input are silent
// (a short input, an odd trailing sample); samples past the 704th are ignored. Pure, no heap
// allocation: any thread, the audio thread included.
EncodedFrame encodeVerbatim352(std::span<const std::int16_t> samples);

} // namespace ALACEncoder

} // namespace tandrel
