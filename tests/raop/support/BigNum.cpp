/*
 * Turns OpenSSL's raw-pointer BIGNUM calls into owned values and its failure codes into
 * exceptions, so that test code needs neither manual frees nor a null check after each call.
 */
#include "tests/raop/support/BigNum.h"

#include <new>
#include <stdexcept>

namespace tandrel::test {

namespace {

BigNum checked(BIGNUM* number)
{
    if (number == nullptr)
        throw std::bad_alloc();
    return BigNum(number);
}

} // namespace

BigNum newBigNum()
{
    return checked(BN_new());
}

BigNumContext newBigNumContext()
{
    BN_CTX* context = BN_CTX_new();
    if (context == nullptr)
        throw std::bad_alloc();
    return BigNumContext(context);
}

BigNum bigNumFromBytes(std::span<const std::uint8_t> bigEndian)
{
    return checked(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

BigNum bigNumFromWord(BN_ULONG value)
{
    BigNum number = newBigNum();
    if (BN_set_word(number.get(), value) != 1)
        throw std::bad_alloc();
    return number;
}

// With a width of 4 the value 258 gives 00 00 01 02. A value that needs more bytes makes
// BN_bn2binpad return -1 and is never truncated.
std::vector<std::uint8_t> bigNumToBytes(const BIGNUM* number, std::size_t width)
{
    std::vector<std::uint8_t> bytes(width);
    if (BN_bn2binpad(number, bytes.data(), static_cast<int>(width)) < 0)
        throw std::length_error("big number wider than its byte string");
    return bytes;
}

void requireBigNumSuccess(int result)
{
    if (result != 1)
        throw std::runtime_error("BIGNUM operation failed");
}

BigNum rfc3526Prime3072()
{
    // Null asks OpenSSL to allocate the number, which checked() then owns.
    return checked(BN_get_rfc3526_prime_3072(nullptr));
}

} // namespace tandrel::test
