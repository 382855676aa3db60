#pragma once

#include "core/Error.h"

#include <string>
#include <string_view>

namespace tandrel {

inline constexpr std::string_view kRAOPCryptoErrorDomain = "RAOPCrypto";

// Codes of pair-setup and of the encrypted channel. An error item in M2 or M4 gives the item's
// first byte (1 to 255) as code instead.
namespace RAOPCryptoErrorCode {
inline constexpr int invalidM2 = -1;
inline constexpr int missingM4Proof = -2;
inline constexpr int serverProofMismatch = -3;
inline constexpr int writeKeyMissing = -10;
inline constexpr int readKeyMissing = -11;
inline constexpr int frameTooShort = -12;
inline constexpr int messageTooLong = -13;
} // namespace RAOPCryptoErrorCode

inline Error makeRAOPCryptoError(int code, std::string message)
{
    return Error{std::string(kRAOPCryptoErrorDomain), code, std::move(message)};
}

} // namespace tandrel
