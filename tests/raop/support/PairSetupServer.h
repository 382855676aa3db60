#pragma once

#include "core/Result.h"
#include "raop/PairSetupParameters.h"
#include "raop/RTSPFrameCipher.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel::test {

// The receiver's end of transient pair-setup (SRP-6a server, SHA-512, 3072-bit group), computed
// with OpenSSL's BIGNUM independently of the client's arithmetic: v = g^x, B = k*v + g^b,
// S = (A * v^u)^b. Given the bodies of the client's POST "/pair-setup" requests it produces the
// bodies of the answers, and once the client's proof has been checked, the receiver's channel keys
// (the client's mirrored): an RTSPFrameCipher built with them opens what the client seals.
// One pairing per object; not thread-safe.
class PairSetupServer {
public:
    // `pin` is the PIN the receiver expects; another than the client's makes its proof fail.
    explicit PairSetupServer(std::string pin = std::string(kTransientPairingPIN));
    ~PairSetupServer();
    PairSetupServer(const PairSetupServer&) = delete;
    PairSetupServer& operator=(const PairSetupServer&) = delete;

    // M1 (method 0, state 1) -> M2: state 2, a fresh 16-byte salt, B. Anything else: an error.
    Result<std::vector<std::uint8_t>> handleM1(std::span<const std::uint8_t> m1);

    // M3 (state 3, A, proof) -> M4: state 4 and the server proof H(A | M | K) when the client's proof
    // is right; state 4 and error item 2 (authentication) when it is not or when A is 0 mod N.
    // A message without those items, or one that comes before M2: an error.
    Result<std::vector<std::uint8_t>> handleM3(std::span<const std::uint8_t> m3);

    // The receiver's keys (it reads with the client's write key), set once a proof was accepted.
    const std::optional<RTSPChannelKeys>& channelKeys() const { return keys_; }

private:
    struct Pairing;

    std::string pin_;
    std::unique_ptr<Pairing> pairing_;
    std::optional<RTSPChannelKeys> keys_;
};

} // namespace tandrel::test
