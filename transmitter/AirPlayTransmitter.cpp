#include "transmitter/AirPlayTransmitter.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "raop/ALACEncoder.h"
#include "transmitter/StreamPreRoll.h"

#include <array>
#include <cstring>
#include <utility>

namespace tandrel {

namespace {

// A stalled capture delivers what it holds as fast as it can when it resumes, which is well within
// the first wait on an idle machine and can take seconds on a busy one: the line waits until a
// whole further wait has dropped none of the backlog, up to a limit.
constexpr auto kStallLineDelay = std::chrono::seconds(1);
constexpr auto kStallBacklogQuietWait = std::chrono::milliseconds(500);
constexpr int kStallBacklogMaxWaits = 20;

using InterleavedQuantum = std::array<std::int16_t, 2 * SplitStereoQuantum::kFramesPerQuantum>;

// The interleaved samples the encoder and the local ring take. A copy on the stack: no allocation.
InterleavedQuantum interleaved(const std::array<PCMStereoFrame, SplitStereoQuantum::kFramesPerQuantum>& frames)
{
    InterleavedQuantum samples;
    static_assert(sizeof(samples) == sizeof(frames));
    std::memcpy(samples.data(), frames.data(), sizeof(samples));
    return samples;
}

// "Name [AirPlay]" for the start line; an absent speaker is "Not detected".
std::string sideLabel(const std::optional<AirPlaySpeaker>& speaker)
{
    if (!speaker)
        return "Not detected";
    std::string kind;
    switch (speaker->transportKind) {
    case SpeakerTransportKind::airPlay:
        kind = "AirPlay";
        break;
    case SpeakerTransportKind::bluetooth:
        kind = "Bluetooth";
        break;
    case SpeakerTransportKind::wired:
        kind = speaker->model.empty() ? "Wired" : speaker->model;
        break;
    case SpeakerTransportKind::localBuiltIn:
        kind = "My Mac";
        break;
    }
    return speaker->displayName() + " [" + kind + "]";
}

std::string monoFallbackLine(bool rightLost, const std::string& activeName)
{
    return std::string(rightLost ? "Enceinte Droite perdue" : "Enceinte Gauche perdue")
        + " → Bascule automatique en Mode Mono (-3 dB) sur « " + activeName + " ».";
}

void logLine(LogCategory category, const std::string& message, bool isError = false)
{
    DiagnosticLogger::shared().log(category, message, isError);
}

// Writes the stall's line after `wait`, or, where quanta of its backlog were dropped during that
// wait, after a further quiet wait.
void tellStallOnceBacklogEnds(const std::shared_ptr<SerialQueue>& queue, std::chrono::nanoseconds wait,
    std::shared_ptr<const StallAccount> stall, bool failed, int waits)
{
    const std::uint64_t droppedSeen = stall->droppedQuanta();
    queue->asyncAfter(wait, [queue, stall = std::move(stall), failed, waits, droppedSeen] {
        if (stall->droppedQuanta() != droppedSeen && waits < kStallBacklogMaxWaits)
            return tellStallOnceBacklogEnds(queue, kStallBacklogQuietWait, stall, failed, waits + 1);
        logLine(LogCategory::sync, stall->line(), failed);
    });
}

} // namespace

// The sessions a start connects, with the volumes they start at.
struct AirPlayTransmitter::StartPlan {
    SessionSlots sessions;
    std::optional<AirPlaySpeaker> leftSpeaker;
    std::optional<AirPlaySpeaker> rightSpeaker;
    float leftVolumeDB = 0;
    float rightVolumeDB = 0;
};

std::optional<std::string> AirPlayTransmitter::ChannelSlots::connectedName() const
{
    if (raopUp())
        return session->speaker.displayName();
    if (localUp())
        return localSession->speaker.displayName();
    return std::nullopt;
}

std::optional<std::string> AirPlayTransmitter::ChannelSlots::presentName() const
{
    if (session)
        return session->speaker.displayName();
    if (localSession)
        return localSession->speaker.displayName();
    return std::nullopt;
}

std::shared_ptr<AirPlayTransmitter> AirPlayTransmitter::create(std::shared_ptr<AudioHardware> hardware,
    std::shared_ptr<WallClock> wallClock, std::chrono::nanoseconds keepAliveInterval, RAOPDeadlines raopDeadlines)
{
    auto transmitter = std::shared_ptr<AirPlayTransmitter>(
        new AirPlayTransmitter(std::move(hardware), std::move(wallClock), keepAliveInterval, raopDeadlines));
    transmitter->telemetryRelay_
        = CallRelay::make<AirPlayTransmitter, &AirPlayTransmitter::publishPendingTelemetry>(transmitter);
    return transmitter;
}

AirPlayTransmitter::AirPlayTransmitter(std::shared_ptr<AudioHardware> hardware, std::shared_ptr<WallClock> wallClock,
    std::chrono::nanoseconds keepAlive, RAOPDeadlines raopDeadlines)
    : hardware_(std::move(hardware))
    , wallClock_(std::move(wallClock))
    , keepAliveInterval_(keepAlive)
    , raopDeadlines_(raopDeadlines)
    , volumeQueue_(SerialQueue::create("com.quillmarsh.Tandrel.RAOPVolume"))
{
}

AirPlayTransmitter::~AirPlayTransmitter()
{
    // The sessions' own destructors tear them down; only the timer would outlive us.
    if (keepAliveTimer_)
        keepAliveTimer_->cancel();
    // A volume or keep-alive request may sit in an exchange with a receiver that does not answer,
    // up to that exchange's deadline: the queue's thread is ended on a worker, so that whoever
    // lets the transmitter go (quitting) does not wait for it.
    globalQueue().async([queue = std::move(volumeQueue_)] {});
}

std::uint64_t AirPlayTransmitter::masterNTPTimestamp64()
{
    return unixToNTP64(unixSeconds(std::chrono::system_clock::now()).count());
}

Error AirPlayTransmitter::transmitterError(int code, std::string message)
{
    return Error { std::string(kErrorDomain), code, std::move(message) };
}

std::shared_ptr<RAOPSession> AirPlayTransmitter::makeRAOPSession(Channel channel, const AirPlaySpeaker& speaker)
{
    // The timing replies and the sync packets share one time base: this transmitter's wall clock.
    return RAOPSession::create(
        roleOf(channel), speaker, ssrcOf(channel),
        [clock = wallClock_] { return unixToNTP64(unixSeconds(clock->now()).count()); },
        [weak = weak_from_this()](const std::shared_ptr<RAOPSession>& reporter, const RAOPInterruptionReason& reason) {
            if (auto self = weak.lock())
                self->handleSessionInterrupted(reporter, reason);
        },
        raopDeadlines_);
}

std::shared_ptr<CoreAudioOutputSession> AirPlayTransmitter::makeLocalSession(
    Channel channel, const AirPlaySpeaker& speaker)
{
    auto session = CoreAudioOutputSession::create(hardware_, roleOf(channel), speaker);
    session->setOnSessionInterrupted([weak = weak_from_this()](const std::shared_ptr<CoreAudioOutputSession>& reporter,
                                         const std::string& detail) {
        if (auto self = weak.lock())
            self->handleCoreAudioSessionInterrupted(reporter, detail);
    });
    return session;
}

// MARK: Start and stop

void AirPlayTransmitter::startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker,
    std::optional<AirPlaySpeaker> rightSpeaker, float initialVolumeDB, StartCompletion completion)
{
    startSynchronizedStream(
        std::move(leftSpeaker), std::move(rightSpeaker), initialVolumeDB, initialVolumeDB, std::move(completion));
}

