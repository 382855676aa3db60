#include "platform/audio/FrameRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tandrel {
namespace {

// Frames f = 1, 2, ... with channel c carrying 10 * f + c, so that a frame out of place shows.
std::vector<float> frames(int first, int count)
{
    std::vector<float> samples;
    for (int f = first; f < first + count; ++f) {
        samples.push_back(float(10 * f));
        samples.push_back(float(10 * f + 1));
    }
    return samples;
}

// Writes and reads that cross the end of the ring keep the frames in order; what does not fit is
// dropped; silence writes zeros; a mix adds to what is there.
TEST(FrameRing, KeepsFramesInOrderAcrossTheEnd)
{
    FrameRing ring(8, 2);
    EXPECT_EQ(ring.write(frames(1, 5).data(), 5), 5u);
    std::vector<float> mix(2 * 3, 0.0f);
    ring.mixInto(mix.data(), 3);
    EXPECT_EQ(mix, frames(1, 3));

    // Frames 4 and 5 are left at positions 3 and 4; six more wrap past the end; the seventh
    // does not fit.
    EXPECT_EQ(ring.write(frames(6, 7).data(), 7), 6u);
    EXPECT_EQ(ring.available(), 8u);
    mix.assign(2 * 8, 1.0f);
    ring.mixInto(mix.data(), 8);
    std::vector<float> expected = frames(4, 8);
    for (float& sample : expected)
        sample += 1.0f;
    EXPECT_EQ(mix, expected);

    EXPECT_EQ(ring.write(nullptr, 6), 6u); // silence, wrapping again
    ring.skip(2);
    mix.assign(2 * 4, 0.5f);
    ring.mixInto(mix.data(), 4);
    EXPECT_EQ(mix, std::vector<float>(2 * 4, 0.5f));
    EXPECT_EQ(ring.available(), 0u);
}

} // namespace
} // namespace tandrel
