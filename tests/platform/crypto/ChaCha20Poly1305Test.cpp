/*
 * Checks the authenticated cipher against a published vector, then against altered input, an empty
 * plaintext and buffers of the wrong size. The tests share one fixture struct that supplies key,
 * nonce, additional data, plaintext and expected output. Sealed data is the ciphertext followed by
 * the tag, so a sealed buffer is kTagSize bytes longer than its plaintext.
 */
#include "platform/crypto/ChaCha20Poly1305.h"

#include "platform/crypto/CryptoError.h"
#include "tests/platform/crypto/HexBytes.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::fromHex;
using test::toHex;

// RFC 8439, section 2.8.2.
struct RFC8439Vector {
    ChaCha20Poly1305::Key key;
    ChaCha20Poly1305::Nonce nonce;
    std::vector<std::uint8_t> aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string_view plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                 "the future, sunscreen would be it.";
    // The first four pieces are the ciphertext, 114 bytes like the plaintext; the last piece is
    // the 16-byte tag. The altered-input test relies on this order.
    std::string ciphertextAndTag = "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                                   "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                                   "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                                   "3ff4def08e4b7a9de576d26586cec64b6116"
                                   "1ae10b594f09e26a7e902ecbd0600691";

    // Key and nonce are filled here, the key with the bytes 0x80, 0x81 and so on up to 0x9f.
    RFC8439Vector()
    {
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(0x80 + i);
        const auto nonceBytes = fromHex("070000004041424344454647");
        std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
    }
};

TEST(ChaCha20Poly1305Test, SealsAndOpensTheRFC8439Vector)
{
    const RFC8439Vector vector;
    std::vector<std::uint8_t> sealed(vector.plaintext.size() + ChaCha20Poly1305::kTagSize);
    auto status = ChaCha20Poly1305::seal(vector.key, vector.nonce, vector.aad, asBytes(vector.plaintext), sealed);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(toHex(sealed), vector.ciphertextAndTag);

    std::vector<std::uint8_t> opened(vector.plaintext.size());
    status = ChaCha20Poly1305::open(vector.key, vector.nonce, vector.aad, fromHex(vector.ciphertextAndTag), opened);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(std::string(opened.begin(), opened.end()), vector.plaintext);
}

// Flips a single bit in one input at a time, working on copies so that each round starts from the
// valid vector. Every round must give the same error code, whichever input was changed.
TEST(ChaCha20Poly1305Test, AnyAlteredInputFailsAuthenticationAndYieldsNoPlaintext)
{
    const RFC8439Vector vector;
    enum class Alteration { ciphertext, tag, aad, nonce, key };
    for (auto alteration :
        {Alteration::ciphertext, Alteration::tag, Alteration::aad, Alteration::nonce, Alteration::key}) {
        SCOPED_TRACE(static_cast<int>(alteration));
        auto sealed = fromHex(vector.ciphertextAndTag);
        auto aad = vector.aad;
        auto nonce = vector.nonce;
        auto key = vector.key;
        switch (alteration) {
        // Index 5 lies within the 114 ciphertext bytes, while the last byte of the buffer belongs
        // to the tag.
        case Alteration::ciphertext: sealed[5] ^= 0x01; break;
        case Alteration::tag: sealed.back() ^= 0x80; break;
        case Alteration::aad: aad[0] ^= 0x01; break;
        case Alteration::nonce: nonce[4] ^= 0x01; break;
        case Alteration::key: key[31] ^= 0x01; break;
        }
        // Prefilled with 0xAA so that the zeros expected below prove open() cleared the buffer.
        // Had it started as zeros, an untouched buffer would pass as well.
        std::vector<std::uint8_t> opened(vector.plaintext.size(), 0xAA);
        auto status = ChaCha20Poly1305::open(key, nonce, aad, sealed, opened);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().domain, kCryptoErrorDomain);
        EXPECT_EQ(status.error().code, static_cast<int>(CryptoErrorCode::authenticationFailure));
        EXPECT_TRUE(std::all_of(opened.begin(), opened.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

// With nothing to encrypt, the sealed output is the tag alone, and opening it writes no bytes.
// Dropping the last byte of the additional data must still make it fail, which shows that the tag
// covers that data.
TEST(ChaCha20Poly1305Test, EmptyPlaintextIsATagOverTheAdditionalData)
{
    const RFC8439Vector vector;
    std::vector<std::uint8_t> sealed(ChaCha20Poly1305::kTagSize);
    ASSERT_TRUE(ChaCha20Poly1305::seal(vector.key, vector.nonce, vector.aad, {}, sealed).ok());
    EXPECT_TRUE(ChaCha20Poly1305::open(vector.key, vector.nonce, vector.aad, sealed, {}).ok());
    auto otherAad = vector.aad;
    otherAad.pop_back();
    EXPECT_FALSE(ChaCha20Poly1305::open(vector.key, vector.nonce, otherAad, sealed, {}).ok());
}

// Sizes must match exactly, and a mismatch is an invalid argument rather than an authentication
// failure.
TEST(ChaCha20Poly1305Test, RefusesBuffersOfTheWrongSize)
{
    const RFC8439Vector vector;
    const auto plaintext = asBytes(vector.plaintext);
    // One byte off in each case: 114 + 16 - 1 = 129 bytes to seal into, 15 bytes of sealed input
    // that cannot hold a tag, and 115 bytes to open 114 into. The last shows that an output that
    // is too large is refused too.
    std::vector<std::uint8_t> tooSmall(plaintext.size() + ChaCha20Poly1305::kTagSize - 1);
    std::vector<std::uint8_t> fifteen(15);
    std::vector<std::uint8_t> opened(plaintext.size() + 1);
    const Status outcomes[] = {
        ChaCha20Poly1305::seal(vector.key, vector.nonce, vector.aad, plaintext, tooSmall),
        ChaCha20Poly1305::open(vector.key, vector.nonce, vector.aad, fifteen, {}),
        ChaCha20Poly1305::open(vector.key, vector.nonce, vector.aad, fromHex(vector.ciphertextAndTag), opened),
    };
    for (const auto& outcome : outcomes) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().code, static_cast<int>(CryptoErrorCode::invalidArgument));
    }
}

} // namespace
} // namespace tandrel
