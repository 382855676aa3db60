#include "platform/crypto/SecureRandom.h"

#include "platform/crypto/CryptoError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace tandrel {

// The kernel's generator rather than OpenSSL's: OpenSSL keeps a generator per thread, freed only
// by the thread's exit handlers, and our serial queues' threads may still be finishing when the
// process ends.
Status fillSecureRandomBytes(std::span<std::uint8_t> output)
{
    std::size_t filled = 0;
    while (filled < output.size()) {
        const ssize_t got = getrandom(output.data() + filled, output.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return makeCryptoError(CryptoErrorCode::backendFailure,
                                   "Random generation failed: " + std::string(std::strerror(errno)) + ".");
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

} // namespace tandrel
