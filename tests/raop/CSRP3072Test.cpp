/*
 * Runs the 3072-bit SRP arithmetic on random and boundary values and compares each result with the
 * same formula worked out by OpenSSL. The module keeps numbers as 64-bit words, lowest first,
 * while its byte interfaces and OpenSSL's use the highest byte first, so toBigNum and toWords
 * convert between the two. The fixture holds the modulus N and R = 2^3072, from which it computes
 * the expected powers and Montgomery products. Random inputs differ from run to run.
 */
#include "raop/CSRP3072.h"

#include "tests/raop/support/BigNum.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

// The module against OpenSSL's BIGNUM as an independent oracle.

namespace tandrel {
namespace {

using namespace test;

using Number = std::array<std::uint8_t, kSRPNumberSize>;

// Word 0 is the least significant, so it fills the last eight bytes, and within a word the top
// byte comes first. The loops write each byte of the uninitialised array exactly once.
BigNum toBigNum(const SRPWords& words)
{
    Number bytes;
    for (std::size_t i = 0; i < kSRPWordCount; ++i) {
        for (std::size_t b = 0; b < 8; ++b)
            bytes[8 * (kSRPWordCount - 1 - i) + b] = static_cast<std::uint8_t>(words[i] >> (56 - 8 * b));
    }
    return bigNumFromBytes(bytes);
}

// Inverse of toBigNum: the last byte goes to the low end of word 0, and byte 0 to the top of the
// last word. The words must start at zero because the bytes are ORed in.
SRPWords toWords(const BIGNUM* number)
{
    const auto bytes = bigNumToBytes(number, kSRPNumberSize);
    SRPWords words {};
    for (std::size_t i = 0; i < kSRPNumberSize; ++i)
        words[(kSRPNumberSize - 1 - i) / 8] |= static_cast<std::uint64_t>(bytes[i])
            << (8 * ((kSRPNumberSize - 1 - i) % 8));
    return words;
}

// Throws when the generator fails, so that no test goes on with uninitialised bytes.
template <std::size_t Size> std::array<std::uint8_t, Size> randomBytes()
{
    std::array<std::uint8_t, Size> bytes;
    if (RAND_bytes(bytes.data(), static_cast<int>(Size)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

// Uniform in [0, bound).
BigNum randomBelow(const BIGNUM* bound)
{
    BigNum number = newBigNum();
    requireBigNumSuccess(BN_rand_range(number.get(), bound));
    return number;
}

class CSRP3072Test : public ::testing::Test {
protected:
    BigNumContext context_ = newBigNumContext();
    BigNum n_ = rfc3526Prime3072();
    // 2^3072 needs 3073 bits, one more than SRPWords can hold, so R exists only as a BigNum.
    BigNum r_ = [] {
        BigNum r = bigNumFromWord(1);
        requireBigNumSuccess(BN_lshift(r.get(), r.get(), 3072));
        return r;
    }();

    // base^exponent mod N.
    BigNum modExp(const BIGNUM* base, const BIGNUM* exponent)
    {
        BigNum result = newBigNum();
        requireBigNumSuccess(BN_mod_exp(result.get(), base, exponent, n_.get(), context_.get()));
        return result;
    }

    // x * y * R^-1 mod N.
    BigNum montgomeryProduct(const BIGNUM* x, const BIGNUM* y)
    {
        // The inverse exists because R is a power of two and N is odd. Given a null result,
        // BN_mod_inverse allocates the number, and the BigNum takes ownership of it.
        BigNum inverse(BN_mod_inverse(nullptr, r_.get(), n_.get(), context_.get()));
        BigNum product = newBigNum();
        requireBigNumSuccess(BN_mod_mul(product.get(), x, y, n_.get(), context_.get()));
        requireBigNumSuccess(BN_mod_mul(product.get(), product.get(), inverse.get(), n_.get(), context_.get()));
        return product;
    }
};

TEST_F(CSRP3072Test, ConstantsAreThePublishedPrimeAndRSquared)
{
    EXPECT_EQ(BN_cmp(toBigNum(SRP_N).get(), n_.get()), 0);

    // R^2 mod N is the factor that brings a number into Montgomery form: mont_mul(x, R^2) gives x
    // * R^2 * R^-1 = x * R.
    BigNum r2 = newBigNum();
    requireBigNumSuccess(BN_mod_mul(r2.get(), r_.get(), r_.get(), n_.get(), context_.get()));
    EXPECT_EQ(BN_cmp(toBigNum(SRP_R2).get(), r2.get()), 0);

    Number bytes;
    srp3072_get_N_bytes(bytes);
    EXPECT_EQ(bytes, [&] {
        Number expected;
        std::copy_n(bigNumToBytes(n_.get(), kSRPNumberSize).begin(), kSRPNumberSize, expected.begin());
        return expected;
    }());
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 8, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(bytes.end() - 8, bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(CSRP3072Test, MontgomeryProductMatchesTheOracle)
{
    BigNum nMinusOne(BN_dup(n_.get()));
    requireBigNumSuccess(BN_sub_word(nMinusOne.get(), 1));
    // Besides random pairs, the cases cover the largest reduced operands, N - 1 times itself, and
    // a zero operand.
    std::vector<std::pair<BigNum, BigNum>> cases;
    cases.emplace_back(BigNum(BN_dup(nMinusOne.get())), BigNum(BN_dup(nMinusOne.get())));
    cases.emplace_back(bigNumFromWord(0), randomBelow(n_.get()));
    for (int i = 0; i < 20; ++i)
        cases.emplace_back(randomBelow(n_.get()), randomBelow(n_.get()));
    for (const auto& [x, y] : cases) {
        SRPWords out;
        mont_mul(out, toWords(x.get()), toWords(y.get()));
        EXPECT_EQ(BN_cmp(toBigNum(out).get(), montgomeryProduct(x.get(), y.get()).get()), 0);
    }
}

TEST_F(CSRP3072Test, MontgomeryRoundTripReturnsTheNumber)
{
    BigNum nMinusOne(BN_dup(n_.get()));
    requireBigNumSuccess(BN_sub_word(nMinusOne.get(), 1));
    // 0, 1 and N - 1 are the ends of the valid range. A number of N or more would come back
    // reduced and not equal to itself, so every entry must be below N.
    std::vector<SRPWords> numbers = { SRPWords {}, SRPWords { 1 }, toWords(nMinusOne.get()) };
    for (int i = 0; i < 10; ++i)
        numbers.push_back(toWords(randomBelow(n_.get()).get()));
    for (const SRPWords& x : numbers) {
        SRPWords montgomery;
        SRPWords back;
        // The first product gives x * R mod N, and the second, by plain 1, takes the factor R out
        // again.
        mont_mul(montgomery, x, SRP_R2);
        mont_mul(back, montgomery, SRPWords { 1 });
        EXPECT_EQ(back, x);
    }
}

// N times anything non-zero reduces to a candidate exactly equal to N, which must still be
// subtracted: the result is 0, not N.
TEST_F(CSRP3072Test, MontgomeryProductReducesACandidateEqualToN)
{
    // N is congruent to 0, so only 0 or N can come out before the last subtraction, whatever y is.
    for (const SRPWords& y : { SRPWords { 1 }, SRP_R2, toWords(randomBelow(n_.get()).get()) }) {
        SRPWords out;
        mont_mul(out, SRP_N, y);
        EXPECT_EQ(out, SRPWords {});
    }
}

TEST_F(CSRP3072Test, ModularExponentiationMatchesTheOracle)
{
    // Counts are in 64-bit words, so the exponents run from none to 1088 bits. With no words the
    // exponent is 0 and the expected result is 1.
    for (std::size_t count : { 0u, 1u, 2u, 4u, 8u, 13u, 17u }) {
        SCOPED_TRACE(count);
        const BigNum base = randomBelow(n_.get());
        std::vector<std::uint64_t> exponent(count);
        std::vector<std::uint8_t> exponentBytes(8 * count);
        RAND_bytes(exponentBytes.data(), static_cast<int>(exponentBytes.size()));
        // The random bytes are read with the highest first, as the oracle reads them. With two
        // words, byte 0 lands in the top of word 1 and byte 15 in the bottom of word 0.
        for (std::size_t i = 0; i < exponentBytes.size(); ++i)
            exponent[(exponentBytes.size() - 1 - i) / 8] |= static_cast<std::uint64_t>(exponentBytes[i])
                << (8 * ((exponentBytes.size() - 1 - i) % 8));
        SRPWords out;
        srp3072_mod_exp_words(out, toWords(base.get()), exponent);
        EXPECT_EQ(BN_cmp(toBigNum(out).get(), modExp(base.get(), bigNumFromBytes(exponentBytes).get()).get()), 0);
    }
}

TEST_F(CSRP3072Test, ComputeAOfSmallExponents)
{
    struct Case {
        std::uint8_t a;
        std::uint8_t lastByte;
    };
    // The base is 5, so exponents 1 and 2 give 5 and 25, far below N and therefore not reduced.
    for (auto [a, lastByte] : { Case { 1, 5 }, Case { 2, 25 } }) {
        std::array<std::uint8_t, kSRPPrivateValueSize> exponent {};
        exponent.back() = a;
        Number out;
        // The filler makes any leading byte that is left unwritten fail the zero check below.
        out.fill(0xEE);
        srp3072_compute_A(out, exponent);
        EXPECT_EQ(out.back(), lastByte);
        EXPECT_TRUE(std::all_of(out.begin(), out.end() - 1, [](std::uint8_t b) { return b == 0; }));
    }
}

TEST_F(CSRP3072Test, ComputeAMatchesTheOracle)
{
    const BigNum g = bigNumFromWord(5);
    for (int i = 0; i < 5; ++i) {
        const auto a = randomBytes<kSRPPrivateValueSize>();
        Number out;
        srp3072_compute_A(out, a);
        const auto expected = bigNumToBytes(modExp(g.get(), bigNumFromBytes(a).get()).get(), kSRPNumberSize);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin(), expected.end()));
    }
}

// S = (B - k * g^x mod N)^(a + u * x) mod N, for every kind of B a receiver may send.
TEST_F(CSRP3072Test, ComputeSMatchesTheOracle)
{
    // The kinds steer the subtraction B - k * g^x. With belowKgx the difference is negative and
    // must wrap round by N, with equalToKgx the base becomes 0, and with atLeastN the received B
    // is itself not reduced.
    enum class BKind { belowN, belowKgx, equalToKgx, atLeastN };
    const BigNum g = bigNumFromWord(5);
    for (auto kind : { BKind::belowN, BKind::belowKgx, BKind::equalToKgx, BKind::atLeastN }) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", case " << i);
            const auto k = randomBytes<kSRPHashSize>();
            const auto x = randomBytes<kSRPHashSize>();
            const auto a = randomBytes<kSRPPrivateValueSize>();
            const auto u = randomBytes<kSRPHashSize>();

            const BigNum kNumber = bigNumFromBytes(k);
            const BigNum xNumber = bigNumFromBytes(x);
            BigNum kgx = modExp(g.get(), xNumber.get());
            requireBigNumSuccess(BN_mod_mul(kgx.get(), kNumber.get(), kgx.get(), n_.get(), context_.get()));

            BigNum B;
            switch (kind) {
            case BKind::belowN:
                B = randomBelow(n_.get());
                break;
            case BKind::belowKgx:
                B = randomBelow(kgx.get());
                break;
            case BKind::equalToKgx:
                B.reset(BN_dup(kgx.get()));
                break;
            case BKind::atLeastN: {
                // A draw from [0, R - N) plus N lies in [N, R), so B is at least N and still fits
                // into kSRPNumberSize bytes.
                BigNum span = newBigNum();
                requireBigNumSuccess(BN_sub(span.get(), r_.get(), n_.get()));
                B = randomBelow(span.get());
                requireBigNumSuccess(BN_add(B.get(), B.get(), n_.get()));
                break;
            }
            }
            const auto bBytes = bigNumToBytes(B.get(), kSRPNumberSize);

            BigNum base = newBigNum();
            // BN_mod_sub returns a remainder that is not negative, which covers both a B below k *
            // g^x and a B of N or more.
            requireBigNumSuccess(BN_mod_sub(base.get(), B.get(), kgx.get(), n_.get(), context_.get()));
            // The exponent a + u * x stays a full integer. Reducing it modulo N would change the
            // result, because exponents do not repeat with period N.
            BigNum exponent = newBigNum();
            requireBigNumSuccess(BN_mul(exponent.get(), bigNumFromBytes(u).get(), xNumber.get(), context_.get()));
            requireBigNumSuccess(BN_add(exponent.get(), exponent.get(), bigNumFromBytes(a).get()));
            const auto expected = bigNumToBytes(modExp(base.get(), exponent.get()).get(), kSRPNumberSize);

            Number out;
            // The parameter takes a span of fixed size, so the byte buffer, whose length is known
            // only at run time, has to be wrapped explicitly.
            srp3072_compute_S(
                out, std::span<const std::uint8_t, kSRPNumberSize>(bBytes.data(), kSRPNumberSize), k, x, a, u);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin(), expected.end()));
        }
    }
}

} // namespace
} // namespace tandrel