void AirPlayTransmitter::startSynchronizedStream(std::optional<AirPlaySpeaker> leftSpeaker,
    std::optional<AirPlaySpeaker> rightSpeaker, float initialLeftVolumeDB, float initialRightVolumeDB,
    StartCompletion completion)
{
    // The stop moves the generation on; this start owns the new one.
    std::uint64_t generation;
    {
        std::unique_lock guard(lock_);
        TakenStream taken = takeStreamLocked();
        generation = taken.generation;
        guard.unlock();
        stopTaken(std::move(taken), std::nullopt);
    }
    publishOnMain(generation, [](AirPlayTransmitter& self) {
        self.isConnecting_ = true;
        self.lastError_ = std::nullopt;
    });

    auto plan = std::make_shared<StartPlan>();
    plan->leftVolumeDB = initialLeftVolumeDB;
    plan->rightVolumeDB = initialRightVolumeDB;
    const bool allRAOP = forceRemoteRAOPForVerification.load();
    for (Channel channel : { Channel::left, Channel::right }) {
        const auto& speaker = channel == Channel::left ? leftSpeaker : rightSpeaker;
        if (!speaker)
            continue;
        if (allRAOP || !speaker->isCoreAudioDevice())
            plan->sessions[channel].session = makeRAOPSession(channel, *speaker);
        else
            plan->sessions[channel].localSession = makeLocalSession(channel, *speaker);
    }
    logLine(LogCategory::sync,
        "Initializing Tandrel stream: LEFT=" + sideLabel(leftSpeaker) + " | RIGHT=" + sideLabel(rightSpeaker));
    plan->leftSpeaker = std::move(leftSpeaker);
    plan->rightSpeaker = std::move(rightSpeaker);
    {
        std::lock_guard guard(lock_);
        if (generation == streamGeneration_)
            connecting_ = plan->sessions;
    }

    globalQueue().async([weak = weak_from_this(), plan, generation, completion = std::move(completion)] {
        if (auto self = weak.lock())
            self->runConnectWorker(*plan, generation, completion);
    });
}

