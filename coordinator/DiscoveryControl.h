#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/Published.h"
#include "core/StreamTopologyState.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// What the coordinator uses of speaker discovery. Main thread only, except start, stop and the
// rescan, which may come from any thread. The handler is called on the main thread.
class DiscoveryControl {
public:
    using SpeakerHandler = std::function<void(const AirPlaySpeaker&)>;

    virtual ~DiscoveryControl() = default;

    virtual const Published<std::vector<AirPlaySpeaker>>& speakers() const = 0;
    virtual const Published<std::optional<std::string>>& leftSpeakerID() const = 0;
    virtual const Published<std::optional<std::string>>& rightSpeakerID() const = 0;
    // Whether a browse is running, and whether a rescan asked for lately is still under way.
    virtual const Published<bool>& isBrowsing() const = 0;
    virtual const Published<bool>& isRefreshing() const = 0;
    // Called after any published value of the service changed.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> handler) const = 0;

    // Replaces the handler; an empty one removes it.
    virtual void setOnSpeakerDiscovered(SpeakerHandler handler) = 0;

    virtual void startDiscovery() = 0;
    virtual void stopDiscovery() = 0;
    virtual void forceRefreshDiscovery() = 0;

    virtual std::optional<AirPlaySpeaker> leftSpeaker() const = 0;
    virtual std::optional<AirPlaySpeaker> rightSpeaker() const = 0;
    virtual std::optional<AirPlaySpeaker> cachedSpeaker(const std::optional<std::string>& id) const = 0;
    virtual void swapLeftRight() = 0;
    // Puts a speaker on one side; one that sits on the other side swaps over.
    virtual void assignSpeaker(std::optional<std::string> id, StereoChannelSide side) = 0;
    // Each write is persisted, also an unchanged value.
    virtual void setLeftSpeakerID(std::optional<std::string> id) = 0;
    virtual void setRightSpeakerID(std::optional<std::string> id) = 0;
};

} // namespace tandrel
