/*
 * Plays the server side of an SRP-6a exchange carried in TLV8 messages. handleM1 draws the salt
 * and the private b, derives the verifier from the PIN and stores them in pairing_; handleM3 needs
 * that state to recompute the shared secret, check the client's proof and fill keys_. Malformed
 * messages return an error, a wrong proof returns an ordinary M4 with an error item, and failing
 * hash, key derivation or random calls throw.
 */
#include "tests/raop/support/PairSetupServer.h"

#include "platform/crypto/HKDF.h"
#include "platform/crypto/SHA512.h"
#include "raop/TLV8.h"
#include "tests/raop/support/BigNum.h"

#include <algorithm>
#include <openssl/rand.h>
#include <stdexcept>

namespace tandrel::test {

namespace {

// Bytes in a 3072-bit number: 3072 / 8 = 384.
constexpr std::size_t kNumberSize = 384;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kPrivateSize = 32;
constexpr std::uint8_t kGenerator = 5;
constexpr std::uint8_t kAuthenticationError = 0x02;

Error serverError(std::string message)
{
    return Error{"PairSetupServer", -1, std::move(message)};
}

// Returns a vector so that one digest can be a part of the next hash, as in H(salt | H(identity)).
std::vector<std::uint8_t> hash(std::initializer_list<ByteSpan> parts)
{
    auto digest = sha512(parts);
    if (!digest)
        throw std::runtime_error(digest.error().message);
    return {digest->begin(), digest->end()};
}

std::vector<std::uint8_t> randomBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

// A missing item or one of any length but 1 counts as no match.
bool hasByte(const TLV8Map& items, TLV8Type type, std::uint8_t value)
{
    auto item = items.find(type);
    return item != items.end() && item->second.size() == 1 && item->second[0] == value;
}

ChaCha20Poly1305::Key deriveKey(std::span<const std::uint8_t> sessionKey, std::string_view info)
{
    ChaCha20Poly1305::Key key{};
    if (auto derived = hkdfSHA512(sessionKey, asBytes(kChannelKeySalt), asBytes(info), key); !derived)
        throw std::runtime_error(derived.error().message);
    return key;
}

std::vector<std::uint8_t> m4WithError()
{
    const std::uint8_t state[] = {0x04};
    const std::uint8_t error[] = {kAuthenticationError};
    const TLV8Item items[] = {{TLV8Type::state, state}, {TLV8Type::error, error}};
    return encodeTLV8(items);
}

} // namespace

// What M3 needs from M1: v and b go into the shared secret, while salt and B are hashed again in
// the proof. B is kept as bytes since only its encoding is used later.
struct PairSetupServer::Pairing {
    BigNumContext context = newBigNumContext();
    BigNum N = rfc3526Prime3072();
    BigNum g = bigNumFromWord(kGenerator);
    std::vector<std::uint8_t> salt;
    BigNum v;
    BigNum b;
    std::vector<std::uint8_t> B;
};

PairSetupServer::PairSetupServer(std::string pin) : pin_(std::move(pin)) {}

PairSetupServer::~PairSetupServer() = default;

Result<std::vector<std::uint8_t>> PairSetupServer::handleM1(std::span<const std::uint8_t> m1)
{
    const TLV8Map items = decodeTLV8(m1);
    if (!hasByte(items, TLV8Type::method, 0x00) || !hasByte(items, TLV8Type::state, 0x01))
        return serverError("M1 is not a pair-setup request");

    auto pairing = std::make_unique<Pairing>();
    BN_CTX* ctx = pairing->context.get();
    const auto N = bigNumToBytes(pairing->N.get(), kNumberSize);
    // For k, g is hashed at full width: 383 zero bytes, then 5. The proof in handleM3 hashes g as
    // the single byte 5 instead; mixing the two forms up changes the result.
    std::vector<std::uint8_t> paddedG(kNumberSize);
    paddedG.back() = kGenerator;
    const std::string identity = pairSetupIdentity(pin_);

    pairing->salt = randomBytes(kSaltSize);
    // The PIN enters only here, through identity, so another PIN gives another v and, in the end,
    // another expected proof.
    BigNum x = bigNumFromBytes(hash({pairing->salt, hash({asBytes(identity)})}));
    pairing->v = newBigNum();
    requireBigNumSuccess(BN_mod_exp(pairing->v.get(), pairing->g.get(), x.get(), pairing->N.get(), ctx));

    BigNum k = bigNumFromBytes(hash({N, paddedG}));
    pairing->b = bigNumFromBytes(randomBytes(kPrivateSize));
    BigNum kv = newBigNum();
    BigNum gb = newBigNum();
    BigNum B = newBigNum();
    requireBigNumSuccess(BN_mod_mul(kv.get(), k.get(), pairing->v.get(), pairing->N.get(), ctx));
    requireBigNumSuccess(BN_mod_exp(gb.get(), pairing->g.get(), pairing->b.get(), pairing->N.get(), ctx));
    requireBigNumSuccess(BN_mod_add(B.get(), kv.get(), gb.get(), pairing->N.get(), ctx));
    pairing->B = bigNumToBytes(B.get(), kNumberSize);

    const std::uint8_t state[] = {0x02};
    const TLV8Item answer[] = {
        {TLV8Type::state, state},
        {TLV8Type::salt, pairing->salt},
        {TLV8Type::publicKey, pairing->B},
    };
    // A new M1 replaces the earlier pairing and drops its keys, whereas a rejected M1 has returned
    // before this and changes neither. Moving the pointer leaves the Pairing object in place, so
    // its salt and B can still be encoded below.
    pairing_ = std::move(pairing);
    keys_.reset();
    return encodeTLV8(answer);
}

Result<std::vector<std::uint8_t>> PairSetupServer::handleM3(std::span<const std::uint8_t> m3)
{
    if (!pairing_)
        return serverError("M3 before M2");
    const TLV8Map items = decodeTLV8(m3);
    auto publicKey = items.find(TLV8Type::publicKey);
    auto proof = items.find(TLV8Type::proof);
    // A must come at its full 384 bytes. The proof's length is not tested here, as a wrong one
    // simply fails the comparison further down.
    if (!hasByte(items, TLV8Type::state, 0x03) || publicKey == items.end() || publicKey->second.size() != kNumberSize
        || proof == items.end())
        return serverError("M3 lacks its state, A or proof");

    Pairing& pairing = *pairing_;
    BN_CTX* ctx = pairing.context.get();
    const std::vector<std::uint8_t>& A = publicKey->second;
    BigNum aNumber = bigNumFromBytes(A);
    BigNum aModN = newBigNum();
    requireBigNumSuccess(BN_nnmod(aModN.get(), aNumber.get(), pairing.N.get(), ctx));
    // With A = N, for example, S would be 0 whatever the PIN, and the proof would no longer depend
    // on it.
    if (BN_is_zero(aModN.get()))
        return m4WithError();

    const auto N = bigNumToBytes(pairing.N.get(), kNumberSize);
    BigNum u = bigNumFromBytes(hash({A, pairing.B}));
    BigNum vu = newBigNum();
    BigNum base = newBigNum();
    BigNum S = newBigNum();
    requireBigNumSuccess(BN_mod_exp(vu.get(), pairing.v.get(), u.get(), pairing.N.get(), ctx));
    requireBigNumSuccess(BN_mod_mul(base.get(), aModN.get(), vu.get(), pairing.N.get(), ctx));
    requireBigNumSuccess(BN_mod_exp(S.get(), base.get(), pairing.b.get(), pairing.N.get(), ctx));
    const auto K = hash({bigNumToBytes(S.get(), kNumberSize)});

    auto groupHash = hash({N});
    const std::uint8_t generator[] = {kGenerator};
    const auto generatorHash = hash({generator});
    // Both digests are SHA-512, 64 bytes each, so one index fits both.
    for (std::size_t i = 0; i < groupHash.size(); ++i)
        groupHash[i] ^= generatorHash[i];
    const auto expectedProof = hash({groupHash, hash({asBytes(kPairSetupUserName)}), pairing.salt, A, pairing.B, K});
    // keys_ is left alone and pairing_ stays, so a further M3 is checked against the same salt and
    // B.
    if (proof->second != expectedProof)
        return m4WithError();

    // The client writes with the "Write" key, which is what the receiver reads with.
    keys_ = RTSPChannelKeys{
        .writeKey = deriveKey(K, kChannelReadKeyInfo),
        .readKey = deriveKey(K, kChannelWriteKeyInfo),
    };
    // Covers the client's proof and K, which shows the client that this side reached the same K.
    const auto serverProof = hash({A, proof->second, K});
    const std::uint8_t state[] = {0x04};
    const TLV8Item answer[] = {{TLV8Type::state, state}, {TLV8Type::proof, serverProof}};
    return encodeTLV8(answer);
}

} // namespace tandrel::test