void AirPlayTransmitter::runConnectWorker(StartPlan& plan, std::uint64_t generation, const StartCompletion& completion)
{
    SessionSlots& sessions = plan.sessions;
    std::mutex errorLock;
    std::optional<Error> leftError;
    std::optional<Error> rightError;
    auto errorBox
        = [&](Channel channel) -> std::optional<Error>& { return channel == Channel::left ? leftError : rightError; };
    auto volumeOf = [&](Channel channel) { return channel == Channel::left ? plan.leftVolumeDB : plan.rightVolumeDB; };

    // A receiver still releasing our last session refuses the next ANNOUNCE: its TEARDOWN first.
    if (sessions.hasRAOPSession() && !waitForEarlierTeardowns(generation))
        return cancelStart(plan, completion);

    // Both handshakes in parallel.
    DispatchGroup group;
    for (Channel channel : { Channel::left, Channel::right }) {
        auto session = sessions[channel].session;
        if (!session)
            continue;
        group.enter();
        globalQueue().async([&, channel, session] {
            // RECORD names the pre-roll's first packet; the first real one carries seq 1, RTP 88200.
            const RTPPosition preRoll
                = StreamPreRoll::start({ RTPStreamClock::kInitialSeq, RTPStreamClock::kInitialRTP });
            const Status status = session->connectAndStart(preRoll.seq, preRoll.rtpTimestamp, volumeOf(channel));
            if (!status) {
                std::lock_guard guard(errorLock);
                errorBox(channel) = status.error();
            }
            group.leave();
        });
    }
    group.wait();
    if (!isCurrent(generation))
        return cancelStart(plan, completion);

    // Local sides after both handshakes: a local side beside a receiver needs the larger cushion.
    const bool leftRAOPUp = sessions.left.raopUp();
    const bool rightRAOPUp = sessions.right.raopUp();
    for (Channel channel : { Channel::left, Channel::right }) {
        const auto& local = sessions[channel].localSession;
        if (!local)
            continue;
        const bool otherRAOPUp = channel == Channel::left ? rightRAOPUp : leftRAOPUp;
        const Status status = local->connectAndStart(volumeOf(channel), otherRAOPUp);
        if (!status)
            errorBox(channel) = status.error();
    }
    const bool leftOK = sessions.left.isConnected();
    const bool rightOK = sessions.right.isConnected();

    // A side that failed after SETUP owes its receiver a TEARDOWN: behind the outcome, not before.
    std::vector<std::shared_ptr<RAOPSession>> failed;
    for (Channel channel : { Channel::left, Channel::right }) {
        if (sessions[channel].session && !sessions[channel].raopUp())
            failed.push_back(std::exchange(sessions[channel].session, nullptr));
    }
    tearDownInBackground(std::move(failed));
    for (Channel channel : { Channel::left, Channel::right }) {
        if (sessions[channel].localSession && !sessions[channel].localUp())
            sessions[channel].localSession->disconnect();
    }

    {
        std::unique_lock guard(lock_);
        if (generation != streamGeneration_) {
            // A stop or a newer start came first: nothing of this start may stay connected.
            guard.unlock();
            return cancelStart(plan, completion);
        }
        connecting_ = {};
        if (leftOK || rightOK) {
            for (Channel channel : { Channel::left, Channel::right }) {
                slots_[channel].session = sessions[channel].raopUp() ? sessions[channel].session : nullptr;
                slots_[channel].localSession = sessions[channel].localUp() ? sessions[channel].localSession : nullptr;
                if (slots_[channel].session)
                    slots_[channel].preRollDue = StreamPreRoll::Opening::record;
            }
            clock_.restart();
            setFlushInProgressLocked(false);
            streamRunning_ = true;
            startKeepAliveTimerLocked();
        }
    }

    if (!leftOK && !rightOK) {
        Error error = leftError ? *leftError
            : rightError        ? *rightError
                         : transmitterError(kNoSpeakerReachableCode, "None of the selected speakers are reachable.");
        publishOnMain(generation, [message = error.message](AirPlayTransmitter& self) {
            self.isConnecting_ = false;
            self.isStreaming_ = false;
            self.topologyState_ = StreamTopologyState::disconnected();
            self.lastError_ = message;
        });
        completion(std::move(error));
        return;
    }

    const std::string leftName = plan.leftSpeaker ? plan.leftSpeaker->displayName() : std::string();
    const std::string rightName = plan.rightSpeaker ? plan.rightSpeaker->displayName() : std::string();
    StreamTopologyState state;
    if (leftOK && rightOK) {
        state = StreamTopologyState::stereo(leftName, rightName);
        logLine(LogCategory::sync,
            "Diffusion Stéréo active (G=« " + leftName + " » + D=« " + rightName
                + " », rtptime=" + std::to_string(RTPStreamClock::kInitialRTP) + ", Δ(G/D)=0 samples)");
    } else if (leftOK) {
        state = StreamTopologyState::monoFallback("LEFT", leftName, "RIGHT");
        logLine(LogCategory::sync,
            "Une seule enceinte disponible (« " + leftName
                + " ») → Bascule automatique en Mode Mono (-3 dB). En attente de l'enceinte Droite…");
    } else {
        state = StreamTopologyState::monoFallback("RIGHT", rightName, "LEFT");
        logLine(LogCategory::sync,
            "Une seule enceinte disponible (« " + rightName
                + " ») → Bascule automatique en Mode Mono (-3 dB). En attente de l'enceinte Gauche…");
    }

    SyncTelemetry fresh;
    fresh.isStreaming = true;
    fresh.currentRTPTimestamp = RTPStreamClock::kInitialRTP;
    fresh.ntpExchangesLeft = sessions.left.session ? sessions.left.session->ntpSyncExchanges() : 0;
    fresh.ntpExchangesRight = sessions.right.session ? sessions.right.session->ntpSyncExchanges() : 0;
    publishOnMain(generation, [state, fresh](AirPlayTransmitter& self) {
        self.isConnecting_ = false;
        self.isStreaming_ = true;
        self.topologyState_ = state;
        self.telemetry_ = fresh;
        self.onTopologyStateChanged_(state);
    });
    completion(state);
}

void AirPlayTransmitter::cancelStart(StartPlan& plan, const StartCompletion& completion)
{
    // Reported first: the stop that overtook this start must not wait for its TEARDOWNs.
    completion(transmitterError(kStartCancelledCode, "The stream start was cancelled."));
    tearDownInBackground({ plan.sessions.left.session, plan.sessions.right.session });
    for (Channel channel : { Channel::left, Channel::right }) {
        if (plan.sessions[channel].localSession)
            plan.sessions[channel].localSession->disconnect();
    }
}

bool AirPlayTransmitter::isCurrent(std::uint64_t generation) const
{
    std::lock_guard guard(lock_);
    return generation == streamGeneration_;
}

bool AirPlayTransmitter::waitForEarlierTeardowns(std::uint64_t generation)
{
    std::unique_lock guard(lock_);
    teardownsChanged_.wait_for(guard, RAOPSession::kTeardownTimeout,
        [&] { return teardownsInFlight_ == 0 || generation != streamGeneration_; });
    return generation == streamGeneration_;
}

