#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel {

// Big-number arithmetic of pair-setup in the 3072-bit SRP group (RFC 5054, generator g = 5): the
// public value A = g^a mod N and the shared secret S. Numbers are 48 words of 64 bits, least
// significant word first; byte strings are big-endian. Plain functions over fixed-size arrays on
// the stack: no allocation, no failure path, reentrant (any thread). Multiplication is done in
// Montgomery form (product scanning, 64-bit words with 128-bit products); an exponentiation stays
// in that form throughout, with a fixed window of 5 bits, and a power of the generator multiplies
// by the word 5 instead of a Montgomery product. Not constant-time: it runs once per connection,
// on the connecting thread.

inline constexpr std::size_t kSRPWordCount = 48;
inline constexpr std::size_t kSRPNumberSize = 384; // bytes
inline constexpr std::size_t kSRPPrivateValueSize = 32;
inline constexpr std::size_t kSRPHashSize = 64; // k, x and u are SHA-512 digests

using SRPWords = std::array<std::uint64_t, kSRPWordCount>;

// NOLINTBEGIN(readability-identifier-naming): the module keeps its C-style names.

// The group's prime N; its lowest word has all bits set, which the Montgomery reduction relies on.
extern const SRPWords SRP_N;
// R^2 mod N with R = 2^3072, for conversion into Montgomery form.
extern const SRPWords SRP_R2;

// out = 5^a mod N.
void srp3072_compute_A(std::span<std::uint8_t, kSRPNumberSize> out, std::span<const std::uint8_t, kSRPPrivateValueSize> a);

// out = (B - k * 5^x mod N)^(a + u * x) mod N. B is taken as received (neither reduced nor checked).
void srp3072_compute_S(std::span<std::uint8_t, kSRPNumberSize> out, std::span<const std::uint8_t, kSRPNumberSize> B,
    std::span<const std::uint8_t, kSRPHashSize> k, std::span<const std::uint8_t, kSRPHashSize> x,
    std::span<const std::uint8_t, kSRPPrivateValueSize> a, std::span<const std::uint8_t, kSRPHashSize> u);

// out = base^exponent mod N; the exponent's words are least significant first. out may be base.
void srp3072_mod_exp_words(SRPWords& out, const SRPWords& base, std::span<const std::uint64_t> exponent);

// out = x * y * R^-1 mod N (Montgomery product). out may be x or y. For x, y < N the result is
// fully reduced; for inputs up to 2^3072 it is below 2^3072 and congruent.
void mont_mul(SRPWords& out, const SRPWords& x, const SRPWords& y);

// Writes N as 384 big-endian bytes.
void srp3072_get_N_bytes(std::span<std::uint8_t, kSRPNumberSize> out);

// NOLINTEND(readability-identifier-naming)

} // namespace tandrel
