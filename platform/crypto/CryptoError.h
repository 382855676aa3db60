#pragma once

#include "core/Error.h"

#include <string>
#include <string_view>

namespace tandrel {

inline constexpr std::string_view kCryptoErrorDomain = "Crypto";

enum class CryptoErrorCode : int {
    authenticationFailure = -1, // a tag that does not verify
    invalidArgument = -2,       // sizes the primitive cannot take
    backendFailure = -3,        // libcrypto refused the operation
};

Error makeCryptoError(CryptoErrorCode code, std::string message);

// A backendFailure naming the operation, with libcrypto's own reason; clears libcrypto's error queue.
Error makeBackendError(std::string_view operation);

} // namespace tandrel