void AirPlayTransmitter::tearDownInBackground(std::vector<std::shared_ptr<RAOPSession>> sessions)
{
    std::erase(sessions, nullptr);
    if (sessions.empty())
        return;
    // A handshake under way ends before this returns, so that no RECORD follows a stop.
    for (const auto& session : sessions)
        session->stopConnecting();
    {
        std::lock_guard guard(lock_);
        teardownsInFlight_ += static_cast<int>(sessions.size());
    }
    // One task a side: a receiver that hangs holds up only its own TEARDOWN.
    for (auto& session : sessions) {
        globalQueue().async([weak = weak_from_this(), session = std::move(session)] {
            session->abandon();
            auto self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard guard(self->lock_);
                --self->teardownsInFlight_;
            }
            self->teardownsChanged_.notify_all();
        });
    }
}

AirPlayTransmitter::TakenStream AirPlayTransmitter::takeStreamLocked()
{
    TakenStream taken;
    taken.slots = std::exchange(slots_, SessionSlots {});
    taken.connecting = std::exchange(connecting_, SessionSlots {});
    taken.keepAliveTimer = std::move(keepAliveTimer_);
    taken.generation = ++streamGeneration_;
    streamRunning_ = false;
    isAttachingSecondarySession_ = false;
    setFlushInProgressLocked(false);
    teardownsChanged_.notify_all(); // a start waiting for earlier TEARDOWNs is stale now
    // The clock fields stay: the next start resets them.
    return taken;
}

void AirPlayTransmitter::cancelKeepAlive(const TakenStream& taken)
{
    if (taken.keepAliveTimer)
        taken.keepAliveTimer->cancel();
}

void AirPlayTransmitter::stopStream(const std::optional<StreamTopologyState>& preserveStandbyState)
{
    std::unique_lock guard(lock_);
    TakenStream taken = takeStreamLocked();
    guard.unlock();
    stopTaken(std::move(taken), preserveStandbyState);
}

void AirPlayTransmitter::stopTaken(TakenStream&& taken, const std::optional<StreamTopologyState>& preserveStandbyState)
{
    cancelKeepAlive(taken);
    SessionSlots& slots = taken.slots;
    if (slots.left.localSession)
        slots.left.localSession->disconnect();
    if (slots.right.localSession)
        slots.right.localSession->disconnect();
    // TEARDOWN takes up to a second per receiver; the stop reports at once. A handshake still
    // running ends at once (its start then completes as cancelled), one not begun never begins.
    tearDownInBackground({ taken.connecting.left.session, taken.connecting.right.session, slots.left.session,
        slots.right.session });
    if (slots.hasRAOPSession())
        logLine(LogCategory::raop, "Sessions RAOP fermées proprement (TEARDOWN envoyé).");
    publishStopped(taken.generation, preserveStandbyState);
}

void AirPlayTransmitter::publishStopped(
    std::uint64_t generation, const std::optional<StreamTopologyState>& preserveStandbyState)
{
    publishOnMain(generation, [preserveStandbyState](AirPlayTransmitter& self) {
        self.isConnecting_ = false;
        self.isStreaming_ = false;
        self.telemetry_.isStreaming = false;
        self.topologyState_ = preserveStandbyState.value_or(StreamTopologyState::disconnected());
        if (preserveStandbyState)
            self.onTopologyStateChanged_(*preserveStandbyState);
    });
}

void AirPlayTransmitter::publishOnMain(std::uint64_t generation, std::function<void(AirPlayTransmitter&)> publish)
{
    mainQueue().async([weak = weak_from_this(), generation, publish = std::move(publish)] {
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard guard(self->lock_);
            if (generation != self->streamGeneration_)
                return; // a later start or stop has published, or will publish, the state that holds
        }
        publish(*self);
    });
}

void AirPlayTransmitter::publishTopology(std::uint64_t generation, StreamTopologyState state)
{
    publishOnMain(generation, [state = std::move(state)](AirPlayTransmitter& self) {
        self.topologyState_ = state;
        self.onTopologyStateChanged_(state);
    });
}

bool AirPlayTransmitter::isLeftConnected() const
{
    std::lock_guard guard(lock_);
    return slots_.left.isConnected();
}

bool AirPlayTransmitter::isRightConnected() const
{
    std::lock_guard guard(lock_);
    return slots_.right.isConnected();
}

bool AirPlayTransmitter::hasActiveConnectedSession() const
{
    std::lock_guard guard(lock_);
    return slots_.left.raopUp() || slots_.right.raopUp() || slots_.left.localUp() || slots_.right.localUp();
}

std::optional<std::uint32_t> AirPlayTransmitter::lastRAOPOpeningRTP(bool leftChannel) const
{
    std::lock_guard guard(lock_);
    const std::uint64_t opened = slots_[leftChannel ? Channel::left : Channel::right].openedAtRTP;
    if (opened == ChannelSlots::kNotOpened)
        return std::nullopt;
    return static_cast<std::uint32_t>(opened);
}

// MARK: Quantum transmission

