/*
 * Keeps a list of weakly held clients and ticks them in starting order. Each start, stop and tick
 * ends in dropExpired, the one place that updates running_ and calls runningChanged, so a client
 * that merely dies is noticed at the next of those calls.
 */
#include "ui/kit/FrameClock.h"

#include <algorithm>

namespace tandrel {

void FrameClock::start(const std::weak_ptr<FrameClockClient>& client)
{
    const auto strong = client.lock();
    // A second entry for the same client would tick it twice per frame.
    if (!strong || isStarted(strong.get()))
        return;
    clients_.push_back(client);
    dropExpired();
}

void FrameClock::stop(const FrameClockClient* client)
{
    std::erase_if(clients_, [client](const std::weak_ptr<FrameClockClient>& entry) {
        const auto strong = entry.lock();
        return !strong || strong.get() == client;
    });
    dropExpired();
}

bool FrameClock::isStarted(const FrameClockClient* client) const
{
    return std::any_of(clients_.begin(), clients_.end(), [client](const std::weak_ptr<FrameClockClient>& entry) {
        return entry.lock().get() == client;
    });
}

bool FrameClock::isRunning() const
{
    return std::any_of(clients_.begin(), clients_.end(), [](const auto& entry) { return !entry.expired(); });
}

void FrameClock::tickClients(const FrameTime& frame)
{
    // A client may stop itself or others, or start new ones, while it is ticked.
    const auto round = clients_;
    for (const auto& entry : round) {
        // The strong pointer keeps the client alive through its own tick, and isStarted asks the
        // live list, so a client stopped earlier in this round is skipped.
        const auto client = entry.lock();
        if (client && isStarted(client.get()))
            client->frameClockTick(frame);
    }
    dropExpired();
}

void FrameClock::dropExpired()
{
    std::erase_if(clients_, [](const auto& entry) { return entry.expired(); });
    const bool running = !clients_.empty();
    if (running != running_) {
        running_ = running;
        runningChanged(running);
    }
}

} // namespace tandrel
