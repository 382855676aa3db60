#include "platform/crypto/SecureRandom.h"

#include "platform/crypto/CryptoError.h"

#include <climits>
#include <openssl/rand.h>

namespace tandrel {

Status fillSecureRandomBytes(std::span<std::uint8_t> output)
{
    if (output.size() > static_cast<std::size_t>(INT_MAX))
        return makeCryptoError(CryptoErrorCode::invalidArgument, "Too many random bytes requested at once.");
    if (RAND_bytes(output.data(), static_cast<int>(output.size())) != 1)
        return makeBackendError("Random generation");
    return {};
}

} // namespace tandrel
