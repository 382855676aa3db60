#include "platform/audio/PulsePollBatcher.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tandrel {

PulsePollBatcher::PulsePollBatcher(std::chrono::milliseconds window, int wakeFD, Poll poll, Now now)
    : window_(window)
    , wakeFD_(wakeFD)
    , poll_(std::move(poll))
    , now_(std::move(now))
{
}

int PulsePollBatcher::poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    if (!batching_.load())
        draining_ = false;
    if (draining_) {
        // libpulse reads one message a poll: the batch goes on without waiting until all of it
        // is read. (PipeWire sends many small ones: events, replies, a monitor's pieces.)
        const int ready = poll_(fds, count, 0);
        if (ready != 0)
            return ready;
        draining_ = false;
        heldUntil_ = now_() + window_;
    }
    const MonotonicTime now = now_();
    int ready = 0;
    if (batching_.load() && now < heldUntil_) {
        // Rounded up: a wait that ends a millisecond early would poll everything and find the
        // pieces that the window was for still on their way.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(heldUntil_ - now);
        int waitMs = int(left.count());
        if (timeoutMs >= 0)
            waitMs = std::min(waitMs, timeoutMs);
        pollfd wake { wakeFD_, POLLIN, 0 };
        const int woken = poll_(&wake, 1, waitMs);
        if (woken < 0)
            return woken;
        if (woken > 0)
            drainWake();
        ready = poll_(fds, count, 0);
        draining_ = ready > 0;
        return ready;
    }
    ready = poll_(fds, count, timeoutMs);
    if (ready > 0)
        heldUntil_ = now_() + window_;
    return ready;
}

void PulsePollBatcher::drainWake() const
{
    std::array<std::uint8_t, 64> bytes {};
    while (::read(wakeFD_, bytes.data(), bytes.size()) > 0) {
    }
}

} // namespace tandrel