void AirPlayTransmitter::transmitSplitQuantum(const SplitStereoQuantum& quantum)
{
    // Copies taken under `lock`: a stop or a loss handler that empties the slots meanwhile cannot
    // destroy a session in the middle of a send.
    SessionSlots up;
    QuantumStamp stamp;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        const bool leftRAOPUp = slots_.left.raopUp();
        const bool rightRAOPUp = slots_.right.raopUp();
        const bool leftLocalUp = slots_.left.localUp();
        const bool rightLocalUp = slots_.right.localUp();
        if (!leftRAOPUp && !rightRAOPUp && !leftLocalUp && !rightLocalUp)
            return;
        const UnixSeconds wallNow = now();
        if (isFlushInProgress_)
            return stall_->dropQuantum();
        const bool anyRAOPUp = leftRAOPUp || rightRAOPUp;
        switch (clock_.checkQuantum(wallNow, anyRAOPUp)) {
        case RTPStreamClock::Check::send:
            break;
        case RTPStreamClock::Check::reanchored:
            // Nothing is cut in between: both moves at once, the count stays even.
            anchorChanges_ += 2;
            break;
        case RTPStreamClock::Check::flush:
            startMidStreamFlushLocked(wallNow, std::nullopt, std::nullopt);
            return stall_->dropQuantum();
        case RTPStreamClock::Check::drop:
            // Only a stall's backlog comes so far ahead; it counts to that stall.
            if (stall_)
                stall_->dropQuantum();
            return;
        }
        stamp = clock_.advance(wallNow, anyRAOPUp);
        generation = streamGeneration_;
        for (Channel channel : { Channel::left, Channel::right }) {
            ChannelSlots& slot = slots_[channel];
            if (channel == Channel::left ? leftRAOPUp : rightRAOPUp) {
                up[channel].session = slot.session;
                up[channel].preRollDue = std::exchange(slot.preRollDue, std::nullopt);
                if (up[channel].preRollDue)
                    slot.openedAtRTP = stamp.rtpTimestamp;
            }
            if (channel == Channel::left ? leftLocalUp : rightLocalUp)
                up[channel].localSession = slot.localSession;
        }
    }

    const RTPPosition position { stamp.seq, stamp.rtpTimestamp };
    const std::uint64_t ntp = unixToNTP64(stamp.playTime.count());
    for (Channel channel : { Channel::left, Channel::right }) {
        if (!up[channel].session)
            continue;
        // An opening quantum always brings a sync; the pre-roll carries it.
        if (up[channel].preRollDue)
            StreamPreRoll::open(*up[channel].session, position, stamp.playTime, *up[channel].preRollDue);
        else if (stamp.sendsSync)
            up[channel].session->sendRTPSyncPacket(stamp.isFirst, stamp.rtpTimestamp, kLatencySamples, ntp);
    }
    for (Channel channel : { Channel::left, Channel::right }) {
        if (!up[channel].session && !up[channel].localSession)
            continue;
        // Each side plays only its own channel; nothing is mixed here.
        const InterleavedQuantum samples
            = interleaved(channel == Channel::left ? quantum.leftSpeakerPCM : quantum.rightSpeakerPCM);
        if (up[channel].session) {
            const ALACEncoder::EncodedFrame frame = ALACEncoder::encodeVerbatim352(samples);
            // Behind a pre-roll the first real packet no longer opens the stream.
            const bool marked = stamp.isFirst && !up[channel].preRollDue;
            up[channel].session->sendRTPAudioPacket(stamp.seq, stamp.rtpTimestamp, marked, frame);
        }
        if (up[channel].localSession)
            up[channel].localSession->sendPCM(samples, quantum.isCalibrationProbe);
    }

    if (!stamp.publishesTelemetry())
        return;
    {
        std::lock_guard guard(lock_);
        SyncTelemetry& record = pendingTelemetry_.record;
        record.isStreaming = true;
        record.packetsSent = stamp.index + 1;
        record.currentRTPTimestamp = stamp.rtpTimestamp;
        record.ntpExchangesLeft = up.left.session ? up.left.session->ntpSyncExchanges() : 0;
        record.ntpExchangesRight = up.right.session ? up.right.session->ntpSyncExchanges() : 0;
        record.retransmitsLeft = up.left.session ? up.left.session->retransmittedCount() : 0;
        record.retransmitsRight = up.right.session ? up.right.session->retransmittedCount() : 0;
        pendingTelemetry_.generation = generation;
        // Sticky until the main thread has written the line, should it fall behind.
        pendingTelemetry_.logsProgress = pendingTelemetry_.logsProgress || stamp.logsProgress();
        pendingTelemetry_.pair
            = (up.left.session || up.left.localSession) && (up.right.session || up.right.localSession);
    }
    telemetryRelay_.post(mainQueue());
}

void AirPlayTransmitter::publishPendingTelemetry(std::uint64_t)
{
    PendingTelemetry pending;
    {
        std::lock_guard guard(lock_);
        if (pendingTelemetry_.generation != streamGeneration_)
            return; // a later start or stop has published, or will publish, the state that holds
        pending = std::exchange(pendingTelemetry_, PendingTelemetry { {}, pendingTelemetry_.generation, false, false });
    }
    const SyncTelemetry& record = pending.record;
    if (isStreaming_.get() && record.isStreaming)
        telemetry_ = record;
    if (pending.logsProgress) {
        logLine(LogCategory::sync,
            std::string(pending.pair ? "Synced Stereo Pair" : "Mono Channel (-3 dB)") + " | pkts="
                + std::to_string(record.packetsSent) + " | rtpTs=" + std::to_string(record.currentRTPTimestamp)
                + " | Δ(G/D)=0 samples | NTP(G=" + std::to_string(record.ntpExchangesLeft) + ", D="
                + std::to_string(record.ntpExchangesRight) + ") | Retrans(G=" + std::to_string(record.retransmitsLeft)
                + ", D=" + std::to_string(record.retransmitsRight) + ")");
    }
}

std::uint64_t AirPlayTransmitter::anchorChanges() const
{
    std::lock_guard guard(lock_);
    return anchorChanges_;
}

void AirPlayTransmitter::setFlushInProgressLocked(bool inProgress)
{
    if (inProgress != isFlushInProgress_)
        ++anchorChanges_;
    isFlushInProgress_ = inProgress;
}

