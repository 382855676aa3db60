/*
 * Checks HKDF with SHA-512 against known outputs and against its upper limit on output length.
 * Inputs and expected results are kept as hex text and converted at the call, so a mismatch prints
 * as readable hex.
 */
#include "platform/crypto/HKDF.h"

#include "tests/platform/crypto/HexBytes.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::fromHex;
using test::toHex;

// Hex text of the consecutive bytes from first to last, both included: range(0x00, 0x4f) gives 80
// bytes, 160 digits. The counter is an int because a byte would wrap from 0xff to 0 and never pass
// last.
std::string range(int first, int last)
{
    std::string hex;
    for (int byte = first; byte <= last; ++byte)
        hex += toHex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte)});
    return hex;
}

struct HKDFVector {
    const char* name;
    std::string ikm, salt, info;
    std::string okm;
};

// The inputs of RFC 5869's test cases 1 to 3 run with SHA-512, as published by several
// independent implementations.
TEST(HKDFTest, SHA512KnownAnswers)
{
    const HKDFVector vectors[] = {
        {"basic", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
            "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
            "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb"},
        {"long inputs, output over two blocks", range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff),
            "ce6c97192805b346e6161e821ed165673b84f400a2b514b2fe23d84cd189ddf1b695b48cbd1c8388441137b3ce28f16a"
            "a64ba33ba466b24df6cfcb021ecff235f6a2056ce3af1de44d572097a8505d9e7a93"},
        {"empty salt and info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
            "f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343bac"},
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name);
        // The output's size is the length requested from HKDF. Two hex digits make a byte, so the
        // 164 digits of the second vector ask for 82 bytes: one 64-byte block and 18 bytes of the
        // next.
        std::vector<std::uint8_t> output(vector.okm.size() / 2);
        auto derived = hkdfSHA512(fromHex(vector.ikm), fromHex(vector.salt), fromHex(vector.info), output);
        ASSERT_TRUE(derived.ok()) << derived.error().message;
        EXPECT_EQ(toHex(output), vector.okm);
    }
}

TEST(HKDFTest, RefusesMoreOutputThanTheConstructionAllows)
{
    // HKDF yields at most 255 hash blocks, 255 * 64 = 16320 bytes for SHA-512; this asks for
    // 16321.
    std::vector<std::uint8_t> output(255 * 64 + 1);
    auto derived = hkdfSHA512(fromHex("0b0b0b0b"), {}, {}, output);
    ASSERT_FALSE(derived.ok());
    EXPECT_EQ(derived.error().domain, "Crypto");
}

} // namespace
} // namespace tandrel
