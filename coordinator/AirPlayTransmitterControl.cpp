/*
 * Passes streaming calls straight to the shared transmitter, on the caller's thread and without
 * queueing, locking or caching. Commands, audio quanta and state queries thus reach it in the
 * order in which a thread makes them. Results come back by three ways: published values, the
 * topology handler, and the completion given with a start. Any waiting or failure is the
 * transmitter's own, and nothing is caught or retried here.
 */
#include "coordinator/AirPlayTransmitterControl.h"

#include "transmitter/AirPlayTransmitter.h"

namespace tandrel {

// The transmitter must not be null, since the methods use it without a check.
AirPlayTransmitterControl::AirPlayTransmitterControl(std::shared_ptr<AirPlayTransmitter> transmitter)
    : transmitter_(std::move(transmitter))
{
}

const Published<bool>& AirPlayTransmitterControl::isStreaming() const { return transmitter_->isStreaming(); }
const Published<bool>& AirPlayTransmitterControl::isConnecting() const { return transmitter_->isConnecting(); }
const Published<StreamTopologyState>& AirPlayTransmitterControl::topologyState() const
{
    return transmitter_->topologyState();
}
SyncTelemetry AirPlayTransmitterControl::telemetry() const { return transmitter_->telemetry(); }
const Published<std::optional<std::string>>& AirPlayTransmitterControl::lastError() const
{
    return transmitter_->lastError();
}

void AirPlayTransmitterControl::setOnTopologyStateChanged(TopologyHandler handler)
{
    transmitter_->setOnTopologyStateChanged(std::move(handler));
}

void AirPlayTransmitterControl::startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker,
    std::optional<AirPlaySpeaker> rightSpeaker, float initialLeftVolumeDB, float initialRightVolumeDB,
    StartCompletion completion)
{
    // Either speaker may be absent and is passed on that way. The two volumes are plain floats of
    // the same type, so the compiler would not notice left and right being swapped; keep the
    // order.
    transmitter_->startSynchronizedStream(std::move(leftSpeaker), std::move(rightSpeaker), initialLeftVolumeDB,
        initialRightVolumeDB, std::move(completion));
}

void AirPlayTransmitterControl::stopStream(const std::optional<StreamTopologyState>& preserveStandbyState)
{
    // The state is passed by reference and is not stored here, so a temporary will do.
    transmitter_->stopStream(preserveStandbyState);
}

void AirPlayTransmitterControl::stopStreamSynchronouslyForSleep(std::optional<std::chrono::nanoseconds> limit)
{
    // The call returns when the transmitter's does; the limit, or its absence, is passed on
    // without a default being filled in.
    transmitter_->stopStreamSynchronouslyForSleep(limit);
}

void AirPlayTransmitterControl::transmitSplitQuantum(const SplitStereoQuantum& quantum)
{
    // Forwarded by reference, so this layer adds no copy or allocation for each quantum.
    transmitter_->transmitSplitQuantum(quantum);
}

void AirPlayTransmitterControl::updateHardwareVolumes(float leftDB, float rightDB)
{
    transmitter_->updateHardwareVolumes(leftDB, rightDB);
}

void AirPlayTransmitterControl::resyncClockAndRefreshVolumes(float leftDB, float rightDB)
{
    transmitter_->resyncClockAndRefreshVolumes(leftDB, rightDB);
}

void AirPlayTransmitterControl::tryAttachMissingSpeaker(
    const AirPlaySpeaker& speaker, bool forLeftChannel, float currentVolumeDB)
{
    transmitter_->tryAttachMissingSpeaker(speaker, forLeftChannel, currentVolumeDB);
}

// These queries ask the transmitter afresh at each call. Two in a row may see different states, so
// left and right read one after the other are not one snapshot.
bool AirPlayTransmitterControl::isLeftConnected() const { return transmitter_->isLeftConnected(); }
bool AirPlayTransmitterControl::isRightConnected() const { return transmitter_->isRightConnected(); }
bool AirPlayTransmitterControl::hasActiveConnectedSession() const { return transmitter_->hasActiveConnectedSession(); }
std::uint64_t AirPlayTransmitterControl::anchorChanges() const { return transmitter_->anchorChanges(); }

} // namespace tandrel
