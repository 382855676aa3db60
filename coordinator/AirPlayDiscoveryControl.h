/*
 * Declares the adapter that lets code written against DiscoveryControl work with the real
 * discovery service. It holds no state except a shared pointer to that service, so two adapters
 * over one service show the same speakers and assignments.
 */
#pragma once

#include "coordinator/DiscoveryControl.h"

#include <memory>

namespace tandrel {

// A forward declaration is enough for a shared pointer and keeps the service's header out of the
// files that include this one.
class AirPlayDiscoveryService;

// The discovery seam over the landed AirPlayDiscoveryService: every call is forwarded and the
// published values are the service's own. Threads as DiscoveryControl.
class AirPlayDiscoveryControl final : public DiscoveryControl {
public:
    explicit AirPlayDiscoveryControl(std::shared_ptr<AirPlayDiscoveryService> service);

    // Gives access to the service behind the interface; copy the pointer to keep the service
    // beyond this object's life.
    const std::shared_ptr<AirPlayDiscoveryService>& service() const { return service_; }

    const Published<std::vector<AirPlaySpeaker>>& speakers() const override;
    const Published<std::optional<std::string>>& leftSpeakerID() const override;
    const Published<std::optional<std::string>>& rightSpeakerID() const override;
    const Published<bool>& isBrowsing() const override;
    const Published<bool>& isRefreshing() const override;
    Subscription observeChanges(std::function<void()> handler) const override;

    void setOnSpeakerDiscovered(SpeakerHandler handler) override;

    void startDiscovery() override;
    void stopDiscovery() override;
    void forceRefreshDiscovery() override;

    std::optional<AirPlaySpeaker> leftSpeaker() const override;
    std::optional<AirPlaySpeaker> rightSpeaker() const override;
    std::optional<AirPlaySpeaker> cachedSpeaker(const std::optional<std::string>& id) const override;
    void swapLeftRight() override;
    void assignSpeaker(std::optional<std::string> id, StereoChannelSide side) override;
    void setLeftSpeakerID(std::optional<std::string> id) override;
    void setRightSpeakerID(std::optional<std::string> id) override;

private:
    // Const, so references handed out earlier never belong to a replaced service.
    const std::shared_ptr<AirPlayDiscoveryService> service_;
};

} // namespace tandrel
