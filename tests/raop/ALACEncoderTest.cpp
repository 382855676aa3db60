/*
 * Encodes blocks of 16-bit stereo samples and checks the resulting frames at two levels. Some
 * tests compare single bytes, which pins down the bit layout, and others decode the frame with a
 * separate reader and compare the samples. A full block is 352 stereo frames, or 704 interleaved
 * values.
 */
#include "raop/ALACEncoder.h"
#include "tests/raop/support/ALACFrameReader.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace tandrel {
namespace {

using ALACEncoder::encodeVerbatim352;
using ALACEncoder::EncodedFrame;

std::optional<test::DecodedFrame> parse(const EncodedFrame& frame)
{
    return test::parseVerbatimFrame(frame);
}

std::vector<std::int16_t> randomSamples(std::size_t count, std::uint32_t seed)
{
    // A fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> distribution(-32768, 32767);
    std::vector<std::int16_t> samples(count);
    for (auto& sample : samples)
        sample = static_cast<std::int16_t>(distribution(random));
    return samples;
}

TEST(ALACEncoderTest, SilenceIsTheHeaderZerosAndTheEndTag)
{
    // The header takes 23 bits and the samples 704 * 16 = 11264, so the end tag 111 starts at bit
    // 11287. That is the last bit of byte 1410 (0x01) and the top two bits of byte 1411 (0xC0),
    // with zeros filling the rest.
    EncodedFrame expected{};
    expected[0] = 0x20;
    expected[2] = 0x02;
    expected[1410] = 0x01;
    expected[1411] = 0xC0;
    EXPECT_EQ(encodeVerbatim352(std::vector<std::int16_t>(704, 0)), expected);
    EXPECT_EQ(encodeVerbatim352({}), expected);
}

TEST(ALACEncoderTest, SamplesSitOneBitBeforeTheByteBoundary)
{
    // Sixteen one bits starting at bit 23 fill the last bit of byte 2, all of byte 3 and the top
    // seven bits of byte 4, hence 0x03, 0xFF and 0xFE.
    std::vector<std::int16_t> samples(704, 0);
    samples[0] = -1;
    const auto frame = encodeVerbatim352(samples);
    EXPECT_EQ(frame[2], 0x03);
    EXPECT_EQ(frame[3], 0xFF);
    EXPECT_EQ(frame[4], 0xFE);
    EXPECT_EQ(frame[5], 0x00);

    samples[0] = 0;
    samples[703] = 0x0055; // low seven bits 1010101 land in the top of byte 1410
    const auto last = encodeVerbatim352(samples);
    EXPECT_EQ(last[1410], (0x55 << 1) | 1);
    EXPECT_EQ(last[1411], 0xC0);
}

TEST(ALACEncoderTest, RandomSamplesSurviveAnIndependentReader)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto samples = randomSamples(704, seed);
        const auto decoded = parse(encodeVerbatim352(samples));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->samples, samples);
    }
    std::vector<std::int16_t> extremes;
    for (int i = 0; i < 352; ++i) {
        extremes.push_back(i % 2 ? std::int16_t{-32768} : std::int16_t{32767});
        extremes.push_back(i % 3 ? std::int16_t{-1} : std::int16_t{1});
    }
    const auto decoded = parse(encodeVerbatim352(extremes));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->samples, extremes);
}

TEST(ALACEncoderTest, InputOfAnyLengthFillsExactly352Frames)
{
    // Only whole stereo pairs count: 3 values give one frame and the odd third is dropped, and 703
    // give 351. Short input is filled up with zeros, and values past 704 are ignored.
    const auto samples = randomSamples(1000, 9);
    struct Case {
        std::size_t count;
        std::size_t framesFromInput;
    };
    for (auto [count, framesFromInput] : {Case{0, 0}, Case{3, 1}, Case{400, 200}, Case{703, 351}, Case{704, 352},
             Case{705, 352}, Case{1000, 352}}) {
        SCOPED_TRACE(count);
        const auto decoded = parse(encodeVerbatim352(std::span(samples).first(count)));
        ASSERT_TRUE(decoded.has_value());
        std::vector<std::int16_t> expected(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * framesFromInput));
        expected.resize(704, 0);
        EXPECT_EQ(decoded->samples, expected);
    }
}

} // namespace
} // namespace tandrel
