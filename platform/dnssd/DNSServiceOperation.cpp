#include "platform/dnssd/DNSServiceOperation.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace tandrel {

bool processResultsUntil(DNSServiceOperation& operation, std::chrono::steady_clock::time_point deadline,
    const std::function<bool()>& done, std::chrono::milliseconds pollSlice)
{
    using namespace std::chrono;
    while (!done()) {
        const auto now = steady_clock::now();
        if (now >= deadline)
            break;
        // Round up so that a wait of 0.4 ms does not spin as a zero time-out.
        const auto remaining = ceil<milliseconds>(deadline - now);
        pollfd descriptor { operation.socketDescriptor(), POLLIN, 0 };
        const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min(remaining, pollSlice).count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue;
        if ((descriptor.revents & POLLIN) == 0)
            break; // hang-up or error without data: nothing more will come
        if (operation.processResult() != kDNSServiceNoError)
            break;
    }
    return done();
}

} // namespace tandrel
