/*
 * Pins the frame format of an encrypted RTSP channel: two little-endian length bytes, the
 * ciphertext, then a 16-byte tag. Each sender seals with its write key and a counter nonce, and a
 * receiver built from the mirrored keys opens the frames in the same order. Since the two counters
 * are not sent, the tests check on which failures a counter moves and on which it stays, by
 * whether a following frame still opens.
 */
#include "raop/RTSPFrameCipher.h"

#include "platform/crypto/CryptoError.h"
#include "raop/RAOPCryptoError.h"
#include "tests/platform/crypto/HexBytes.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using test::fromHex;

// The write key counts up from 0x00 and the read key from 0xA0, so the two differ at every index
// and a swapped direction shows up as a failed open.
RTSPChannelKeys testKeys()
{
    RTSPChannelKeys keys;
    for (std::size_t i = 0; i < keys.writeKey.size(); ++i) {
        keys.writeKey[i] = static_cast<std::uint8_t>(i);
        keys.readKey[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return keys;
}

// Repeats the alphabet from 'A', so two calls with the same size give equal bytes and a test can
// rebuild the expected plaintext instead of keeping it.
std::vector<std::uint8_t> message(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    return bytes;
}

// Opens `frame` the way a receiver reads it off the wire: 2 length bytes, then the rest.
Result<std::vector<std::uint8_t>> openFrame(RTSPFrameCipher& cipher, std::span<const std::uint8_t> frame)
{
    return cipher.decryptRTSPFrame(frame.first(2), frame.subspan(2));
}

// 300 is 0x012C, so the length bytes read 2C 01, and the frame is 2 + 300 + 16 = 318 bytes. An
// empty message still gets its header and tag, which makes 18. The length counts the plaintext
// only, not the tag.
TEST(RTSPFrameCipherTest, FrameIsLengthCiphertextAndTag)
{
    RTSPFrameCipher sender(testKeys());
    auto frame = sender.encryptRTSP(message(300));
    ASSERT_TRUE(frame.ok());
    ASSERT_EQ(frame->size(), 318u);
    EXPECT_EQ((*frame)[0], 0x2C);
    EXPECT_EQ((*frame)[1], 0x01);

    auto empty = sender.encryptRTSP({});
    ASSERT_TRUE(empty.ok());
    ASSERT_EQ(empty->size(), 18u);
    EXPECT_EQ((*empty)[0], 0x00);
    EXPECT_EQ((*empty)[1], 0x00);
}

// Checked with the bare AEAD, so that the nonce layout is pinned independently of the class.
TEST(RTSPFrameCipherTest, NoncesAreFourZeroBytesAndALittleEndianCounter)
{
    const auto keys = testKeys();
    RTSPFrameCipher sender(keys);
    const ChaCha20Poly1305::Nonce expected[] = {
        { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 },
        { 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0 },
    };
    const auto plaintext = message(40);
    for (const auto& nonce : expected) {
        auto frame = sender.encryptRTSP(plaintext);
        ASSERT_TRUE(frame.ok());
        // The output is sized to the plaintext before opening. The first two bytes go in as
        // associated data, and the rest, ciphertext with the tag at its end, as the sealed input.
        std::vector<std::uint8_t> opened(plaintext.size());
        auto status = ChaCha20Poly1305::open(
            keys.writeKey, nonce, std::span(*frame).first(2), std::span(*frame).subspan(2), opened);
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(opened, plaintext);
    }
}

TEST(RTSPFrameCipherTest, MirroredEndsTalkBothWaysWithIndependentCounters)
{
    RTSPFrameCipher client(testKeys());
    RTSPFrameCipher receiver(testKeys().mirrored());
    // One pair of ciphers handles all four sizes, so the later frames open only if both counters
    // advanced together, including past the empty message.
    for (std::size_t size : { 0u, 1u, 300u, 4000u }) {
        auto frame = client.encryptRTSP(message(size));
        ASSERT_TRUE(frame.ok());
        auto opened = openFrame(receiver, *frame);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        EXPECT_EQ(*opened, message(size));
    }
    // The receiver has opened four frames but sealed none, so this is the first nonce of its
    // sending direction. It opens at the client only if reading and writing are counted apart.
    const auto answer = message(77);
    auto frame = receiver.encryptRTSP(answer);
    ASSERT_TRUE(frame.ok());
    auto opened = openFrame(client, *frame);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, answer);

    // The client cannot open its own frames: the directions use different keys.
    RTSPFrameCipher ownEcho(testKeys());
    auto own = client.encryptRTSP(answer);
    ASSERT_TRUE(own.ok());
    EXPECT_FALSE(openFrame(ownEcho, *own).ok());
}

TEST(RTSPFrameCipherTest, WithoutKeysNothingIsSealedOrOpened)
{
    RTSPFrameCipher cipher;
    auto sealed = cipher.encryptRTSP(message(10));
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error(),
        makeRAOPCryptoError(RAOPCryptoErrorCode::writeKeyMissing, "ChaCha20-Poly1305 write key not initialized."));
    // The 16 bytes are exactly one tag long, so the missing key is what gets reported and not a
    // short frame.
    auto opened = cipher.decryptRTSPFrame(fromHex("0000"), std::vector<std::uint8_t>(16));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(),
        makeRAOPCryptoError(RAOPCryptoErrorCode::readKeyMissing, "ChaCha20-Poly1305 read key not initialized."));
}

