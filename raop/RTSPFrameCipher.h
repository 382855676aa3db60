#pragma once

#include "core/Result.h"
#include "platform/crypto/ChaCha20Poly1305.h"

#include <optional>
#include <vector>

namespace tandrel {

// The two keys of one end of the encrypted RTSP channel.
struct RTSPChannelKeys {
    ChaCha20Poly1305::Key writeKey{}; // seals the frames this end sends
    ChaCha20Poly1305::Key readKey{};  // opens the frames this end receives

    // The keys of the other end: what one end writes with, the other reads with.
    RTSPChannelKeys mirrored() const { return {readKey, writeKey}; }

    bool operator==(const RTSPChannelKeys&) const = default;
};

// Seals and opens single frames of the encrypted RTSP channel. A frame is the plaintext length L
// as 2 little-endian bytes (also the additional authenticated data), L bytes of ciphertext and the
// 16-byte tag. The nonce is 4 zero bytes and a 64-bit little-endian counter; each direction has
// its own counter, from 0, one step per frame. The receiver's end is the same class built with
// mirrored keys.
// Not thread-safe: its owner serialises the calls (the RAOP session on its RTSP queue, which also
// keeps the counters in the order of the frames on the wire).
class RTSPFrameCipher {
public:
    static constexpr std::size_t kLengthSize = 2;
    static constexpr std::size_t kMaxPlaintextSize = 65535;

    // Without keys: sealing and opening fail with writeKeyMissing and readKeyMissing.
    RTSPFrameCipher() = default;
    explicit RTSPFrameCipher(const RTSPChannelKeys& keys) : keys_(keys) {}

    const std::optional<RTSPChannelKeys>& keys() const { return keys_; }

    // One whole frame for one message; a message longer than kMaxPlaintextSize is refused
    // (messageTooLong) without using a nonce.
    Result<std::vector<std::uint8_t>> encryptRTSP(std::span<const std::uint8_t> plaintext);

    // Opens the frame made of the 2 length bytes (`aad`) and the L + 16 bytes that followed them.
    // Fewer than 16 bytes: frameTooShort, nonce not used. Otherwise the receive counter advances
    // before the tag is checked, so a frame that fails to open still uses up its nonce (a failed
    // tag gives the Crypto domain's authenticationFailure).
    Result<std::vector<std::uint8_t>> decryptRTSPFrame(std::span<const std::uint8_t> aad,
        std::span<const std::uint8_t> ciphertextAndTag);

private:
    static ChaCha20Poly1305::Nonce makeNonce(std::uint64_t counter);

    std::optional<RTSPChannelKeys> keys_;
    std::uint64_t txNonceCounter_ = 0;
    std::uint64_t rxNonceCounter_ = 0;
};

} // namespace tandrel
