#pragma once

#include "core/Result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tandrel {

// A RIFF/WAVE sound decoded to interleaved float samples in -1...1: integer PCM of 16, 24 or
// 32 bits, or 32-bit float. Any thread.
struct PcmWav {
    static constexpr const char* kErrorDomain = "PcmWav";

    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples; // frames × channels

    std::size_t frameCount() const { return channels ? samples.size() / channels : 0; }

    // Errors for a missing or unreadable file, a file that is not RIFF/WAVE, a format other than
    // the above, a data chunk that runs past the end, and a sound without frames.
    static Result<PcmWav> read(const std::filesystem::path& path);
    static Result<PcmWav> decode(std::span<const std::uint8_t> bytes);

    // A 16-bit integer PCM file of `samples` (clipped to -1...1).
    static std::vector<std::uint8_t> encode16(double sampleRate, std::uint32_t channels, std::span<const float> samples);
};

} // namespace tandrel
