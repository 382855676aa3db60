#include "platform/crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tandrel {
namespace {

TEST(SecureRandomTest, FillsEveryByteWithFreshValues)
{
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    ASSERT_TRUE(fillSecureRandomBytes(first).ok());
    ASSERT_TRUE(fillSecureRandomBytes(second).ok());
    // 512 random bits: equal draws, or an untouched all-zero buffer, mean the source is not used.
    EXPECT_NE(first, second);
    EXPECT_NE(first, decltype(first){});
}

TEST(SecureRandomTest, ALargeDrawIsFilledToItsEnd)
{
    // The kernel may hand out a large request in parts.
    std::vector<std::uint8_t> large(1 << 20, 0);
    ASSERT_TRUE(fillSecureRandomBytes(large).ok());
    const std::span tail(large.end() - 64, large.end());
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte != 0; }));
}

} // namespace
} // namespace tandrel
