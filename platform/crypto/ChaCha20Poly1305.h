#pragma once

#include "core/Result.h"
#include "platform/crypto/ByteSpan.h"

#include <array>

namespace tandrel {

// The ChaCha20-Poly1305 AEAD of RFC 8439: 256-bit key, 96-bit nonce, 16-byte tag. Stateless; any
// thread.
namespace ChaCha20Poly1305 {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::array<std::uint8_t, kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;

// Encrypts `plaintext` and writes the ciphertext followed by the tag into `ciphertextAndTag`, which
// must hold exactly plaintext.size() + kTagSize bytes.
Status seal(const Key& key, const Nonce& nonce, ByteSpan aad, ByteSpan plaintext,
    std::span<std::uint8_t> ciphertextAndTag);

// Checks the tag over `aad` and the ciphertext and writes the plaintext into `plaintext`, which must
// hold exactly ciphertextAndTag.size() - kTagSize bytes. A tag that does not verify gives
// CryptoErrorCode::authenticationFailure and leaves `plaintext` zeroed.
Status open(const Key& key, const Nonce& nonce, ByteSpan aad, ByteSpan ciphertextAndTag,
    std::span<std::uint8_t> plaintext);

} // namespace ChaCha20Poly1305

} // namespace tandrel
