#pragma once

#include "coordinator/TransmitterControl.h"
#include "platform/dispatch/MainQueue.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel::testing {

// A transmitter whose starts complete as the test scripts them (stereo, mono, an error; at once,
// after a delay of main-queue time, or held until the test releases them). It publishes what the
// real one would and records every call, each volume send with the main queue's time.
// Main thread only, except transmitSplitQuantum (emission thread; counts quanta and hands them
// to onQuantum).
class FakeTransmitter final : public TransmitterControl {
public:
    struct Script {
        Result<StreamTopologyState> outcome = StreamTopologyState::stereo("Left", "Right");
        std::optional<std::chrono::milliseconds> delay; // none: completes at the next main-queue turn
        bool held = false; // waits for releaseHeldStart()
    };
    struct VolumeSend {
        DispatchTime at;
        float leftDB;
        float rightDB;
        bool withResync;
    };

    std::vector<std::string> calls;
    std::vector<VolumeSend> volumeSends;
    std::vector<AirPlaySpeaker> attached; // as tryAttachMissingSpeaker got them
    std::atomic<int> quantaSent {0};
    std::atomic<std::uint64_t> anchorChangesValue {0}; // as a stall or a re-anchor would move it
    bool leftConnected = false;
    bool rightConnected = false;
    SyncTelemetry telemetryValue;
    // What the speakers would play, as the emission thread hands it over; set before streaming.
    std::function<void(const SplitStereoQuantum&)> onQuantum;

    // The next starts use these, oldest first; with none left a start comes up in stereo.
    void scriptStart(Script script) { scripts_.push_back(std::move(script)); }
    void releaseHeldStart()
    {
        auto held = std::move(held_);
        held_ = nullptr;
        if (held)
            held();
    }

    void setLastError(std::optional<std::string> text) { lastError_.set(std::move(text)); }

    // As the real transmitter's fallback, restore, standby and loss reports: publish, then tell.
    void reportTopology(const StreamTopologyState& state)
    {
        topologyState_.set(state);
        if (onTopology_)
            onTopology_(state);
    }

    const Published<bool>& isStreaming() const override { return isStreaming_; }
    const Published<bool>& isConnecting() const override { return isConnecting_; }
    const Published<StreamTopologyState>& topologyState() const override { return topologyState_; }
    const Published<std::optional<std::string>>& lastError() const override { return lastError_; }
    SyncTelemetry telemetry() const override { return telemetryValue; }
    void setOnTopologyStateChanged(TopologyHandler handler) override { onTopology_ = std::move(handler); }
    TopologyHandler topologyHandler() const { return onTopology_; }

    void startSynchronizedStream(std::optional<AirPlaySpeaker>, std::optional<AirPlaySpeaker>, float leftDB,
        float rightDB, StartCompletion completion) override
    {
        calls.push_back("startSynchronizedStream");
        volumeSends.push_back({mainQueue().now(), leftDB, rightDB, false});
        isConnecting_.set(true);
        const std::uint64_t generation = ++generation_;
        Script script = scripts_.empty() ? Script{} : std::move(scripts_.front());
        if (!scripts_.empty())
            scripts_.pop_front();
        // As the real one: its worker posts the publication to the main queue, then completes;
        // the publication calls the topology handler on a successful start, unless a stop or a
        // newer start came first.
        auto finish = [this, generation, outcome = script.outcome, completion = std::move(completion)] {
            mainQueue().async([this, generation, outcome] {
                if (generation != generation_)
                    return;
                isConnecting_.set(false);
                if (outcome) {
                    isStreaming_.set(true);
                    topologyState_.set(*outcome);
                    if (onTopology_)
                        onTopology_(*outcome);
                } else {
                    lastError_.set(outcome.error().message);
                }
            });
            completion(outcome);
        };
        if (script.held)
            held_ = std::move(finish);
        else if (script.delay)
            mainQueue().asyncAfter(*script.delay, std::move(finish));
        else
            mainQueue().async(std::move(finish));
    }
    void stopStream(const std::optional<StreamTopologyState>& preserve) override
    {
        calls.push_back("stopStream");
        ++generation_;
        isStreaming_.set(false);
        isConnecting_.set(false);
        topologyState_.set(preserve.value_or(StreamTopologyState::disconnected()));
    }
    std::vector<std::optional<std::chrono::nanoseconds>> sleepStopLimits;
    void stopStreamSynchronouslyForSleep(std::optional<std::chrono::nanoseconds> limit) override
    {
        calls.push_back("stopStreamSynchronouslyForSleep");
        sleepStopLimits.push_back(limit);
        ++generation_;
        isStreaming_.set(false);
        isConnecting_.set(false);
    }
    void transmitSplitQuantum(const SplitStereoQuantum& quantum) override
    {
        ++quantaSent;
        if (onQuantum)
            onQuantum(quantum);
    }
    void updateHardwareVolumes(float leftDB, float rightDB) override
    {
        calls.push_back("updateHardwareVolumes");
        volumeSends.push_back({mainQueue().now(), leftDB, rightDB, false});
    }
    void resyncClockAndRefreshVolumes(float leftDB, float rightDB) override
    {
        calls.push_back("resyncClockAndRefreshVolumes");
        volumeSends.push_back({mainQueue().now(), leftDB, rightDB, true});
    }
    void tryAttachMissingSpeaker(const AirPlaySpeaker& speaker, bool forLeftChannel, float) override
    {
        calls.push_back(std::string("tryAttachMissingSpeaker:") + (forLeftChannel ? "left:" : "right:") + speaker.id());
        attached.push_back(speaker);
    }
    bool isLeftConnected() const override { return leftConnected; }
    bool isRightConnected() const override { return rightConnected; }
    bool hasActiveConnectedSession() const override { return leftConnected || rightConnected; }
    std::uint64_t anchorChanges() const override { return anchorChangesValue; }

    std::size_t count(std::string_view call) const { return std::count(calls.begin(), calls.end(), call); }

private:
    Published<bool> isStreaming_ {false};
    Published<bool> isConnecting_ {false};
    Published<StreamTopologyState> topologyState_ {};
    Published<std::optional<std::string>> lastError_ {};
    TopologyHandler onTopology_;
    std::deque<Script> scripts_;
    std::function<void()> held_;
    std::uint64_t generation_ = 0; // moved on by every start and stop
};

} // namespace tandrel::testing
