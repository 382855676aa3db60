#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tandrel::lab {

// What a lab receiver has played since a mark: its stdout PCM file (signed 16-bit little-endian,
// 44100 Hz, two interleaved slots), which only ever grows while the lab is up. Test thread only.
class ReceiverPCM {
public:
    static constexpr double kSampleRate = 44100.0;
    static constexpr int kSlots = 2;

    // Marks the current end of the file: later reads see only what is played after this.
    explicit ReceiverPCM(std::filesystem::path path);

    // Whole frames written since the mark.
    std::size_t framesSinceMark() const;
    // Interleaved samples of those frames.
    std::vector<std::int16_t> samplesSinceMark() const;

private:
    std::filesystem::path path_;
    std::uintmax_t markBytes_ = 0;
};

} // namespace tandrel::lab
