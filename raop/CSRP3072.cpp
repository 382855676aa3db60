#include "raop/CSRP3072.h"

#include <algorithm>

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

// out = t mod N for t = t[0..48] below 2N.
void finishReduction(SRPWords& out, const std::uint64_t* t)
{
    SRPWords candidate;
    for (std::size_t i = 0; i < kSRPWordCount; ++i)
        candidate[i] = t[i];
    // Equal to N must be subtracted too, or a value congruent to 0 would come out as N.
    if (t[kSRPWordCount] != 0 || greaterOrEqual(candidate, kPrime))
        subtractInPlace(candidate, kPrime);
    out = candidate;
}

// (high, middle, low) += a * b: the three words a column of the product-scanning multiplication
// is summed into. Each addition depends on the previous one through an add and an add-with-carry
// only, so the multiplications of a column overlap in the processor.
inline void multiplyAdd(std::uint64_t& low, std::uint64_t& middle, std::uint64_t& high, std::uint64_t a, std::uint64_t b)
{
    const UInt128 product = static_cast<UInt128>(a) * b;
    const auto productHigh = static_cast<std::uint64_t>(product >> 64); // at most 2^64 - 2
    const bool carry = __builtin_add_overflow(low, static_cast<std::uint64_t>(product), &low);
    high += __builtin_add_overflow(middle, productHigh + carry, &middle) ? 1 : 0;
}

// out = x * y * R^-1 mod N by product scanning with the reduction interleaved, column by column;
// the reduction factor of word i is the column's low word, because -N^-1 mod 2^64 is 1. For a
// square, each cross product is computed once and counted twice.
template <bool Square>
void montgomeryProduct(SRPWords& out, const SRPWords& x, const SRPWords& y)
{
    constexpr std::size_t kN = kSRPWordCount;
    std::array<std::uint64_t, kN> m;
    std::array<std::uint64_t, kN + 1> t;
    std::uint64_t low = 0, middle = 0, high = 0;
    for (std::size_t i = 0; i < 2 * kN - 1; ++i) {
        const std::size_t first = i < kN ? 0 : i - kN + 1;
        const std::size_t last = i < kN ? i : kN - 1;
        if constexpr (Square) {
            std::uint64_t crossLow = 0, crossMiddle = 0, crossHigh = 0;
            std::size_t j = first;
            #pragma GCC unroll 4
            for (; j < i - j; ++j)
                multiplyAdd(crossLow, crossMiddle, crossHigh, x[j], x[i - j]);
            const UInt128 doubled = (static_cast<UInt128>(crossMiddle) << 65) | (static_cast<UInt128>(crossLow) << 1);
            const UInt128 sum = ((static_cast<UInt128>(middle) << 64) | low) + doubled;
            high += (sum < doubled ? 1 : 0) + ((crossHigh << 1) | (crossMiddle >> 63));
            low = static_cast<std::uint64_t>(sum);
            middle = static_cast<std::uint64_t>(sum >> 64);
            if (j == i - j)
                multiplyAdd(low, middle, high, x[j], x[j]);
        } else {
            #pragma GCC unroll 4
            for (std::size_t j = first; j <= last; ++j)
                multiplyAdd(low, middle, high, x[j], y[i - j]);
        }
        const std::size_t reductionEnd = std::min(i, kN);
        #pragma GCC unroll 4
        for (std::size_t j = first; j < reductionEnd; ++j)
            multiplyAdd(low, middle, high, m[j], kPrime[i - j]);
        if (i < kN) {
            m[i] = low;
            multiplyAdd(low, middle, high, m[i], kPrime[0]); // clears the low word
        } else {
            t[i - kN] = low;
        }
        low = middle;
        middle = high;
        high = 0;
    }
    t[kN - 1] = low;
    t[kN] = middle;
    finishReduction(out, t.data());
}

