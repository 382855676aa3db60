#include "raop/CSRP3072.h"

namespace tandrel {

namespace {

__extension__ using UInt128 = unsigned __int128;

constexpr SRPWords kOne = {1};
constexpr SRPWords kGenerator = {5};

constexpr SRPWords kPrime = {
    0xFFFFFFFFFFFFFFFFull, 0x4B82D120A93AD2CAull, 0x43DB5BFCE0FD108Eull, 0x08E24FA074E5AB31ull,
    0x770988C0BAD946E2ull, 0xBBE117577A615D6Cull, 0x521F2B18177B200Cull, 0xD87602733EC86A64ull,
    0xF12FFA06D98A0864ull, 0xCEE3D2261AD2EE6Bull, 0x1E8C94E04A25619Dull, 0xABF5AE8CDB0933D7ull,
    0xB3970F85A6E1E4C7ull, 0x8AEA71575D060C7Dull, 0xECFB850458DBEF0Aull, 0xA85521ABDF1CBA64ull,
    0xAD33170D04507A33ull, 0x15728E5A8AAAC42Dull, 0x15D2261898FA0510ull, 0x3995497CEA956AE5ull,
    0xDE2BCBF695581718ull, 0xB5C55DF06F4C52C9ull, 0x9B2783A2EC07A28Full, 0xE39E772C180E8603ull,
    0x32905E462E36CE3Bull, 0xF1746C08CA18217Cull, 0x670C354E4ABC9804ull, 0x9ED529077096966Dull,
    0x1C62F356208552BBull, 0x83655D23DCA3AD96ull, 0x69163FA8FD24CF5Full, 0x98DA48361C55D39Aull,
    0xC2007CB8A163BF05ull, 0x49286651ECE45B3Dull, 0xAE9F24117C4B1FE6ull, 0xEE386BFB5A899FA5ull,
    0x0BFF5CB6F406B7EDull, 0xF44C42E9A637ED6Bull, 0xE485B576625E7EC6ull, 0x4FE1356D6D51C245ull,
    0x302B0A6DF25F1437ull, 0xEF9519B3CD3A431Bull, 0x514A08798E3404DDull, 0x020BBEA63B139B22ull,
    0x29024E088A67CC74ull, 0xC4C6628B80DC1CD1ull, 0xC90FDAA22168C234ull, 0xFFFFFFFFFFFFFFFFull,
};
static_assert(kPrime[0] == ~0ull, "the reduction factor -N^-1 mod 2^64 is 1 only for this low word");

// R^2 mod N, R = 2^3072 (the tests check it against an independent big-number library).
constexpr SRPWords kR2 = {
    0x2697CA9138D241CDull, 0x3587F06960E7F138ull, 0x4F30B920E5C1DB66ull, 0x95823215B15BA577ull,
    0x4335AACB64894D96ull, 0xAE1284023C6ED6A3ull, 0xFC1187A5FA8406ABull, 0x682AAB9A15B17FFAull,
    0xBC2B64CF26E335D7ull, 0x8AA61391ABB0B76Aull, 0x1EF22571E41A52B2ull, 0x1D93075AA993D147ull,
    0xFEA5187FA77DEDDAull, 0xAF80D4B5443561C6ull, 0xB186424B83DF2859ull, 0x1CAEFC188A59BC7Full,
    0x1B9D01271D18F0C8ull, 0x3EFEF29DC3C0B3F4ull, 0x785483C608108C0Cull, 0x4F12768256E88B53ull,
    0xBFD961D538D6FCDDull, 0xB41A05F078024208ull, 0x19CC8D59563706FBull, 0x5A7795D86ECC4987ull,
    0x9A678BF4439F12EBull, 0x7CDA502EC043F99Cull, 0x0672A33D61E37F74ull, 0x19C2883EEFC802AFull,
    0x7DED489E670D9C6Full, 0xA73D01032C4B8E90ull, 0x8C6CBD34D5965134ull, 0x77A5C747D85B0A83ull,
    0x109D099E16FD7568ull, 0xA5DAF736BC8D5E9Eull, 0x7139D0AB24B7E495ull, 0x49CD9D705DA184D5ull,
    0x2276CB40571F2C1Cull, 0xAF0EC45CDC396086ull, 0xAA05DA05C27FDD33ull, 0x9875D4C167DB7EDCull,
    0x5CAA69009FBF543Full, 0xFA022336F28DE772ull, 0xFAE1CD10648BEE54ull, 0x2AD479FE69695C75ull,
    0x84895A7C5542F96Cull, 0xA332E8E3E0669E0Full, 0x44C4E4E431AD0295ull, 0x5AC8B4FB51DF35DAull,
};

// a >= b, comparing from the most significant word.
bool greaterOrEqual(const SRPWords& a, const SRPWords& b)
{
    for (std::size_t i = kSRPWordCount; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    return true;
}

// a -= b modulo 2^3072.
void subtractInPlace(SRPWords& a, const SRPWords& b)
{
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < kSRPWordCount; ++i) {
        const std::uint64_t difference = a[i] - b[i] - borrow;
        borrow = (a[i] < b[i] || (a[i] == b[i] && borrow != 0)) ? 1 : 0;
        a[i] = difference;
    }
}

// a += b modulo 2^3072.
void addInPlace(SRPWords& a, const SRPWords& b)
{
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < kSRPWordCount; ++i) {
        const std::uint64_t sum = a[i] + b[i] + carry;
        carry = (sum < a[i] || (sum == a[i] && carry != 0)) ? 1 : 0;
        a[i] = sum;
    }
}

// t[offset ... offset + 47] += factor * number, the carry going into t[offset + 48] and from there
// into t[offset + 49].
template <std::size_t Size>
void addScaled(std::array<std::uint64_t, Size>& t, std::size_t offset, std::uint64_t factor, const SRPWords& number)
{
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < kSRPWordCount; ++j) {
        const UInt128 product = static_cast<UInt128>(factor) * number[j] + t[offset + j] + carry;
        t[offset + j] = static_cast<std::uint64_t>(product);
        carry = static_cast<std::uint64_t>(product >> 64);
    }
    const UInt128 top = static_cast<UInt128>(t[offset + kSRPWordCount]) + carry;
    t[offset + kSRPWordCount] = static_cast<std::uint64_t>(top);
    t[offset + kSRPWordCount + 1] += static_cast<std::uint64_t>(top >> 64);
}

