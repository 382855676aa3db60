#pragma once

#include "core/Result.h"
#include "platform/crypto/ByteSpan.h"

#include <array>
#include <initializer_list>

namespace tandrel {

inline constexpr std::size_t kSHA512DigestSize = 64;
using SHA512Digest = std::array<std::uint8_t, kSHA512DigestSize>;

// SHA-512 of the concatenation of `parts`, in order. Any thread.
Result<SHA512Digest> sha512(std::initializer_list<ByteSpan> parts);

} // namespace tandrel
