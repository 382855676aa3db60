/*
 * Encrypts or decrypts one whole message per call through libcrypto's EVP interface. seal() and
 * open() check sizes first, then take a fresh context, feed the additional data before the text
 * and finish with the tag, so no state passes between calls. Wrong sizes and libcrypto failures
 * have their own error codes, apart from the one for a tag that does not verify.
 */
#include "platform/crypto/ChaCha20Poly1305.h"

#include "platform/crypto/CryptoError.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace tandrel::ChaCha20Poly1305 {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP takes lengths as int; subtracting the tag keeps text plus tag within INT_MAX as well.
constexpr auto kMaxLength = static_cast<std::size_t>(INT_MAX) - kTagSize;

CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// Runs `input` through the cipher into `output` (same length); with an empty output span, feeds
// `input` as additional data.
bool update(EVP_CIPHER_CTX* context, ByteSpan input, std::uint8_t* output)
{
    // An empty span may carry a null pointer and adds nothing, so it never reaches libcrypto.
    if (input.empty())
        return true;
    int written = 0;
    // A null output is what marks the input as additional data; the written count is compared only
    // for text.
    return EVP_CipherUpdate(context, output, &written, input.data(), static_cast<int>(input.size())) == 1
        && (output == nullptr || written == static_cast<int>(input.size()));
}

// Has to pass before update(), whose casts to int rely on these limits.
Status checkSizes(ByteSpan aad, std::size_t textSize)
{
    if (aad.size() > kMaxLength || textSize > kMaxLength)
        return makeCryptoError(CryptoErrorCode::invalidArgument, "ChaCha20-Poly1305 input too large.");
    return {};
}

} // namespace

// The caller must never use a nonce twice with one key: both messages would be encrypted with the
// same keystream.
Status seal(const Key& key, const Nonce& nonce, ByteSpan aad, ByteSpan plaintext,
    std::span<std::uint8_t> ciphertextAndTag)
{
    if (auto sizes = checkSizes(aad, plaintext.size()); !sizes)
        return sizes;
    if (ciphertextAndTag.size() != plaintext.size() + kTagSize)
        return makeCryptoError(CryptoErrorCode::invalidArgument, "ChaCha20-Poly1305 output size does not match.");

    CipherContext context = newContext();
    if (!context || EVP_EncryptInit_ex2(context.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1)
        return makeBackendError("ChaCha20-Poly1305 initialisation");
    int finalLength = 0;
    if (!update(context.get(), aad, nullptr) || !update(context.get(), plaintext, ciphertextAndTag.data())
        || EVP_EncryptFinal_ex(context.get(), ciphertextAndTag.data() + plaintext.size(), &finalLength) != 1)
        return makeBackendError("ChaCha20-Poly1305 encryption");
    // The tag can be fetched only after the final call has completed the authentication.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
            ciphertextAndTag.data() + plaintext.size())
        != 1)
        return makeBackendError("ChaCha20-Poly1305 tag");
    return {};
}

Status open(const Key& key, const Nonce& nonce, ByteSpan aad, ByteSpan ciphertextAndTag,
    std::span<std::uint8_t> plaintext)
{
    // Tested before the subtraction, which would wrap around for shorter input. Exactly 16 bytes
    // are valid and stand for an empty text.
    if (ciphertextAndTag.size() < kTagSize)
        return makeCryptoError(CryptoErrorCode::invalidArgument, "ChaCha20-Poly1305 input shorter than its tag.");
    const std::size_t textSize = ciphertextAndTag.size() - kTagSize;
    if (auto sizes = checkSizes(aad, textSize); !sizes)
        return sizes;
    if (plaintext.size() != textSize)
        return makeCryptoError(CryptoErrorCode::invalidArgument, "ChaCha20-Poly1305 output size does not match.");

    CipherContext context = newContext();
    if (!context || EVP_DecryptInit_ex2(context.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) != 1)
        return makeBackendError("ChaCha20-Poly1305 initialisation");
    // The control call takes a non-const pointer; hand it a copy of the tag.
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy(ciphertextAndTag.end() - kTagSize, ciphertextAndTag.end(), tag.begin());
    // Decryption writes plaintext before the tag has been verified, so both failure paths below
    // wipe the output. The expected tag must be set before the final call, which does the
    // comparison.
    if (!update(context.get(), aad, nullptr) || !update(context.get(), ciphertextAndTag.first(textSize), plaintext.data())
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return makeBackendError("ChaCha20-Poly1305 decryption");
    }
    // The stream cipher has nothing left to write at the end; the buffer only satisfies the call.
    std::array<std::uint8_t, kTagSize> finalBlock{};
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), finalBlock.data(), &finalLength) != 1) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        // A failed tag is an ordinary result; clearing the queue keeps its traces out of a later
        // makeBackendError() message.
        ERR_clear_error();
        return makeCryptoError(CryptoErrorCode::authenticationFailure, "ChaCha20-Poly1305 authentication failed.");
    }
    return {};
}

} // namespace tandrel::ChaCha20Poly1305