template <std::size_t Length, std::size_t Count>
void loadBigEndian(std::span<const std::uint8_t, Length> bytes, std::array<std::uint64_t, Count>& words)
{
    static_assert(Length <= 8 * Count, "the number does not fit");
    words.fill(0);
    for (std::size_t i = 0; i < Length; ++i) {
        const std::size_t bit = 8 * (Length - 1 - i);
        words[bit / 64] |= static_cast<std::uint64_t>(bytes[i]) << (bit % 64);
    }
}

void storeBigEndian(const SRPWords& words, std::span<std::uint8_t, kSRPNumberSize> out)
{
    for (std::size_t w = 0; w < kSRPWordCount; ++w) {
        const std::uint64_t word = words[kSRPWordCount - 1 - w];
        for (std::size_t b = 0; b < 8; ++b)
            out[8 * w + b] = static_cast<std::uint8_t>(word >> (56 - 8 * b));
    }
}

} // namespace

constinit const SRPWords SRP_N = kPrime;
constinit const SRPWords SRP_R2 = kR2;

void mont_mul(SRPWords& out, const SRPWords& x, const SRPWords& y)
{
    // Schoolbook product interleaved with word-by-word reduction; t[96] is the overflow word.
    std::array<std::uint64_t, 2 * kSRPWordCount + 1> t{};
    for (std::size_t i = 0; i < kSRPWordCount; ++i) {
        addScaled(t, i, x[i], y);
        // m = t[i] * (-N^-1 mod 2^64) = t[i]; adding m * N clears t[i].
        addScaled(t, i, t[i], kPrime);
    }
    SRPWords candidate;
    for (std::size_t i = 0; i < kSRPWordCount; ++i)
        candidate[i] = t[kSRPWordCount + i];
    // Equal to N must be subtracted too, or a value congruent to 0 would come out as N.
    if (t[2 * kSRPWordCount] != 0 || greaterOrEqual(candidate, kPrime))
        subtractInPlace(candidate, kPrime);
    out = candidate;
}

