/*
 * Passes interleaved float frames between two threads through two counters that only grow; a place
 * in the ring is a counter modulo the capacity. Each side publishes its own counter with release
 * order once it is done with the samples, and the other side loads it with acquire order. The
 * reader must check available() first, since mixInto() and skip() do not.
 */
#include "platform/audio/FrameRing.h"

#include <algorithm>

namespace tandrel {

FrameRing::FrameRing(std::size_t capacityFrames, std::uint32_t channels)
    : samples_(capacityFrames * channels, 0.0f)
    , capacity_(capacityFrames)
    , channels_(channels)
{
}

std::size_t FrameRing::write(const float* samples, std::size_t frames)
{
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    // The counters' difference is the fill, so full and empty stay distinct: with capacity 8,
    // written 14 and read 9, 5 frames are held and 3 fit.
    const std::size_t room = capacity_ - std::size_t(written - read);
    const std::size_t count = std::min(frames, room);
    // At most two runs, up to the end of the ring and from its start: no division per frame.
    const std::size_t start = std::size_t(written % capacity_);
    // In that example start is 6, so 2 frames go to the end and 1 to the front.
    const std::size_t firstRun = std::min(count, capacity_ - start);
    float* const ring = samples_.data();
    if (samples) {
        std::copy_n(samples, firstRun * channels_, ring + start * channels_);
        std::copy_n(samples + firstRun * channels_, (count - firstRun) * channels_, ring);
    } else {
        std::fill_n(ring + start * channels_, firstRun * channels_, 0.0f);
        std::fill_n(ring, (count - firstRun) * channels_, 0.0f);
    }
    written_.store(written + count, std::memory_order_release);
    return count;
}

std::size_t FrameRing::available() const
{
    // This acquire makes the counted samples visible to mixInto(), which never loads written_.
    return std::size_t(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

void FrameRing::mixInto(float* mix, std::size_t frames)
{
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::size_t start = std::size_t(read % capacity_);
    const std::size_t firstRun = std::min(frames, capacity_ - start);
    const float* const ring = samples_.data();
    const auto add = [](float* to, const float* from, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            to[i] += from[i];
    };
    add(mix, ring + start * channels_, firstRun * channels_);
    add(mix + firstRun * channels_, ring, (frames - firstRun) * channels_);
    // Stored last: it gives these slots back to the writer, which may overwrite them at once.
    read_.store(read + frames, std::memory_order_release);
}

void FrameRing::skip(std::size_t frames)
{
    read_.store(read_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

} // namespace tandrel
