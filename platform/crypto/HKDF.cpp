#include "platform/crypto/HKDF.h"

#include "platform/crypto/CryptoError.h"

#include <memory>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace tandrel {

namespace {

OSSL_PARAM octetParam(const char* name, ByteSpan bytes)
{
    // libcrypto refuses a null pointer even for an empty value (an empty salt or info is valid).
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* data = bytes.empty() ? &kEmpty : bytes.data();
    // libcrypto only reads the parameter; its interface is not const-correct.
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(data), bytes.size());
}

} // namespace

Status hkdfSHA512(ByteSpan inputKeyMaterial, ByteSpan salt, ByteSpan info, std::span<std::uint8_t> output)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf)
        return makeBackendError("HKDF lookup");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!context)
        return makeBackendError("HKDF context creation");

    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octetParam(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
        octetParam(OSSL_KDF_PARAM_SALT, salt),
        octetParam(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params) != 1)
        return makeBackendError("HKDF-SHA-512 derivation");
    return {};
}

} // namespace tandrel