void srp3072_mod_exp_words(SRPWords& out, const SRPWords& base, std::span<const std::uint64_t> exponent)
{
    SRPWords power;
    SRPWords accumulator;
    mont_mul(power, base, kR2);
    mont_mul(accumulator, kOne, kR2);
    for (std::uint64_t word : exponent) {
        for (int bit = 0; bit < 64; ++bit) {
            if ((word >> bit) & 1)
                mont_mul(accumulator, accumulator, power);
            mont_mul(power, power, power);
        }
    }
    mont_mul(out, accumulator, kOne);
}

void srp3072_compute_A(std::span<std::uint8_t, kSRPNumberSize> out, std::span<const std::uint8_t, kSRPPrivateValueSize> a)
{
    std::array<std::uint64_t, 4> exponent;
    loadBigEndian(a, exponent);
    SRPWords result;
    srp3072_mod_exp_words(result, kGenerator, exponent);
    storeBigEndian(result, out);
}

void srp3072_compute_S(std::span<std::uint8_t, kSRPNumberSize> out, std::span<const std::uint8_t, kSRPNumberSize> B,
    std::span<const std::uint8_t, kSRPHashSize> k, std::span<const std::uint8_t, kSRPHashSize> x,
    std::span<const std::uint8_t, kSRPPrivateValueSize> a, std::span<const std::uint8_t, kSRPHashSize> u)
{
    std::array<std::uint64_t, 4> aWords;
    std::array<std::uint64_t, 8> xWords;
    std::array<std::uint64_t, 8> uWords;
    SRPWords kNumber;
    SRPWords bNumber;
    loadBigEndian(a, aWords);
    loadBigEndian(x, xWords);
    loadBigEndian(k, kNumber);
    loadBigEndian(u, uWords);
    loadBigEndian(B, bNumber);

    SRPWords gx;
    srp3072_mod_exp_words(gx, kGenerator, xWords);
    SRPWords kgx;
    mont_mul(kgx, gx, kR2);
    mont_mul(kgx, kNumber, kgx);

    // d = B - kgx mod N. When B < kgx, B + N overflows 2^3072 exactly when the subtraction borrows,
    // so the two cancel.
    SRPWords d = bNumber;
    if (!greaterOrEqual(d, kgx))
        addInPlace(d, kPrime);
    subtractInPlace(d, kgx);

    // e = a + u * x, 1088 bits, not reduced modulo N - 1.
    std::array<std::uint64_t, 17> e{};
    for (std::size_t i = 0; i < aWords.size(); ++i)
        e[i] = aWords[i];
    for (std::size_t i = 0; i < uWords.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < xWords.size(); ++j) {
            const UInt128 product = static_cast<UInt128>(uWords[i]) * xWords[j] + e[i + j] + carry;
            e[i + j] = static_cast<std::uint64_t>(product);
            carry = static_cast<std::uint64_t>(product >> 64);
        }
        // e[i + 8] is still zero here, and a + u * x fits in 1088 bits: nothing carries further.
        e[i + xWords.size()] = carry;
    }

    SRPWords s;
    srp3072_mod_exp_words(s, d, e);
    storeBigEndian(s, out);
}

void srp3072_get_N_bytes(std::span<std::uint8_t, kSRPNumberSize> out)
{
    storeBigEndian(kPrime, out);
}

} // namespace tandrel
