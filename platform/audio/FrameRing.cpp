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
    const std::size_t room = capacity_ - std::size_t(written - read);
    const std::size_t count = std::min(frames, room);
    for (std::size_t f = 0; f < count; ++f) {
        float* frame = &samples_[((written + f) % capacity_) * channels_];
        for (std::uint32_t c = 0; c < channels_; ++c)
            frame[c] = samples ? samples[f * channels_ + c] : 0.0f;
    }
    written_.store(written + count, std::memory_order_release);
    return count;
}

std::size_t FrameRing::available() const
{
    return std::size_t(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

void FrameRing::mixInto(float* mix, std::size_t frames)
{
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = &samples_[((read + f) % capacity_) * channels_];
        for (std::uint32_t c = 0; c < channels_; ++c)
            mix[f * channels_ + c] += frame[c];
    }
    read_.store(read + frames, std::memory_order_release);
}

void FrameRing::skip(std::size_t frames)
{
    read_.store(read_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

} // namespace tandrel
