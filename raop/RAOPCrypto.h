#pragma once

#include "core/Result.h"
#include "platform/crypto/SHA512.h"
#include "raop/RTSPFrameCipher.h"

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tandrel {

// Which pair-setup message a POST "/pair-setup" carries.
enum class PairSetupStep { m1, m3 };

// Performs one POST "/pair-setup" exchange for runPairSetup: sends `body` and returns the body of
// the receiver's answer, or an error that ends the pairing. The caller decides what an HTTP status
// means (a receiver that does not offer pair-setup, a refusal) and reports it as an error of its
// own; runPairSetup hands that error back unchanged.
using PairSetupExchange =
    std::function<Result<std::vector<std::uint8_t>>(PairSetupStep step, std::span<const std::uint8_t> body)>;

// Transient pair-setup (SRP-6a over SHA-512 in the 3072-bit group, fixed identity and PIN) and the
// ChaCha20-Poly1305 channel it keys. One per RAOP session; every connection pairs anew with a fresh
// private value. Errors are in the "RAOPCrypto" domain (raop/RAOPCryptoError.h); nothing is logged.
// Not thread-safe: pairing runs on the connecting thread before the session's RTSP traffic, and
// frames are sealed and opened on the session's RTSP queue.
class RAOPCrypto {
public:
    // M1: method 0, state 1, transient flag; always 00 01 00 06 01 01 13 04 10 00 00 00.
    static std::vector<std::uint8_t> buildPairSetupM1();

    // Checks M2 (error item, salt, a 384-byte B that is not 0 mod N), computes the SRP client step,
    // installs fresh channel keys with both counters at 0, and returns M3 (state 3, A, proof). On
    // failure the keys stay as they were.
    Result<std::vector<std::uint8_t>> processM2AndBuildM3(std::span<const std::uint8_t> m2Data);

    // Accepts M4 when it holds no error item and its proof is the server proof H(A | M | K) of the
    // pairing that processM2AndBuildM3 started.
    Status verifyM4(std::span<const std::uint8_t> m4Data);

    // M1 -> exchange -> M2 -> M3 -> exchange -> M4 -> verified. The first error ends it: the
    // exchange's own, or this class's.
    Status runPairSetup(const PairSetupExchange& exchange);

    // The channel keys of this (client) end once M3 has been built; the receiver uses mirrored().
    const std::optional<RTSPChannelKeys>& channelKeys() const { return channel_.keys(); }

    // Frames of the encrypted RTSP channel; see RTSPFrameCipher.
    Result<std::vector<std::uint8_t>> encryptRTSP(std::span<const std::uint8_t> plaintext)
    {
        return channel_.encryptRTSP(plaintext);
    }
    Result<std::vector<std::uint8_t>> decryptRTSPFrame(std::span<const std::uint8_t> aad,
        std::span<const std::uint8_t> ciphertextAndTag)
    {
        return channel_.decryptRTSPFrame(aad, ciphertextAndTag);
    }

private:
    RTSPFrameCipher channel_;
    std::optional<SHA512Digest> expectedServerProof_;
};

} // namespace tandrel
