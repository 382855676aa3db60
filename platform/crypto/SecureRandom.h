#pragma once

#include "core/Result.h"

#include <cstdint>
#include <span>

namespace tandrel {

// Fills `output` from the system's cryptographically secure random source. Any thread.
Status fillSecureRandomBytes(std::span<std::uint8_t> output);

} // namespace tandrel
