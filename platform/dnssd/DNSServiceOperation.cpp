#include "platform/dnssd/DNSServiceOperation.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace tandrel {

bool processResultsUntil(DNSServiceOperation& operation, std::chrono::steady_clock::time_point deadline,
    const std::function<bool()>& done, std::chrono::milliseconds pollSlice)
{
    using namespace std::chrono;
    // Past the deadline what has already arrived is still read, a bounded number of messages: a
    // thread kept off the CPU until then must not lose a reply that came in time.
    constexpr int kLateMessages = 16;
    int late = 0;
    while (!done()) {
        const auto now = steady_clock::now();
        const bool pastDeadline = now >= deadline;
        if (pastDeadline && late++ == kLateMessages)
            break;
        // Round up so that a wait of 0.4 ms does not spin as a zero time-out.
        const auto wait = pastDeadline ? 0ms : std::min(ceil<milliseconds>(deadline - now), pollSlice);
        pollfd descriptor { operation.socketDescriptor(), POLLIN, 0 };
        const int ready = ::poll(&descriptor, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            if (pastDeadline)
                break;
            continue;
        }
        if ((descriptor.revents & POLLIN) == 0)
            break; // hang-up or error without data: nothing more will come
        if (operation.processResult() != kDNSServiceNoError)
            break;
    }
    return done();
}

} // namespace tandrel
