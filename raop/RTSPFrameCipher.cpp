/*
 * Seals and opens single RTSP frames with ChaCha20-Poly1305, building each nonce from a counter
 * kept per direction. The counter does not travel in the frame, so both ends must handle the
 * frames in the same order, skipping none.
 */
#include "raop/RTSPFrameCipher.h"

#include "raop/RAOPCryptoError.h"

namespace tandrel {

ChaCha20Poly1305::Nonce RTSPFrameCipher::makeNonce(std::uint64_t counter)
{
    ChaCha20Poly1305::Nonce nonce {};
    // Low byte first from index 4: counter 258 gives nonce[4] = 2 and nonce[5] = 1.
    for (std::size_t i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

Result<std::vector<std::uint8_t>> RTSPFrameCipher::encryptRTSP(std::span<const std::uint8_t> plaintext)
{
    if (!keys_)
        return makeRAOPCryptoError(
            RAOPCryptoErrorCode::writeKeyMissing, "ChaCha20-Poly1305 write key not initialized.");
    if (plaintext.size() > kMaxPlaintextSize)
        return makeRAOPCryptoError(RAOPCryptoErrorCode::messageTooLong,
            "RTSP message of " + std::to_string(plaintext.size()) + " bytes is too long for one encrypted frame.");

    std::vector<std::uint8_t> frame(kLengthSize + plaintext.size() + ChaCha20Poly1305::kTagSize);
    // A length of 300 is stored as 0x2C, 0x01.
    frame[0] = static_cast<std::uint8_t>(plaintext.size() & 0xFF);
    frame[1] = static_cast<std::uint8_t>(plaintext.size() >> 8);
    // Advanced before sealing, so a failed seal cannot lead to the same nonce being used twice
    // under one key.
    const auto nonce = makeNonce(txNonceCounter_++);
    // Ciphertext and tag are written in place after the length, which is authenticated but stays
    // readable.
    auto sealed = ChaCha20Poly1305::seal(
        keys_->writeKey, nonce, std::span(frame).first(kLengthSize), plaintext, std::span(frame).subspan(kLengthSize));
    if (!sealed)
        return sealed.error();
    return frame;
}

Result<std::vector<std::uint8_t>> RTSPFrameCipher::decryptRTSPFrame(
    std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertextAndTag)
{
    if (!keys_)
        return makeRAOPCryptoError(RAOPCryptoErrorCode::readKeyMissing, "ChaCha20-Poly1305 read key not initialized.");
    if (ciphertextAndTag.size() < ChaCha20Poly1305::kTagSize)
        return makeRAOPCryptoError(RAOPCryptoErrorCode::frameTooShort, "Encrypted RTSP frame too short.");

    // Exactly 16 bytes is a valid size and gives an empty plaintext.
    std::vector<std::uint8_t> plaintext(ciphertextAndTag.size() - ChaCha20Poly1305::kTagSize);
    const auto nonce = makeNonce(rxNonceCounter_++);
    auto opened = ChaCha20Poly1305::open(keys_->readKey, nonce, aad, ciphertextAndTag, plaintext);
    if (!opened)
        return opened.error();
    return plaintext;
}

} // namespace tandrel