// a = a * factor mod N for a below N and a small factor: a product of one word and a few
// subtractions, far cheaper than a Montgomery product.
void multiplyBySmallInPlace(SRPWords& a, std::uint64_t factor)
{
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < kSRPWordCount; ++j) {
        const UInt128 product = static_cast<UInt128>(a[j]) * factor + carry;
        a[j] = static_cast<std::uint64_t>(product);
        carry = static_cast<std::uint64_t>(product >> 64);
    }
    while (carry != 0 || greaterOrEqual(a, kPrime)) {
        const bool borrows = !greaterOrEqual(a, kPrime);
        subtractInPlace(a, kPrime);
        carry -= borrows ? 1 : 0;
    }
}

// `count` bits of the exponent from bit `low` up; bits past its end are 0.
unsigned exponentBits(std::span<const std::uint64_t> exponent, std::size_t low, unsigned count)
{
    unsigned digit = 0;
    for (unsigned b = 0; b < count; ++b) {
        const std::size_t bit = low + b;
        if (bit / 64 < exponent.size())
            digit |= static_cast<unsigned>((exponent[bit / 64] >> (bit % 64)) & 1) << b;
    }
    return digit;
}

} // namespace

constinit const SRPWords SRP_N = kPrime;
constinit const SRPWords SRP_R2 = kR2;

void mont_mul(SRPWords& out, const SRPWords& x, const SRPWords& y)
{
    montgomeryProduct<false>(out, x, y);
}

void srp3072_mod_exp_words(SRPWords& out, const SRPWords& base, std::span<const std::uint64_t> exponent)
{
    // Fixed window of 5 bits, most significant first: 2^5 powers of the base in Montgomery form,
    // then per window five squarings and at most one product.
    constexpr unsigned kWindow = 5;
    std::array<SRPWords, 1u << kWindow> powers;
    mont_mul(powers[0], kOne, kR2);
    mont_mul(powers[1], base, kR2);
    for (std::size_t i = 2; i < powers.size(); ++i)
        mont_mul(powers[i], powers[i - 1], powers[1]);

    const std::size_t bits = 64 * exponent.size();
    SRPWords accumulator = powers[0];
    bool started = false;
    for (std::size_t end = bits + (kWindow - bits % kWindow) % kWindow; end > 0; end -= kWindow) {
        const std::size_t low = end - kWindow;
        if (started) {
            for (unsigned s = 0; s < kWindow; ++s)
                montgomeryProduct<true>(accumulator, accumulator, accumulator);
        }
        const unsigned digit = exponentBits(exponent, low, kWindow);
        if (digit == 0)
            continue;
        if (started) {
            mont_mul(accumulator, accumulator, powers[digit]);
        } else {
            accumulator = powers[digit];
            started = true;
        }
    }
    mont_mul(out, accumulator, kOne);
}

namespace {

// out = 5^exponent mod N, bit by bit from the top: a squaring per bit and, for a set bit, a
// multiplication by the generator, which in Montgomery form is a multiplication by the word 5.
void generatorPower(SRPWords& out, std::span<const std::uint64_t> exponent)
{
    SRPWords accumulator;
    mont_mul(accumulator, kOne, kR2);
    for (std::size_t w = exponent.size(); w-- > 0;) {
        for (int bit = 63; bit >= 0; --bit) {
            montgomeryProduct<true>(accumulator, accumulator, accumulator);
            if ((exponent[w] >> bit) & 1)
                multiplyBySmallInPlace(accumulator, kGenerator[0]);
        }
    }
    mont_mul(out, accumulator, kOne);
}

} // namespace

void srp3072_compute_A(std::span<std::uint8_t, kSRPNumberSize> out, std::span<const std::uint8_t, kSRPPrivateValueSize> a)
{
    std::array<std::uint64_t, 4> exponent;
    loadBigEndian(a, exponent);
    SRPWords result;
    generatorPower(result, exponent);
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
    generatorPower(gx, xWords);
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
