#pragma once

#include "core/Error.h"

#include <string>
#include <string_view>

namespace tandrel {

inline constexpr std::string_view kRAOPCryptoErrorDomain = "RAOPCrypto";

// Codes of pair-setup and of the encrypted channel. An error item in M2 or M4 gives the item's
// first byte (1 to 255) as code instead.
enum class RAOPCryptoErrorCode : int {
    invalidM2 = -1,
    missingM4Proof = -2,
    serverProofMismatch = -3,
    writeKeyMissing = -10,
    readKeyMissing = -11,
    frameTooShort = -12,
    messageTooLong = -13,
};

inline Error makeRAOPCryptoError(int code, std::string message)
{
    return Error { std::string(kRAOPCryptoErrorDomain), code, std::move(message) };
}

inline Error makeRAOPCryptoError(RAOPCryptoErrorCode code, std::string message)
{
    return makeRAOPCryptoError(static_cast<int>(code), std::move(message));
}

} // namespace tandrel