TEST(RTSPFrameCipherTest, AFrameShorterThanItsTagIsRefusedWithoutUsingANonce)
{
    RTSPFrameCipher client(testKeys());
    RTSPFrameCipher receiver(testKeys().mirrored());
    for (std::size_t size : { 0u, 1u, 15u }) {
        auto opened = receiver.decryptRTSPFrame(fromHex("0000"), std::vector<std::uint8_t>(size));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(
            opened.error(), makeRAOPCryptoError(RAOPCryptoErrorCode::frameTooShort, "Encrypted RTSP frame too short."));
    }
    // This frame is sealed with counter 0. It opens only if the three refusals above left the
    // receiver's read counter at 0.
    auto frame = client.encryptRTSP(message(5));
    ASSERT_TRUE(frame.ok());
    EXPECT_TRUE(openFrame(receiver, *frame).ok());
}

TEST(RTSPFrameCipherTest, AFrameThatFailsToOpenStillUsesUpItsNonce)
{
    RTSPFrameCipher client(testKeys());
    RTSPFrameCipher receiver(testKeys().mirrored());
    auto first = client.encryptRTSP(message(20));
    auto second = client.encryptRTSP(message(30));
    ASSERT_TRUE(first.ok() && second.ok());

    // Flipping one bit of the last byte damages the tag alone; length and ciphertext stay intact.
    first->back() ^= 0x01;
    auto failed = openFrame(receiver, *first);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain, kCryptoErrorDomain);
    EXPECT_EQ(failed.error().code, static_cast<int>(CryptoErrorCode::authenticationFailure));

    // The second frame was sealed with counter 1, so the failed open must have moved the receiver
    // from 0 to 1. Without that step one damaged frame would put every later one out of step.
    auto opened = openFrame(receiver, *second);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, message(30));
}

TEST(RTSPFrameCipherTest, TheLengthBytesAreAuthenticated)
{
    RTSPFrameCipher client(testKeys());
    RTSPFrameCipher receiver(testKeys().mirrored());
    auto frame = client.encryptRTSP(message(20));
    ASSERT_TRUE(frame.ok());
    // 0x15 is 21 where the sealed frame says 20 (0x14). Ciphertext and tag are passed on
    // unchanged, so the length bytes are the only difference.
    const std::uint8_t forgedLength[] = { 0x15, 0x00 };
    EXPECT_FALSE(receiver.decryptRTSPFrame(forgedLength, std::span(*frame).subspan(2)).ok());
}

TEST(RTSPFrameCipherTest, AMessageLongerThanOneFrameIsRefusedWithoutUsingANonce)
{
    RTSPFrameCipher client(testKeys());
    RTSPFrameCipher receiver(testKeys().mirrored());
    auto refused = client.encryptRTSP(message(65536));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, static_cast<int>(RAOPCryptoErrorCode::messageTooLong));

    // 65535 is the largest value two length bytes can hold, hence FF FF. The fresh receiver
    // expects counter 0, so opening this frame also shows that the refused message did not advance
    // the sender's counter.
    auto largest = client.encryptRTSP(message(65535));
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ((*largest)[0], 0xFF);
    EXPECT_EQ((*largest)[1], 0xFF);
    auto opened = openFrame(receiver, *largest);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, message(65535));
}

} // namespace
} // namespace tandrel
