/*
 * Runs the client half of an SRP-6a pairing and derives from it the keys of the encrypted RTSP
 * channel. runPairSetup drives it: the answer to M1 goes into processM2AndBuildM3, which leaves
 * the new channel cipher and the proof expected from the receiver in the object, and verifyM4
 * compares the last answer with that proof. The keys are therefore in place before the receiver
 * has proved anything: the pairing holds only once verifyM4 has succeeded. Cipher and expected
 * proof are replaced together, after all that can return an error.
 */
#include "raop/RAOPCrypto.h"

#include "platform/crypto/HKDF.h"
#include "platform/crypto/SecureRandom.h"
#include "raop/CSRP3072.h"
#include "raop/PairSetupParameters.h"
#include "raop/RAOPCryptoError.h"
#include "raop/TLV8.h"

#include <algorithm>

namespace tandrel {

namespace {

using SRPNumber = std::array<std::uint8_t, kSRPNumberSize>;

constexpr std::uint8_t kGenerator = 5;
constexpr std::uint8_t kStateM1 = 0x01;
constexpr std::uint8_t kStateM3 = 0x03;
constexpr std::uint8_t kPairSetupMethod = 0x00;
constexpr std::uint8_t kTransientFlags[] = {0x10, 0x00, 0x00, 0x00};

// The first byte of a non-empty error item; an empty one does not count.
std::optional<int> errorItemCode(const TLV8Map& items)
{
    auto item = items.find(TLV8Type::error);
    if (item == items.end() || item->second.empty())
        return std::nullopt;
    return item->second.front();
}

// The pointer leads into `items` and is good only while that map lives unchanged. Null means the
// item is absent; an empty item still gives a pointer.
const std::vector<std::uint8_t>* findItem(const TLV8Map& items, TLV8Type type)
{
    auto item = items.find(type);
    return item == items.end() ? nullptr : &item->second;
}

// SRP-6a requires the client to abort when B mod N is 0; below 2^3072 that is B = 0 or B = N.
bool isZeroModN(std::span<const std::uint8_t> B, const SRPNumber& N)
{
    return std::all_of(B.begin(), B.end(), [](std::uint8_t byte) { return byte == 0; })
        || std::equal(B.begin(), B.end(), N.begin(), N.end());
}

// SHA-512 that keeps the first failure instead of returning it, so that the SRP step reads as its
// formulas and is checked once, before anything is committed.
class DigestChain {
public:
    // After a failure the digest is all zeros and the formulas run on with it, so nothing computed
    // from it may be used before failure() has been checked.
    SHA512Digest operator()(std::initializer_list<ByteSpan> parts)
    {
        auto digest = sha512(parts);
        if (digest)
            return *digest;
        if (!failure_)
            failure_ = digest.error();
        return {};
    }

