/*
 * Builds crypto errors from a given code and message, or from libcrypto's error queue for the
 * calling thread.
 */
#include "platform/crypto/CryptoError.h"

#include <openssl/err.h>

namespace tandrel {

Error makeCryptoError(CryptoErrorCode code, std::string message)
{
    return Error{std::string(kCryptoErrorDomain), static_cast<int>(code), std::move(message)};
}

Error makeBackendError(std::string_view operation)
{
    std::string message = std::string(operation) + " failed";
    // Takes the newest queued error; with an empty queue the message names just the operation.
    if (unsigned long code = ERR_peek_last_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    ERR_clear_error();
    return makeCryptoError(CryptoErrorCode::backendFailure, message + ".");
}

} // namespace tandrel
