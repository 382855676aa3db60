#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandrel {

// A single-producer, single-consumer ring of interleaved float frames. The writer never waits:
// what does not fit is dropped. The reader mixes frames out or skips them.
//
// Threads: write from one thread (the sound server's mainloop), everything else from one other
// thread (a capture clock); both wait-free. Sized once at construction.
class FrameRing {
public:
    FrameRing(std::size_t capacityFrames, std::uint32_t channels);

    std::uint32_t channels() const { return channels_; }
    // Writes up to `frames` frames (or silence when `samples` is null); returns how many fit.
    std::size_t write(const float* samples, std::size_t frames);
    std::size_t available() const;
    // Adds `frames` frames to `mix` (channels() per frame); the ring must hold that many.
    void mixInto(float* mix, std::size_t frames);
    void skip(std::size_t frames);

private:
    std::vector<float> samples_;
    const std::size_t capacity_;
    const std::uint32_t channels_;
    std::atomic<std::uint64_t> written_ { 0 }; // frames, written by the writer
    std::atomic<std::uint64_t> read_ { 0 }; // frames, written by the reader
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

} // namespace tandrel