    const std::optional<Error>& failure() const { return failure_; }

private:
    std::optional<Error> failure_;
};

Result<RTSPChannelKeys> deriveChannelKeys(const SHA512Digest& sessionKey)
{
    RTSPChannelKeys keys;
    if (auto write = hkdfSHA512(sessionKey, asBytes(kChannelKeySalt), asBytes(kChannelWriteKeyInfo), keys.writeKey);
        !write)
        return write.error();
    if (auto read = hkdfSHA512(sessionKey, asBytes(kChannelKeySalt), asBytes(kChannelReadKeyInfo), keys.readKey); !read)
        return read.error();
    return keys;
}

} // namespace

std::vector<std::uint8_t> RAOPCrypto::buildPairSetupM1()
{
    const std::uint8_t method[] = {kPairSetupMethod};
    const std::uint8_t state[] = {kStateM1};
    const TLV8Item items[] = {
        {TLV8Type::method, method},
        {TLV8Type::state, state},
        {TLV8Type::flags, kTransientFlags},
    };
    return encodeTLV8(items);
}

Result<std::vector<std::uint8_t>> RAOPCrypto::processM2AndBuildM3(std::span<const std::uint8_t> m2Data)
{
    const TLV8Map m2 = decodeTLV8(m2Data);
    if (auto code = errorItemCode(m2))
        return makeRAOPCryptoError(*code, "Pair-Setup M2 TLV error (code " + std::to_string(*code) + ").");
    const auto* salt = findItem(m2, TLV8Type::salt);
    const auto* serverPublic = findItem(m2, TLV8Type::publicKey);
    if (!salt || !serverPublic || serverPublic->size() != kSRPNumberSize)
        return makeRAOPCryptoError(RAOPCryptoErrorCode::invalidM2,
            "Invalid Pair-Setup M2 response (missing Salt or public key B).");

    SRPNumber N;
    srp3072_get_N_bytes(N);
    if (isZeroModN(*serverPublic, N))
        return makeRAOPCryptoError(RAOPCryptoErrorCode::invalidM2,
            "Invalid Pair-Setup M2 response (public key B is 0 modulo N).");
    const std::span<const std::uint8_t, kSRPNumberSize> B(serverPublic->data(), kSRPNumberSize);

    std::array<std::uint8_t, kSRPPrivateValueSize> a;
    if (auto drawn = fillSecureRandomBytes(a); !drawn)
        return drawn.error();
    SRPNumber A;
    srp3072_compute_A(A, a);

    // k hashes the generator padded to the width of N, 383 zero bytes and then 05, while the group
    // hash further down takes the single byte 05. Swapping the two forms changes the proof.
    SRPNumber paddedGenerator{};
    paddedGenerator.back() = kGenerator;
    const std::uint8_t generator[] = {kGenerator};
    const std::string identity = pairSetupIdentity();

    DigestChain H;
    const SHA512Digest k = H({N, paddedGenerator});
    // x takes the inner hash of "Pair-Setup:3939"; M below hashes the user name alone, without the
    // PIN.
    const SHA512Digest x = H({*salt, H({asBytes(identity)})});
    const SHA512Digest u = H({A, B});
    SRPNumber S;
    srp3072_compute_S(S, B, k, x, a, u);
    // S is hashed at its full 384 bytes, leading zeros included. K, not S, goes into the proofs
    // and the channel keys.
    const SHA512Digest K = H({S});
    SHA512Digest groupHash = H({N});
    const SHA512Digest generatorHash = H({generator});
    std::transform(groupHash.begin(), groupHash.end(), generatorHash.begin(), groupHash.begin(), std::bit_xor<>());
    const SHA512Digest M = H({groupHash, H({asBytes(kPairSetupUserName)}), *salt, A, B, K});
    const SHA512Digest serverProof = H({A, M, K});
    // Has to stay ahead of the key derivation: a failed hash may have left K all zeros, and keys
    // made from that must not be installed.
    if (H.failure())
        return *H.failure();
    auto keys = deriveChannelKeys(K);
    if (!keys)
        return keys.error();

    // Everything is computed: only now replace the previous pairing's state.
    channel_ = RTSPFrameCipher(*keys);
    expectedServerProof_ = serverProof;

    const std::uint8_t state[] = {kStateM3};
    const TLV8Item items[] = {
        {TLV8Type::state, state},
        {TLV8Type::publicKey, A},
        {TLV8Type::proof, M},
    };
    return encodeTLV8(items);
}

Status RAOPCrypto::verifyM4(std::span<const std::uint8_t> m4Data)
{
    const TLV8Map m4 = decodeTLV8(m4Data);
    // Looked at first because a refusal may carry no proof: the receiver's own code is then
    // reported instead of missingM4Proof.
    if (auto code = errorItemCode(m4))
        return makeRAOPCryptoError(*code, "Pair-Setup M4 authentication failed (code " + std::to_string(*code) + ").");
    const auto* proof = findItem(m4, TLV8Type::proof);
    if (!proof)
        return makeRAOPCryptoError(RAOPCryptoErrorCode::missingM4Proof, "Missing M4 server proof.");
    // Before any M3 has been built there is no expected proof, and nothing matches. The
    // four-iterator std::equal compares lengths too, so a 63-byte prefix of the 64-byte proof
    // fails.
    if (!expectedServerProof_ || !std::equal(proof->begin(), proof->end(), expectedServerProof_->begin(),
            expectedServerProof_->end()))
        return makeRAOPCryptoError(RAOPCryptoErrorCode::serverProofMismatch,
            "Pair-Setup M4 server proof does not match.");
    return {};
}

Status RAOPCrypto::runPairSetup(const PairSetupExchange& exchange)
{
    // The body is a view of a temporary that ends with this statement: `exchange` must be done
    // with it when it returns.
    auto m2 = exchange(PairSetupStep::m1, buildPairSetupM1());
    if (!m2)
        return m2.error();
    auto m3 = processM2AndBuildM3(*m2);
    if (!m3)
        return m3.error();
    auto m4 = exchange(PairSetupStep::m3, *m3);
    if (!m4)
        return m4.error();
    return verifyM4(*m4);
}

} // namespace tandrel
