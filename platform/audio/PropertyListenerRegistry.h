#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tandrel {

// The property listeners of one audio backend: which listener hears which property of which
// object, and on which queue. A change is collected into `Notices` while the backend holds its
// state lock and posted to the listeners' queues after the lock is released, so no listener runs
// under it and the notices of one change keep their order.
//
// Threads: none of its own; the owning backend calls every member under its state lock, except
// Notices::post(), which it calls after releasing it.
class PropertyListenerRegistry {
public:
    // Listener calls gathered under the backend's lock.
    class Notices {
    public:
        // Hands each gathered call to its queue. Without the backend's lock.
        void post();

    private:
        friend class PropertyListenerRegistry;
        std::vector<std::pair<std::shared_ptr<DispatchQueue>, Task>> calls_;
    };

    // The caller has checked that `object` exists. Fails without a queue or a listener.
    Result<PropertyListenerToken> add(AudioObjectID object, const PropertyAddress& address,
        std::shared_ptr<DispatchQueue> queue, PropertyListener listener);
    // kAudioStatusIllegalOperation when the token is not (or no longer) registered.
    AudioStatus remove(const PropertyListenerToken& token);
    // Gathers a call of every listener on this property of this object.
    void collect(Notices& notices, AudioObjectID object, const PropertyAddress& address) const;
    std::size_t size() const { return records_.size(); }

private:
    struct Record {
        PropertyListenerToken token;
        std::shared_ptr<DispatchQueue> queue;
        std::shared_ptr<const PropertyListener> listener;
    };

    std::vector<Record> records_;
    std::uint64_t nextID_ = 1;
};

} // namespace tandrel