void AirPlayTransmitter::startMidStreamFlushLocked(
    UnixSeconds wallNow, std::optional<float> leftVolumeDB, std::optional<float> rightVolumeDB)
{
    setFlushInProgressLocked(true);
    stall_ = std::make_shared<StallAccount>(wallNow, clock_);
    // The restart's pre-roll takes the next unsent positions and the real audio goes on after it
    // (a receiver drops packets on positions it had before the flush). FLUSH names a position a
    // latency before the pre-roll: a receiver may still hold the last packets sent before the
    // stall when it takes the FLUSH, and one that names a later position makes it start over.
    const RTPPosition preRoll { clock_.seqNumber, clock_.rtpTimestamp };
    const RTPPosition named = StreamPreRoll::flushNamed(preRoll);
    const RTPPosition firstReal = StreamPreRoll::firstRealAfter(preRoll);
    clock_.seqNumber = firstReal.seq;
    clock_.rtpTimestamp = firstReal.rtpTimestamp;
    for (Channel channel : { Channel::left, Channel::right }) {
        if (slots_[channel].session)
            slots_[channel].preRollDue = StreamPreRoll::Opening::flush;
    }
    volumeQueue_->async([weak = weak_from_this(), left = slots_.left.session, right = slots_.right.session, named,
                            leftVolumeDB, rightVolumeDB, generation = streamGeneration_] {
        std::vector<FlushedSide> sides;
        for (const auto& [session, volumeDB] :
            { std::pair { left, leftVolumeDB }, std::pair { right, rightVolumeDB } }) {
            if (session)
                sides.push_back({ session, volumeDB,
                    { session->role, session->speaker.displayName(), StallAccount::Side::Result::flushed, {} } });
        }
        DispatchGroup group;
        for (FlushedSide& side : sides) {
            if (!side.session->isConnected()) {
                side.outcome.result = StallAccount::Side::Result::notConnected;
                continue;
            }
            group.enter();
            globalQueue().async([&group, &side, named] {
                if (auto flushed = side.session->flush(named.seq, named.rtpTimestamp); !flushed) {
                    side.outcome.result = StallAccount::Side::Result::failed;
                    side.outcome.error = flushed.error().message;
                } else if (side.volumeDB) {
                    (void)side.session->setVolumeDB(*side.volumeDB);
                }
                group.leave();
            });
        }
        group.wait();
        if (auto self = weak.lock())
            self->finishMidStreamFlush(generation, named, sides);
    });
}

void AirPlayTransmitter::finishMidStreamFlush(
    std::uint64_t generation, RTPPosition flushed, const std::vector<FlushedSide>& sides)
{
    std::vector<std::shared_ptr<RAOPSession>> leaving;
    std::shared_ptr<const StallAccount> stall;
    {
        std::lock_guard guard(lock_);
        // A stop or a new start since: the flush belongs to a stream that is gone.
        if (generation != streamGeneration_ || !isFlushInProgress_)
            return;
        clock_.anchorAfterFlush(now());
        setFlushInProgressLocked(false);
        std::vector<StallAccount::Side> outcomes;
        for (const FlushedSide& side : sides) {
            outcomes.push_back(side.outcome);
            if (side.outcome.result == StallAccount::Side::Result::flushed)
                continue;
            // Its receiver never heard where the stream goes on: it leaves the pair and comes
            // back like a lost one, at the live position.
            for (Channel channel : { Channel::left, Channel::right }) {
                if (slots_[channel].session == side.session) {
                    slots_[channel].session = nullptr;
                    slots_[channel].preRollDue = std::nullopt;
                    leaving.push_back(side.session);
                }
            }
        }
        stall_->close(clock_, flushed, std::move(outcomes));
        stall = stall_;
    }
    tellStallOnceBacklogEnds(volumeQueue_, kStallLineDelay, std::move(stall), !leaving.empty(), 0);
    if (leaving.empty())
        return;
    evaluateRemainingChannelsAfterDrop();
    tearDownInBackground(std::move(leaving));
}

// MARK: Volumes, resync, keep-alive, sleep

void AirPlayTransmitter::applyLocalGains(const SessionSlots& slots, float leftDB, float rightDB)
{
    if (slots.left.localSession)
        slots.left.localSession->setVolumeDB(leftDB);
    if (slots.right.localSession)
        slots.right.localSession->setVolumeDB(rightDB);
}

void AirPlayTransmitter::queueRAOPVolumes(const SessionSlots& slots, float leftDB, float rightDB)
{
    if (!slots.hasRAOPSession())
        return;
    volumeQueue_->async([left = slots.left.session, right = slots.right.session, leftDB, rightDB] {
        if (left)
            (void)left->setVolumeDB(leftDB);
        if (right)
            (void)right->setVolumeDB(rightDB);
    });
}

void AirPlayTransmitter::updateHardwareVolumes(float leftDB, float rightDB)
{
    SessionSlots slots;
    {
        std::lock_guard guard(lock_);
        slots = slots_;
    }
    applyLocalGains(slots, leftDB, rightDB);
    queueRAOPVolumes(slots, leftDB, rightDB);
}

void AirPlayTransmitter::resyncClockAndRefreshVolumes(float leftDB, float rightDB)
{
    SessionSlots slots;
    bool flushing = false;
    {
        std::lock_guard guard(lock_);
        const UnixSeconds wallNow = now();
        slots = slots_;
        if (clock_.isOutOfStep(wallNow) && (slots.left.raopUp() || slots.right.raopUp())) {
            flushing = true;
            // Each receiver gets its volume right after its FLUSH; a flush already under way
            // re-anchors on its own.
            if (!isFlushInProgress_)
                startMidStreamFlushLocked(wallNow, leftDB, rightDB);
        } else if (clock_.packetsSentCount == 0) {
            clock_.reanchor(wallNow);
            clock_.forceImmediateSyncPacket = true;
        }
    }
    applyLocalGains(slots, leftDB, rightDB);
    if (!flushing)
        queueRAOPVolumes(slots, leftDB, rightDB);
}

