#pragma once

#include "core/Result.h"
#include "platform/crypto/ByteSpan.h"

namespace tandrel {

// HKDF (RFC 5869) over SHA-512: fills all of `output` (at most 255 * 64 bytes) from the input key
// material, salt and info. Any thread.
Status hkdfSHA512(ByteSpan inputKeyMaterial, ByteSpan salt, ByteSpan info, std::span<std::uint8_t> output);

} // namespace tandrel
