/*
 * Covers TLV8 encoding and decoding, where an item is a type byte, a length byte and up to 255
 * value bytes. The encoder splits longer values into consecutive fragments of the same type, and
 * the decoder joins whatever repeats a type into one map entry. Decoding reports no errors: it
 * keeps what the input really holds, so the tests also feed it truncated and random bytes.
 */
#include "raop/TLV8.h"

#include "tests/platform/crypto/HexBytes.h"

#include <gtest/gtest.h>
#include <random>

namespace tandrel {
namespace {

using test::fromHex;

// The factor 7 is odd, so the pattern repeats only after 256 bytes, one more than a fragment
// holds. The second fragment therefore starts with 252 and not with 3 like the first, and a
// repeated or misplaced fragment is noticed.
std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(TLV8Test, LongValuesAreWrittenAsFragmentsOf255Bytes)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> fragments;
    };
    // 600 bytes become 255 + 255 + 90, which with three headers makes 606 encoded bytes. An empty
    // value still gets one fragment of length 0.
    const Case cases[] = { { 0, { 0 } }, { 1, { 1 } }, { 255, { 255 } }, { 256, { 255, 1 } }, { 384, { 255, 129 } },
        { 600, { 255, 255, 90 } } };
    for (const auto& [size, fragments] : cases) {
        SCOPED_TRACE(size);
        const auto value = counting(size);
        const TLV8Item items[] = { { TLV8Type::publicKey, value } };
        const auto encoded = encodeTLV8(items);

        std::size_t offset = 0;
        std::vector<std::uint8_t> joined;
        for (std::size_t fragment : fragments) {
            // Must stop the test here, as the reads below would otherwise run past the end of the
            // encoded bytes.
            ASSERT_LE(offset + 2 + fragment, encoded.size());
            EXPECT_EQ(encoded[offset], 3);
            EXPECT_EQ(encoded[offset + 1], fragment);
            joined.insert(joined.end(), encoded.begin() + static_cast<std::ptrdiff_t>(offset + 2),
                encoded.begin() + static_cast<std::ptrdiff_t>(offset + 2 + fragment));
            offset += 2 + fragment;
        }
        // Nothing may follow the last fragment; a value of exactly 255 bytes, for example, gets no
        // empty fragment behind it.
        EXPECT_EQ(offset, encoded.size());
        EXPECT_EQ(joined, value);
        EXPECT_EQ(decodeTLV8(encoded), (TLV8Map { { TLV8Type::publicKey, value } }));
    }
}

TEST(TLV8Test, ItemsKeepTheirOrder)
{
    const std::uint8_t state[] = { 0x03 };
    const auto proof = counting(64);
    const TLV8Item items[] = { { TLV8Type::state, state }, { TLV8Type::error, {} }, { TLV8Type::proof, proof } };
    const auto encoded = encodeTLV8(items);
    // State takes 2 + 1 bytes, the empty error item its header only, and proof 2 + 64. The last
    // header byte compared below, 0x40, is that 64.
    ASSERT_EQ(encoded.size(), 3u + 2u + 66u);
    EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.begin() + 7),
        (std::vector<std::uint8_t> { 0x06, 0x01, 0x03, 0x07, 0x00, 0x04, 0x40 }));
}

TEST(TLV8Test, DecodingToleratesMalformedInput)
{
    struct Case {
        const char* name;
        const char* hex;
        TLV8Map expected;
    };
    // A value cut short keeps the bytes that are there: "02 05 01 02" claims five and gives two. A
    // header without any value still creates an empty entry, while a lone type byte creates none.
    // The two proof pieces are joined although a state item stands between them.
    const Case cases[] = {
        { "empty", "", {} },
        { "single byte", "06", {} },
        { "value cut short by the end", "02 05 01 02", { { TLV8Type::salt, { 0x01, 0x02 } } } },
        { "length with no value at all", "03 ff", { { TLV8Type::publicKey, {} } } },
        { "trailing single byte", "06 01 02 07", { { TLV8Type::state, { 0x02 } } } },
        { "repeated items are joined", "04 02 aa bb 06 01 01 04 01 cc",
            { { TLV8Type::proof, { 0xaa, 0xbb, 0xcc } }, { TLV8Type::state, { 0x01 } } } },
        { "empty item", "07 00", { { TLV8Type::error, {} } } },
        { "unknown type", "ff 01 09", { { static_cast<TLV8Type>(0xff), { 0x09 } } } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(decodeTLV8(fromHex(testCase.hex)), testCase.expected);
    }
}

// Under the address sanitizer this also shows that no input makes the decoder read outside it.
TEST(TLV8Test, DecodingRandomBytesNeverYieldsMoreThanTheInput)
{
    // The fixed seed gives the same inputs in every run, so a failing round can be repeated.
    std::mt19937 random(2024);
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 0 to 599, and about one byte in eight is forced to 0xff, so that long
        // lengths reaching past the end come up often.
        std::vector<std::uint8_t> data(random() % 600);
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random() % 8 == 0 ? 0xff : random());
        // Every type came with at least one 2-byte header, and every value byte from the input.
        std::size_t consumed = 0;
        for (const auto& [type, value] : decodeTLV8(data))
            consumed += 2 + value.size();
        ASSERT_LE(consumed, data.size());
    }
}

} // namespace
} // namespace tandrel
