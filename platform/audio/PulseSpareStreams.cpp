/*
 * Holds idle record streams by capture key until a deadline each, with one mainloop timer serving
 * them all. Keeping a stream sets its deadline and points the timer at the earliest one; when it
 * fires, the streams that are due go and the timer is set again, or freed once nothing is left.
 * Taking a stream empties its slot and leaves the timer as it is, so it may fire with nothing due.
 */
#include "platform/audio/PulseSpareStreams.h"

#include "platform/audio/PulseConnection.h"

namespace tandrel {

PulseSpareStreams::PulseSpareStreams(const PulseConnection& connection, std::chrono::milliseconds life)
    : connection_(connection)
    , life_(pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(life).count()))
{
}

PulseSpareStreams::~PulseSpareStreams()
{
    clear();
}

void PulseSpareStreams::keep(const std::string& key, std::shared_ptr<PulseRecordStream> stream)
{
    if (!stream || stream->hasEnded())
        return;
    // A stream already kept under this key is replaced, and the life counts from now.
    spares_[key] = Spare { std::move(stream), pa_rtclock_now() + life_ };
    arm();
}

std::shared_ptr<PulseRecordStream> PulseSpareStreams::take(const std::string& key)
{
    auto it = spares_.find(key);
    if (it == spares_.end())
        return nullptr;
    auto stream = std::move(it->second.stream);
    spares_.erase(it);
    return stream->hasEnded() ? nullptr : std::move(stream);
}

void PulseSpareStreams::clear()
{
    spares_.clear();
    // The timer carries this object's address, so it must go before the object does.
    if (timer_)
        connection_.api()->time_free(timer_);
    timer_ = nullptr;
}

void PulseSpareStreams::arm()
{
    if (spares_.empty())
        return;
    pa_usec_t first = spares_.begin()->second.until;
    for (const auto& [key, spare] : spares_)
        first = std::min(first, spare.until);
    if (timer_)
        pa_context_rttime_restart(connection_.context(), timer_, first);
    else
        timer_ = pa_context_rttime_new(connection_.context(), first, expired, this);
}

void PulseSpareStreams::expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseSpareStreams*>(userdata);
    const pa_usec_t now = pa_rtclock_now();
    std::erase_if(self->spares_, [&](const auto& entry) { return entry.second.until <= now; });
    if (self->spares_.empty()) {
        self->connection_.api()->time_free(self->timer_);
        self->timer_ = nullptr;
        return;
    }
    self->arm();
}

} // namespace tandrel
