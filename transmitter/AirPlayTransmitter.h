#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/CallbackSlot.h"
#include "core/Published.h"
#include "core/Result.h"
#include "core/SplitStereoQuantum.h"
#include "core/StreamTopologyState.h"
#include "platform/audio/AudioHardware.h"
#include "platform/clock/WallClock.h"
#include "platform/dispatch/CallRelay.h"
#include "raop/RAOPSession.h"
#include "transmitter/CoreAudioOutputSession.h"
#include "transmitter/RTPStreamClock.h"
#include "transmitter/StallAccount.h"
#include "transmitter/SyncTelemetry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class DispatchTimer;
class SerialQueue;

// Plays one stereo stream on two speakers as a pair: each channel is served by a RAOP session to
// an AirPlay receiver or by a local output session, and both run on one RTP clock. Keeps the pair
// alive through stalls (flush and re-anchor), losses (mono fallback), takeovers (standby) and
// returning speakers (re-attachment at the live position).
//
// Threads:
// - start, stop, volumes, resync, re-attach requests: any thread, as a rule the main thread; they
//   take `lock` briefly and return at once (the sleep stop blocks for the TEARDOWN exchanges).
// - transmitSplitQuantum: the capture's emission thread only; takes `lock` for the clock step and
//   sends outside it, on copies of the session pointers.
// - Connect and re-attach workers and the sessions' loss reports: the global user-initiated queue;
//   volume, flush and keep-alive requests: `volumeQueue`; local loss reports: the session's
//   monitor queue.
// - The published properties and `telemetry`: main thread only; `onTopologyStateChanged` is called
//   on the main thread.
// Every stream has a generation, moved on under `lock` by each start and stop: work that finishes
// for an older generation undoes what it made and publishes nothing.
// Lock order: `lock`, then a session's own lock (only to read its connected flag). `lock` is never
// held across a network exchange, a device start or a callback.
class AirPlayTransmitter : public std::enable_shared_from_this<AirPlayTransmitter> {
public:
    static constexpr std::string_view kErrorDomain = "AirPlayTransmitter";
    static constexpr int kNoSpeakerReachableCode = -1;
    static constexpr int kStartCancelledCode = -2; // a stop or a newer start overtook the start
    static constexpr std::uint32_t kLatencySamples = RTPStreamClock::kLatencySamples;
    static constexpr std::uint32_t kLeftSSRC = 0x4C454654; // "LEFT"
    static constexpr std::uint32_t kRightSSRC = 0x52474854; // "RGHT"
    static constexpr std::chrono::seconds kKeepAliveInterval { 15 };

    using StartCompletion = std::function<void(Result<StreamTopologyState>)>;
    using TopologyHandler = std::function<void(const StreamTopologyState&)>;

    // `hardware` serves the local sides; `wallClock` is the time the RTP clock is anchored to and
    // the RAOP sessions' NTP time base; `raopDeadlines` those of every RAOP session it makes.
    static std::shared_ptr<AirPlayTransmitter> create(std::shared_ptr<AudioHardware> hardware,
        std::shared_ptr<WallClock> wallClock = systemWallClock(),
        std::chrono::nanoseconds keepAliveInterval = kKeepAliveInterval, RAOPDeadlines raopDeadlines = {});
    ~AirPlayTransmitter();
    AirPlayTransmitter(const AirPlayTransmitter&) = delete;
    AirPlayTransmitter& operator=(const AirPlayTransmitter&) = delete;