void AirPlayTransmitter::startKeepAliveTimerLocked()
{
    if (keepAliveTimer_)
        keepAliveTimer_->cancel();
    keepAliveTimer_ = DispatchTimer::create(volumeQueue_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<RAOPSession> left;
        std::shared_ptr<RAOPSession> right;
        {
            std::lock_guard guard(self->lock_);
            left = self->slots_.left.session;
            right = self->slots_.right.session;
        }
        // Local sides need no keep-alive.
        if (left)
            left->sendKeepAliveOptions();
        if (right)
            right->sendKeepAliveOptions();
    });
    keepAliveTimer_->schedule(keepAliveInterval_, keepAliveInterval_);
}

bool AirPlayTransmitter::stopStreamSynchronouslyForSleep(std::optional<std::chrono::nanoseconds> limit)
{
    std::unique_lock guard(lock_);
    TakenStream taken = takeStreamLocked();
    guard.unlock();
    cancelKeepAlive(taken);
    for (const auto& local : { taken.slots.left.localSession, taken.slots.right.localSession }) {
        if (local)
            local->disconnect();
    }
    // One side's TEARDOWN may wait seconds behind an exchange the receiver never answers; the
    // other side must not wait behind it. The tasks hold the group, which may outlive this call.
    auto group = std::make_shared<DispatchGroup>();
    for (const auto& session : { taken.connecting.left.session, taken.connecting.right.session,
             taken.slots.left.session, taken.slots.right.session }) {
        if (session)
            group->async(globalQueue(), [group, session] { session->abandon(); });
    }
    const bool done = limit ? group->waitFor(*limit) : (group->wait(), true);
    if (!done)
        logLine(LogCategory::raop, "Mise en veille : une enceinte se ferme encore, la veille n'attend plus.");
    publishStopped(taken.generation, std::nullopt);
    return done;
}

// MARK: Loss and re-attachment

void AirPlayTransmitter::handleSessionInterrupted(
    const std::shared_ptr<RAOPSession>& session, const RAOPInterruptionReason& reason)
{
    if (reason.kind == RAOPInterruptionReason::Kind::externalTakeover) {
        std::unique_lock guard(lock_);
        // A session of an earlier stream, or one already replaced, has no say over this one.
        if (slots_.left.session != session && slots_.right.session != session)
            return;
        TakenStream taken = takeStreamLocked();
        guard.unlock();
        logLine(LogCategory::raop,
            "Cession de contrôle immédiate: " + reason.detail
                + " — arrêt propre des flux et mise en Standby sans reconnexion forcée.");
        stopTaken(std::move(taken),
            StreamTopologyState::standbyExternalTakeover(session->speaker.displayName(), reason.detail));
        return;
    }

    {
        std::lock_guard guard(lock_);
        if (slots_.left.session == session)
            slots_.left.session = nullptr;
        else if (slots_.right.session == session)
            slots_.right.session = nullptr;
        else
            return;
    }
    logLine(LogCategory::raop, "Perte réseau sur canal " + session->role + ": " + reason.detail, true);
    // Mono on the other side first; the lost receiver may take its whole TEARDOWN deadline.
    evaluateRemainingChannelsAfterDrop();
    tearDownInBackground({ session });
}

void AirPlayTransmitter::handleCoreAudioSessionInterrupted(
    const std::shared_ptr<CoreAudioOutputSession>& session, const std::string& detail)
{
    {
        std::lock_guard guard(lock_);
        if (slots_.left.localSession == session)
            slots_.left.localSession = nullptr;
        else if (slots_.right.localSession == session)
            slots_.right.localSession = nullptr;
        else
            return;
    }
    logLine(LogCategory::raop, "Déconnexion matérielle sur canal " + session->role + ": " + detail, true);
    session->disconnect();
    // A local device that goes away never leads to standby.
    evaluateRemainingChannelsAfterDrop();
}

void AirPlayTransmitter::evaluateRemainingChannelsAfterDrop()
{
    std::optional<std::string> leftName;
    std::optional<std::string> rightName;
    std::optional<TakenStream> lastSideLost;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        if (!streamRunning_)
            return;
        leftName = slots_.left.connectedName();
        rightName = slots_.right.connectedName();
        generation = streamGeneration_;
        if (!leftName && !rightName)
            lastSideLost = takeStreamLocked();
    }
    if (leftName && rightName)
        return; // both channels still play: there is nothing to fall back from
    if (leftName) {
        logLine(LogCategory::sync, monoFallbackLine(true, *leftName));
        publishTopology(generation, StreamTopologyState::monoFallback("LEFT", *leftName, "RIGHT"));
    } else if (rightName) {
        logLine(LogCategory::sync, monoFallbackLine(false, *rightName));
        publishTopology(generation, StreamTopologyState::monoFallback("RIGHT", *rightName, "LEFT"));
    } else {
        logLine(LogCategory::sync, "Les deux enceintes sont hors ligne — arrêt de la diffusion.", true);
        // The owner is told, so that it stops capture and clears its banner.
        stopTaken(std::move(*lastSideLost), StreamTopologyState::disconnected());
    }
}

