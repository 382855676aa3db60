/*
 * Checks sha512 against fixed digests, for the text "abc" and for no input at all, and checks that
 * a message handed over as a list of parts gives the digest of the parts joined.
 */
#include "platform/crypto/SHA512.h"

#include "tests/platform/crypto/HexBytes.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::toHex;

constexpr std::string_view kAbcDigest = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

TEST(SHA512Test, KnownAnswers)
{
    auto abc = sha512({asBytes("abc")});
    ASSERT_TRUE(abc.ok());
    EXPECT_EQ(toHex(*abc), kAbcDigest);

    auto empty = sha512({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(toHex(*empty), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(SHA512Test, HashesTheConcatenationOfItsParts)
{
    // The empty part must add nothing: "a", "" and "bc" have to hash as the three bytes "abc".
    auto parts = sha512({asBytes("a"), asBytes(""), asBytes("bc")});
    ASSERT_TRUE(parts.ok());
    EXPECT_EQ(toHex(*parts), kAbcDigest);
}

} // namespace
} // namespace tandrel
