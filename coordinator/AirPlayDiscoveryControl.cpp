/*
 * Passes discovery calls straight to the service it shares, on the caller's thread and without a
 * lock or a cached copy, so the service's own rules on threads and order apply unchanged. Readers
 * get references to the service's published values and therefore subscribe to the service
 * directly. Only observeChanges adds something: it joins the changes of five values into one
 * notification.
 */
#include "coordinator/AirPlayDiscoveryControl.h"

#include "coordinator/ChangeNotice.h"
#include "discovery/AirPlayDiscoveryService.h"

namespace tandrel {

// The service must not be null, since the methods use it without a check.
AirPlayDiscoveryControl::AirPlayDiscoveryControl(std::shared_ptr<AirPlayDiscoveryService> service)
    : service_(std::move(service))
{
}

const Published<std::vector<AirPlaySpeaker>>& AirPlayDiscoveryControl::speakers() const
{
    // The reference lives as long as the service, which service_ keeps alive at least as long as
    // this object.
    return service_->speakers();
}
const Published<std::optional<std::string>>& AirPlayDiscoveryControl::leftSpeakerID() const
{
    return service_->leftSpeakerID();
}
const Published<std::optional<std::string>>& AirPlayDiscoveryControl::rightSpeakerID() const
{
    return service_->rightSpeakerID();
}

const Published<bool>& AirPlayDiscoveryControl::isBrowsing() const { return service_->isBrowsing(); }

const Published<bool>& AirPlayDiscoveryControl::isRefreshing() const { return service_->isRefreshing(); }

Subscription AirPlayDiscoveryControl::observeChanges(std::function<void()> handler) const
{
    // Each value gets its own subscription with its own copy of the handler. The new value is
    // dropped, so the handler has to read what it needs. Nothing here merges calls: a step that
    // changes both speaker identifiers is reported for each of them. A value added to the
    // interface needs a line here too, or its changes go unnoticed.
    std::vector<Subscription> parts;
    parts.push_back(service_->speakers().subscribe([handler](const auto&) { handler(); }));
    parts.push_back(service_->leftSpeakerID().subscribe([handler](const auto&) { handler(); }));
    parts.push_back(service_->rightSpeakerID().subscribe([handler](const auto&) { handler(); }));
    parts.push_back(service_->isBrowsing().subscribe([handler](const auto&) { handler(); }));
    parts.push_back(service_->isRefreshing().subscribe([handler](const auto&) { handler(); }));
    // The caller has a single object to keep in place of five.
    return combinedSubscription(std::move(parts));
}

void AirPlayDiscoveryControl::setOnSpeakerDiscovered(SpeakerHandler handler)
{
    service_->setOnSpeakerDiscovered(std::move(handler));
}

void AirPlayDiscoveryControl::startDiscovery() { service_->startDiscovery(); }
void AirPlayDiscoveryControl::stopDiscovery() { service_->stopDiscovery(); }
void AirPlayDiscoveryControl::forceRefreshDiscovery() { service_->forceRefreshDiscovery(); }
std::optional<AirPlaySpeaker> AirPlayDiscoveryControl::leftSpeaker() const { return service_->leftSpeaker(); }
std::optional<AirPlaySpeaker> AirPlayDiscoveryControl::rightSpeaker() const { return service_->rightSpeaker(); }
std::optional<AirPlaySpeaker> AirPlayDiscoveryControl::cachedSpeaker(const std::optional<std::string>& id) const
{
    return service_->cachedSpeaker(id);
}
void AirPlayDiscoveryControl::swapLeftRight() { service_->swapLeftRight(); }
void AirPlayDiscoveryControl::assignSpeaker(std::optional<std::string> id, StereoChannelSide side)
{
    // An absent id is handed on as it is; its meaning is left to the service.
    service_->assignSpeaker(std::move(id), side);
}
void AirPlayDiscoveryControl::setLeftSpeakerID(std::optional<std::string> id) { service_->setLeftSpeakerID(std::move(id)); }
void AirPlayDiscoveryControl::setRightSpeakerID(std::optional<std::string> id)
{
    service_->setRightSpeakerID(std::move(id));
}

} // namespace tandrel
