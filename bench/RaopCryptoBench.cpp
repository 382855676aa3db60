// The SRP module's shared-secret computation next to OpenSSL's BN_mod_exp on the same numbers.
// The module's benchmark also times OpenSSL between its own iterations and reports the ratio of
// the two as the counter "ratio_to_BN_mod_exp" (target: under 2), in every output format.

#include "bench/support/BenchmarkFailure.h"
#include "raop/CSRP3072.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace {

using namespace tandrel;

// Two benchmarks compute the same SRP secret from one random set of inputs, which is drawn on
// first use and then kept for the whole run. Both paths return S as a big-endian array of fixed
// width, so the results can be compared byte for byte before any timing starts.
constexpr const char* kModuleName = "SRP3072ComputeS";
constexpr const char* kOpenSSLName = "OpenSSLModExpS";

struct BigNumDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BigNum = std::unique_ptr<BIGNUM, BigNumDeleter>;

template <std::size_t Size>
std::array<std::uint8_t, Size> randomBytes()
{
    std::array<std::uint8_t, Size> bytes;
    // The array starts uninitialised, so anything but a return of 1 must throw before its contents
    // are used.
    if (RAND_bytes(bytes.data(), static_cast<int>(Size)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

template <std::size_t Size>
BigNum toBigNum(const std::array<std::uint8_t, Size>& bytes)
{
    // The null last argument makes OpenSSL allocate the number, which the returned BigNum then
    // owns.
    return BigNum(BN_bin2bn(bytes.data(), static_cast<int>(Size), nullptr));
}

// One set of inputs shared by both benchmarks; B below N (its top byte is under N's 0xFF).
struct Inputs {
    std::array<std::uint8_t, kSRPNumberSize> B = [] {
        auto bytes = randomBytes<kSRPNumberSize>();
        // The first byte is the most significant, so clearing its top bit caps B: a drawn 0xE3
        // becomes 0x63.
        bytes[0] &= 0x7F;
        return bytes;
    }();
    std::array<std::uint8_t, kSRPHashSize> k = randomBytes<kSRPHashSize>();
    std::array<std::uint8_t, kSRPHashSize> x = randomBytes<kSRPHashSize>();
    std::array<std::uint8_t, kSRPPrivateValueSize> a = randomBytes<kSRPPrivateValueSize>();
    std::array<std::uint8_t, kSRPHashSize> u = randomBytes<kSRPHashSize>();
};

const Inputs& inputs()
{
    static const Inputs shared;
    return shared;
}

std::array<std::uint8_t, kSRPNumberSize> moduleS()
{
    const Inputs& in = inputs();
    std::array<std::uint8_t, kSRPNumberSize> S;
    srp3072_compute_S(S, in.B, in.k, in.x, in.a, in.u);
    return S;
}

// (B - k * g^x mod N)^(a + u * x) mod N with BIGNUM: the same two exponentiations.
std::array<std::uint8_t, kSRPNumberSize> openSSLS(BN_CTX* context)
{
    const Inputs& in = inputs();
    std::array<std::uint8_t, kSRPNumberSize> nBytes;
    srp3072_get_N_bytes(nBytes);
    BigNum N = toBigNum(nBytes);
    BigNum g(BN_new());
    // This has to be the module's own generator, or the two values of S differ.
    BN_set_word(g.get(), 5);
    BigNum x = toBigNum(in.x);
    BigNum kgx(BN_new());
    BN_mod_exp(kgx.get(), g.get(), x.get(), N.get(), context);
    BN_mod_mul(kgx.get(), toBigNum(in.k).get(), kgx.get(), N.get(), context);
    BigNum base(BN_new());
    // The modular subtraction stays non-negative when B is the smaller: with N = 23, B = 4 and kgx
    // = 9 it gives 18.
    BN_mod_sub(base.get(), toBigNum(in.B).get(), kgx.get(), N.get(), context);
    BigNum exponent(BN_new());
    // The exponent is left unreduced: taking it modulo N would change S, as exponents do not
    // repeat with period N.
    BN_mul(exponent.get(), toBigNum(in.u).get(), x.get(), context);
    BN_add(exponent.get(), exponent.get(), toBigNum(in.a).get());
    BigNum S(BN_new());
    BN_mod_exp(S.get(), base.get(), exponent.get(), N.get(), context);
    std::array<std::uint8_t, kSRPNumberSize> bytes;
    // Padding keeps leading zero bytes, so a small S still fills the array and compares equal.
    BN_bn2binpad(S.get(), bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

void benchmarkModuleComputeS(benchmark::State& state)
{
    BN_CTX* context = BN_CTX_new();
    // Running this before the loop also draws the shared inputs outside the measured time.
    if (openSSLS(context) != moduleS())
        tandrel::bench::failBenchmark(state, "the module and OpenSSL disagree on S");
    using Clock = std::chrono::steady_clock;
    Clock::duration module {};
    Clock::duration openSSL {};
    for (auto _ : state) {
        const auto start = Clock::now();
        auto S = moduleS();
        module += Clock::now() - start;
        benchmark::DoNotOptimize(S);
        // The reported time leaves out the OpenSSL run, which has its own clock readings for the
        // ratio.
        state.PauseTiming();
        const auto openSSLStart = Clock::now();
        S = openSSLS(context);
        openSSL += Clock::now() - openSSLStart;
        benchmark::DoNotOptimize(S);
        state.ResumeTiming();
    }
    // The ratio divides the summed times: 30 ms over 20 ms gives 1.5.
    if (openSSL.count() > 0)
        state.counters["ratio_to_BN_mod_exp"] = double(module.count()) / double(openSSL.count());
    BN_CTX_free(context);
}
BENCHMARK(benchmarkModuleComputeS)->Name(kModuleName)->Unit(benchmark::kMillisecond);

void benchmarkOpenSSLModExpS(benchmark::State& state)
{
    // One context serves all iterations, so its scratch numbers are reused.
    BN_CTX* context = BN_CTX_new();
    for (auto _ : state) {
        auto S = openSSLS(context);
        benchmark::DoNotOptimize(S);
    }
    BN_CTX_free(context);
}
BENCHMARK(benchmarkOpenSSLModExpS)->Name(kOpenSSLName)->Unit(benchmark::kMillisecond);

} // namespace