    // Stops what runs, then connects both sides on the global queue. `completion` is called once,
    // on that worker, with stereo or mono fallback, or with an error: the first side's error when
    // no side came up, "None of the selected speakers are reachable." when there was none, or
    // kStartCancelledCode when a stop or another start came first. Nothing is called when the
    // transmitter is gone before the worker runs.
    void startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker, std::optional<AirPlaySpeaker> rightSpeaker,
        float initialLeftVolumeDB, float initialRightVolumeDB, StartCompletion completion);
    void startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker, std::optional<AirPlaySpeaker> rightSpeaker,
        float initialVolumeDB, StartCompletion completion);
    // Returns at once; RAOP sides are torn down on the global queue. With a state, publishes it and
    // calls onTopologyStateChanged with it.
    void stopStream(const std::optional<StreamTopologyState>& preserveStandbyState = std::nullopt);

    bool isLeftConnected() const;
    bool isRightConnected() const;
    bool hasActiveConnectedSession() const;

    // One quantum to both sides at one sequence number and RTP timestamp. Emission thread only.
    void transmitSplitQuantum(const SplitStereoQuantum& quantum);

    static std::uint64_t unixToNTP64(double secondsSince1970) { return tandrel::unixToNTP64(secondsSince1970); }
    // The system's wall clock as NTP time.
    static std::uint64_t masterNTPTimestamp64();

    // Joins a returning speaker to the running stream at its live position. Does nothing unless a
    // stream runs, no other re-attachment runs and the channel is missing.
    void tryAttachMissingSpeaker(const AirPlaySpeaker& speaker, bool forLeftChannel, float currentVolumeDB);

    void updateHardwareVolumes(float leftDB, float rightDB);
    void updateHardwareVolume(float db) { updateHardwareVolumes(db, db); }
    // As updateHardwareVolumes, after flushing and re-anchoring a clock that fell out of step.
    void resyncClockAndRefreshVolumes(float leftDB, float rightDB);
    void resyncClockAndRefreshVolume(float db) { resyncClockAndRefreshVolumes(db, db); }
    // Tears both sides down at once and returns when they are disconnected, or once `limit` has
    // passed: a side whose TEARDOWN waits behind a hung exchange then goes on closing on its own.
    // True when every side was down in time. Publishes `disconnected` without a callback.
    bool stopStreamSynchronouslyForSleep(std::optional<std::chrono::nanoseconds> limit = std::nullopt);
    // The RTP timestamp of the first real packet of the channel's latest RAOP opening (its start,
    // a flush or a re-attachment), behind the pre-roll: what its receiver plays first, whatever
    // RECORD named. Empty until that channel has opened. Any thread.
    std::optional<std::uint32_t> lastRAOPOpeningRTP(bool leftChannel) const;
    // Moves on when a stall cuts the stream (its quanta start to be dropped) and again when the
    // clock is re-anchored after its FLUSH, so it is odd while a stall is under way; a local-only
    // re-anchor, which cuts nothing, moves it on by two. Audio sent between two readings played on
    // one anchor when the first was even and the second the same. Never goes back. Any thread.
    std::uint64_t anchorChanges() const;

    // Published state, main thread only; only the transmitter changes it.
    const Published<bool>& isStreaming() const { return isStreaming_; }
    const Published<bool>& isConnecting() const { return isConnecting_; }
    const Published<StreamTopologyState>& topologyState() const { return topologyState_; }
    const Published<std::optional<std::string>>& lastError() const { return lastError_; }
    const SyncTelemetry& telemetry() const { return telemetry_; } // plain: read, not observed
    // Called on the main thread after `topologyState` changed through a start, a fallback, a
    // restored pair, a standby or the loss of the last side. Any thread, takes the slot's lock.
    void setOnTopologyStateChanged(TopologyHandler handler) { onTopologyStateChanged_.set(std::move(handler)); }

    // Drives every speaker through RAOP (the verification mode). Any thread.
    std::atomic<bool> forceRemoteRAOPForVerification { false };

