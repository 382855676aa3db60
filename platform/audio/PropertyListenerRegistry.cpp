/*
 * Keeps listeners in the order they were added and turns a change into queued calls in two steps:
 * collect() gathers the matching ones, post() dispatches them. A gathered call shares ownership of
 * its queue and listener, so a listener removed after collect() can still be called for that
 * change.
 */
#include "platform/audio/PropertyListenerRegistry.h"

#include "platform/audio/AudioHardwareSupport.h"

#include <algorithm>

namespace tandrel {

void PropertyListenerRegistry::Notices::post()
{
    for (auto& [queue, task] : calls_)
        queue->async(std::move(task));
    // The tasks were moved from, so a second post() must find none.
    calls_.clear();
}

Result<PropertyListenerToken> PropertyListenerRegistry::add(AudioObjectID object, const PropertyAddress& address,
    std::shared_ptr<DispatchQueue> queue, PropertyListener listener)
{
    if (!queue || !listener)
        return statusError(kAudioStatusIllegalOperation, "listener on " + fourCCText(address.selector));
    // A fresh id per call lets the same listener be added twice and each registration be removed
    // by itself.
    const PropertyListenerToken token { nextID_++, object, address };
    records_.push_back(
        Record { token, std::move(queue), std::make_shared<const PropertyListener>(std::move(listener)) });
    return token;
}

AudioStatus PropertyListenerRegistry::remove(const PropertyListenerToken& token)
{
    auto it = std::find_if(
        records_.begin(), records_.end(), [&](const Record& record) { return record.token == token; });
    if (it == records_.end())
        return kAudioStatusIllegalOperation;
    records_.erase(it);
    return kAudioStatusOK;
}

void PropertyListenerRegistry::collect(Notices& notices, AudioObjectID object, const PropertyAddress& address) const
{
    for (const auto& record : records_) {
        if (record.token.object != object || record.token.address != address)
            continue;
        notices.calls_.emplace_back(record.queue, [listener = record.listener, address] {
            const PropertyAddress changed[] = { address };
            (*listener)(changed);
        });
    }
}

} // namespace tandrel
