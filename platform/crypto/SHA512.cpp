/*
 * Hashes several byte spans as one message by feeding them in turn to a single libcrypto digest
 * context.
 */
#include "platform/crypto/SHA512.h"

#include "platform/crypto/CryptoError.h"

#include <memory>
#include <openssl/evp.h>

namespace tandrel {

Result<SHA512Digest> sha512(std::initializer_list<ByteSpan> parts)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex2(context.get(), EVP_sha512(), nullptr) != 1)
        return makeBackendError("SHA-512 initialisation");
    for (ByteSpan part : parts) {
        // Empty parts may carry a null pointer and don't change the digest. Boundaries between
        // parts leave no trace either: "ab", "c" hashes like "a", "bc".
        if (!part.empty() && EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1)
            return makeBackendError("SHA-512 update");
    }
    SHA512Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return makeBackendError("SHA-512 finalisation");
    return digest;
}

} // namespace tandrel
