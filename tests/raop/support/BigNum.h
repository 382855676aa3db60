#pragma once

#include <cstdint>
#include <memory>
#include <openssl/bn.h>
#include <span>
#include <vector>

namespace tandrel::test {

// Owned OpenSSL big numbers for the test oracles. Allocation failures throw std::bad_alloc.
struct BigNumDeleter {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using BigNum = std::unique_ptr<BIGNUM, BigNumDeleter>;

struct BigNumContextDeleter {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using BigNumContext = std::unique_ptr<BN_CTX, BigNumContextDeleter>;

BigNum newBigNum();
BigNumContext newBigNumContext();
BigNum bigNumFromBytes(std::span<const std::uint8_t> bigEndian);
BigNum bigNumFromWord(BN_ULONG value);
// Big-endian, left-padded with zeros to `width` bytes (the value must fit).
std::vector<std::uint8_t> bigNumToBytes(const BIGNUM* number, std::size_t width);
// Throws when a BIGNUM operation reports failure (it returns 1 on success).
void requireBigNumSuccess(int result);
// The 3072-bit prime of RFC 3526 group 15, as published by OpenSSL.
BigNum rfc3526Prime3072();

} // namespace tandrel::test