private:
    enum class Channel { left, right };

    // What serves one channel.
    struct ChannelSlots {
        std::shared_ptr<RAOPSession> session;
        std::shared_ptr<CoreAudioOutputSession> localSession;
        // The RAOP session's next quantum opens its stream on the receiver (after RECORD or
        // FLUSH): a pre-roll goes out before it (StreamPreRoll).
        std::optional<StreamPreRoll::Opening> preRollDue;
        // The latest opening's first real packet; above any RTP timestamp before the first.
        std::uint64_t openedAtRTP = kNotOpened;
        static constexpr std::uint64_t kNotOpened = ~std::uint64_t { 0 };

        bool raopUp() const { return session && session->isConnected(); }
        bool localUp() const { return localSession && localSession->isConnected(); }
        // The RAOP side is consulted first.
        bool isConnected() const { return raopUp() || localUp(); }
        // The display name of the side that is connected now.
        std::optional<std::string> connectedName() const;
        // The display name of the side present, RAOP first, whether connected or not.
        std::optional<std::string> presentName() const;
    };
    struct SessionSlots {
        ChannelSlots left;
        ChannelSlots right;

        ChannelSlots& operator[](Channel channel) { return channel == Channel::left ? left : right; }
        const ChannelSlots& operator[](Channel channel) const { return channel == Channel::left ? left : right; }
        bool hasRAOPSession() const { return left.session || right.session; }
    };
    // A stream taken out of the transmitter by a stop, to be torn down outside `lock`.
    struct TakenStream {
        SessionSlots slots;
        SessionSlots connecting;
        std::shared_ptr<DispatchTimer> keepAliveTimer;
        std::uint64_t generation = 0;
    };
    struct StartPlan;

    AirPlayTransmitter(std::shared_ptr<AudioHardware> hardware, std::shared_ptr<WallClock> wallClock,
        std::chrono::nanoseconds keepAlive, RAOPDeadlines raopDeadlines);

    static const char* roleOf(Channel channel) { return channel == Channel::left ? "LEFT" : "RIGHT"; }
    static std::uint32_t ssrcOf(Channel channel) { return channel == Channel::left ? kLeftSSRC : kRightSSRC; }
    static Error transmitterError(int code, std::string message);

    std::shared_ptr<RAOPSession> makeRAOPSession(Channel channel, const AirPlaySpeaker& speaker);
    std::shared_ptr<CoreAudioOutputSession> makeLocalSession(Channel channel, const AirPlaySpeaker& speaker);
    UnixSeconds now() const { return unixSeconds(wallClock_->now()); }

    void runConnectWorker(StartPlan& plan, std::uint64_t generation, const StartCompletion& completion);
    // Waits until the TEARDOWNs of earlier streams are done (a receiver still releasing our last
    // session refuses the next ANNOUNCE), at most one TEARDOWN deadline; false when the start
    // became stale meanwhile.
    bool waitForEarlierTeardowns(std::uint64_t generation);
    // Completes the start as cancelled, then releases what it made.
    void cancelStart(StartPlan& plan, const StartCompletion& completion);
    bool isCurrent(std::uint64_t generation) const;
    // Abandons the sessions on the global queue, counted in `teardownsInFlight_`: whatever called
    // this reports first, the TEARDOWNs run behind it.
    void tearDownInBackground(std::vector<std::shared_ptr<RAOPSession>> sessions);
    void startKeepAliveTimerLocked();

    // Callers hold `lock`.
    TakenStream takeStreamLocked();
    // Cancels the keep-alive of a taken stream; sessions are left to the caller.
    static void cancelKeepAlive(const TakenStream& taken);
    void publishStopped(std::uint64_t generation, const std::optional<StreamTopologyState>& preserveStandbyState);
    void stopTaken(TakenStream&& taken, const std::optional<StreamTopologyState>& preserveStandbyState);
    // Runs `publish` on the main thread while `generation` is still the current stream.
    void publishOnMain(std::uint64_t generation, std::function<void(AirPlayTransmitter&)> publish);
    void publishTopology(std::uint64_t generation, StreamTopologyState state);
    // Main thread: applies the numbers the send path left in `pendingTelemetry_` and writes the
    // progress line, so that the send path neither allocates nor formats text.
    void publishPendingTelemetry(std::uint64_t);

    // One side of a mid-stream flush: its session, the volume it gets after its FLUSH, what it gave.
    struct FlushedSide {
        std::shared_ptr<RAOPSession> session;
        std::optional<float> volumeDB;
        StallAccount::Side outcome;
    };
    // Every change of `isFlushInProgress_` goes through here, which keeps `anchorChanges_` odd
    // exactly while a flush is under way.
    void setFlushInProgressLocked(bool inProgress);
    void startMidStreamFlushLocked(
        UnixSeconds wallNow, std::optional<float> leftVolumeDB, std::optional<float> rightVolumeDB);
    // Re-anchors and writes the stall's line; a side whose FLUSH failed or that was not connected
    // leaves the pair as a lost one does, and comes back through re-attachment.
    void finishMidStreamFlush(std::uint64_t generation, RTPPosition flushed, const std::vector<FlushedSide>& sides);
    void queueRAOPVolumes(const SessionSlots& slots, float leftDB, float rightDB);
    static void applyLocalGains(const SessionSlots& slots, float leftDB, float rightDB);

    void handleSessionInterrupted(const std::shared_ptr<RAOPSession>& session, const RAOPInterruptionReason& reason);
    void handleCoreAudioSessionInterrupted(
        const std::shared_ptr<CoreAudioOutputSession>& session, const std::string& detail);
    void evaluateRemainingChannelsAfterDrop();
    void runAttachWorker(
        const AirPlaySpeaker& speaker, Channel channel, float currentVolumeDB, std::uint64_t generation);
    void attachLocalSpeaker(
        const AirPlaySpeaker& speaker, Channel channel, float currentVolumeDB, std::uint64_t generation);
    void attachRAOPSpeaker(
        const AirPlaySpeaker& speaker, Channel channel, float currentVolumeDB, std::uint64_t generation);
    void endAttachment(std::uint64_t generation);

    const std::shared_ptr<AudioHardware> hardware_;
    const std::shared_ptr<WallClock> wallClock_;
    const std::chrono::nanoseconds keepAliveInterval_;
    const RAOPDeadlines raopDeadlines_;
    // Volume, flush and keep-alive requests to receivers, one at a time, never under `lock`. Set
    // once; the destructor hands it to a worker, which ends its thread.
    std::shared_ptr<SerialQueue> volumeQueue_;

    // Main thread only.
    Published<bool> isStreaming_ { false };
    Published<bool> isConnecting_ { false };
    Published<StreamTopologyState> topologyState_ {};
    Published<std::optional<std::string>> lastError_ {};
    SyncTelemetry telemetry_ {};
    CallbackSlot<void(const StreamTopologyState&)> onTopologyStateChanged_;

    mutable std::mutex lock_;
    SessionSlots slots_; // only sessions that connected
    // The RAOP sessions of a start or a re-attachment still in their handshakes: a stop abandons them.
    SessionSlots connecting_;
    int teardownsInFlight_ = 0; // background TEARDOWNs not finished yet
    std::condition_variable teardownsChanged_; // with `lock`: a TEARDOWN finished or the generation moved
    bool streamRunning_ = false; // `isStreaming` as seen under `lock`
    bool isAttachingSecondarySession_ = false;
    bool isFlushInProgress_ = false; // quanta are dropped until the flush re-anchors
    std::uint64_t anchorChanges_ = 0; // see anchorChanges()
    std::shared_ptr<StallAccount> stall_; // of the latest flush; empty before the first
    std::uint64_t streamGeneration_ = 0;
    RTPStreamClock clock_;
    std::shared_ptr<DispatchTimer> keepAliveTimer_;
    struct PendingTelemetry {
        SyncTelemetry record;
        std::uint64_t generation = 0;
        bool logsProgress = false;
        bool pair = false;
    };
    PendingTelemetry pendingTelemetry_; // lock
    CallRelay telemetryRelay_; // to the main queue; set once by create()
};

} // namespace tandrel
