#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/Published.h"
#include "core/Result.h"
#include "core/SplitStereoQuantum.h"
#include "core/StreamTopologyState.h"
#include "transmitter/SyncTelemetry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tandrel {

// What the coordinator uses of the stereo pair transmitter. The published values and the
// topology handler belong to the main thread; transmitSplitQuantum to the capture's emission
// thread; every other call may come from any thread and returns at once, except the sleep stop,
// which returns once both sides are torn down. The start completion comes on a worker thread.
class TransmitterControl {
public:
    using StartCompletion = std::function<void(Result<StreamTopologyState>)>;
    using TopologyHandler = std::function<void(const StreamTopologyState&)>;

    virtual ~TransmitterControl() = default;

    virtual const Published<bool>& isStreaming() const = 0;
    virtual const Published<bool>& isConnecting() const = 0;
    virtual const Published<StreamTopologyState>& topologyState() const = 0;
    virtual const Published<std::optional<std::string>>& lastError() const = 0;
    // The counters as last written on the main thread. Main thread only.
    virtual SyncTelemetry telemetry() const = 0;
    // Replaces the handler; an empty one removes it.
    virtual void setOnTopologyStateChanged(TopologyHandler handler) = 0;

    virtual void startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker,
        std::optional<AirPlaySpeaker> rightSpeaker, float initialLeftVolumeDB, float initialRightVolumeDB,
        StartCompletion completion) = 0;
    virtual void stopStream(const std::optional<StreamTopologyState>& preserveStandbyState) = 0;
    // Returns once both sides are torn down, or once `limit` has passed (a side still closing
    // then finishes on its own); none waits for them however long they take.
    virtual void stopStreamSynchronouslyForSleep(std::optional<std::chrono::nanoseconds> limit) = 0;
    virtual void transmitSplitQuantum(const SplitStereoQuantum& quantum) = 0;
    virtual void updateHardwareVolumes(float leftDB, float rightDB) = 0;
    virtual void resyncClockAndRefreshVolumes(float leftDB, float rightDB) = 0;
    virtual void tryAttachMissingSpeaker(const AirPlaySpeaker& speaker, bool forLeftChannel, float currentVolumeDB) = 0;

    virtual bool isLeftConnected() const = 0;
    virtual bool isRightConnected() const = 0;
    virtual bool hasActiveConnectedSession() const = 0;
    // Odd while a stall has cut the stream, moved on by each cut and re-anchor of the pair's
    // clock: audio sent between two readings played on one anchor when the first was even and the
    // second the same (AirPlayTransmitter::anchorChanges). Any thread.
    virtual std::uint64_t anchorChanges() const = 0;
};

} // namespace tandrel
