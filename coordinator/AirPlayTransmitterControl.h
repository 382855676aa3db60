/*
 * Declares the adapter that lets code written against TransmitterControl drive the real
 * transmitter. Its one member is a shared pointer, so streaming state lives in the transmitter and
 * outlasts the adapter whenever another owner remains.
 */
#pragma once

#include "coordinator/TransmitterControl.h"

#include <memory>

namespace tandrel {

// Declared only by name, which a shared pointer allows; the source file includes the full type for
// the calls.
class AirPlayTransmitter;

// The transmitter seam over the landed AirPlayTransmitter: every call is forwarded and the
// published values are the transmitter's own. Threads as TransmitterControl.
class AirPlayTransmitterControl final : public TransmitterControl {
public:
    explicit AirPlayTransmitterControl(std::shared_ptr<AirPlayTransmitter> transmitter);

    // For callers that need more than the interface offers; a copy of the pointer shares
    // ownership.
    const std::shared_ptr<AirPlayTransmitter>& transmitter() const { return transmitter_; }

    const Published<bool>& isStreaming() const override;
    const Published<bool>& isConnecting() const override;
    const Published<StreamTopologyState>& topologyState() const override;
    const Published<std::optional<std::string>>& lastError() const override;
    SyncTelemetry telemetry() const override;
    void setOnTopologyStateChanged(TopologyHandler handler) override;

    void startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker, std::optional<AirPlaySpeaker> rightSpeaker,
        float initialLeftVolumeDB, float initialRightVolumeDB, StartCompletion completion) override;
    // An override takes its default arguments from the type it is called through, so none given in
    // the base apply to calls made on this class directly.
    void stopStream(const std::optional<StreamTopologyState>& preserveStandbyState) override;
    void stopStreamSynchronouslyForSleep(std::optional<std::chrono::nanoseconds> limit) override;
    void transmitSplitQuantum(const SplitStereoQuantum& quantum) override;
    void updateHardwareVolumes(float leftDB, float rightDB) override;
    void resyncClockAndRefreshVolumes(float leftDB, float rightDB) override;
    void tryAttachMissingSpeaker(const AirPlaySpeaker& speaker, bool forLeftChannel, float currentVolumeDB) override;

    bool isLeftConnected() const override;
    bool isRightConnected() const override;
    bool hasActiveConnectedSession() const override;
    std::uint64_t anchorChanges() const override;

private:
    // Fixed at construction, so subscriptions made through this object stay with one transmitter.
    const std::shared_ptr<AirPlayTransmitter> transmitter_;
};

} // namespace tandrel
