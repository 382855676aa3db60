#include "platform/crypto/SecureRandom.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tandrel