void AirPlayTransmitter::tryAttachMissingSpeaker(
    const AirPlaySpeaker& speaker, bool forLeftChannel, float currentVolumeDB)
{
    const Channel channel = forLeftChannel ? Channel::left : Channel::right;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        if (!streamRunning_ || isAttachingSecondarySession_ || slots_[channel].isConnected())
            return;
        isAttachingSecondarySession_ = true;
        generation = streamGeneration_;
    }
    logLine(LogCategory::sync,
        "Seconde enceinte détectée (« " + speaker.displayName() + " » [" + roleOf(channel)
            + "]) — synchronisation à chaud en cours…");
    globalQueue().async([weak = weak_from_this(), speaker, channel, currentVolumeDB, generation] {
        if (auto self = weak.lock())
            self->runAttachWorker(speaker, channel, currentVolumeDB, generation);
    });
}

void AirPlayTransmitter::runAttachWorker(
    const AirPlaySpeaker& speaker, Channel channel, float currentVolumeDB, std::uint64_t generation)
{
    // The speaker alone decides here; the verification override applies to starts only.
    if (speaker.isCoreAudioDevice())
        attachLocalSpeaker(speaker, channel, currentVolumeDB, generation);
    else
        attachRAOPSpeaker(speaker, channel, currentVolumeDB, generation);
}

void AirPlayTransmitter::endAttachment(std::uint64_t generation)
{
    std::lock_guard guard(lock_);
    // A newer stream's attachment flag is not ours to clear.
    if (generation == streamGeneration_)
        isAttachingSecondarySession_ = false;
}

void AirPlayTransmitter::attachLocalSpeaker(
    const AirPlaySpeaker& speaker, Channel channel, float currentVolumeDB, std::uint64_t generation)
{
    const Channel other = channel == Channel::left ? Channel::right : Channel::left;
    bool otherRAOPUp;
    {
        std::lock_guard guard(lock_);
        otherRAOPUp = slots_[other].raopUp();
    }
    auto session = makeLocalSession(channel, speaker);
    if (!session->connectAndStart(currentVolumeDB, otherRAOPUp)) {
        session->disconnect();
        endAttachment(generation);
        return;
    }

    std::shared_ptr<CoreAudioOutputSession> displaced;
    std::optional<StreamTopologyState> restored;
    {
        std::unique_lock guard(lock_);
        if (generation != streamGeneration_ || !streamRunning_) {
            guard.unlock();
            session->disconnect();
            return;
        }
        displaced = std::exchange(slots_[channel].localSession, session);
        isAttachingSecondarySession_ = false;
        if (slots_.left.isConnected() && slots_.right.isConnected())
            restored = StreamTopologyState::stereo(
                slots_.left.presentName().value_or("Left"), slots_.right.presentName().value_or("Right"));
    }
    if (displaced)
        displaced->disconnect();
    if (restored)
        publishTopology(generation, *restored);
}

void AirPlayTransmitter::attachRAOPSpeaker(
    const AirPlaySpeaker& speaker, Channel channel, float currentVolumeDB, std::uint64_t generation)
{
    auto session = makeRAOPSession(channel, speaker);
    // The receiver starts where the running stream is now, while the other side keeps playing:
    // RECORD names the pre-roll before the live position.
    auto liveAnchor = [weak = weak_from_this()]() -> std::pair<std::uint16_t, std::uint32_t> {
        auto self = weak.lock();
        if (!self)
            return { RTPStreamClock::kInitialSeq, RTPStreamClock::kInitialRTP };
        std::lock_guard guard(self->lock_);
        const RTPPosition preRoll = StreamPreRoll::start({ self->clock_.seqNumber, self->clock_.rtpTimestamp });
        return { preRoll.seq, preRoll.rtpTimestamp };
    };
    {
        // A stop from here on abandons it with the stream; one that came first ends it here.
        std::lock_guard guard(lock_);
        if (generation != streamGeneration_)
            return;
        connecting_[channel].session = session;
    }
    const bool connected
        = session->connectAndStart(RTPStreamClock::kInitialSeq, RTPStreamClock::kInitialRTP, currentVolumeDB, liveAnchor)
              .ok();

    std::shared_ptr<RAOPSession> displaced;
    std::array<std::shared_ptr<CoreAudioOutputSession>, 2> locals;
    std::string leftName;
    std::string rightName;
    bool bothUp;
    {
        std::unique_lock guard(lock_);
        const bool current = generation == streamGeneration_;
        if (current)
            connecting_[channel].session = nullptr;
        if (!connected || !current || !streamRunning_) {
            if (current)
                isAttachingSecondarySession_ = false;
            guard.unlock();
            tearDownInBackground({ session });
            return;
        }
        displaced = std::exchange(slots_[channel].session, session);
        slots_[channel].preRollDue = StreamPreRoll::Opening::record;
        // The next quantum opens with first-marked sync and audio packets on both receivers, the
        // new one behind its pre-roll.
        clock_.forceImmediateSyncPacket = true;
        isAttachingSecondarySession_ = false;
        leftName = slots_.left.presentName().value_or("Left Speaker");
        rightName = slots_.right.presentName().value_or("Right Speaker");
        bothUp = slots_.left.isConnected() && slots_.right.isConnected();
        locals = { slots_.left.localSession, slots_.right.localSession };
    }
    tearDownInBackground({ displaced });
    // A local side now plays beside a receiver: it needs the larger cushion.
    for (const auto& local : locals) {
        if (local)
            local->setPairedWithRemoteAirPlay(true);
    }
    if (bothUp) {
        logLine(LogCategory::sync,
            "Séparation Vraie Stéréo rétablie automatiquement: G=« " + leftName + " » + D=« " + rightName
                + " » (verrouillage NTP/RTP à chaud sans coupure)");
        publishTopology(generation, StreamTopologyState::stereo(leftName, rightName));
    }
}

} // namespace tandrel
