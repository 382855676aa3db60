#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/CallbackSlot.h"
#include "core/Result.h"
#include "platform/dispatch/CallRelay.h"
#include "platform/dispatch/SerialQueue.h"
#include "raop/RAOPCrypto.h"
#include "raop/RTSPConnection.h"
#include "raop/RateBudget.h"
#include "raop/RTSPRequest.h"
#include "raop/RTSPResponse.h"
#include "raop/UDPSendFailureCounter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tandrel {

// The one loss report of a RAOP session.
struct RAOPInterruptionReason {
    enum class Kind {
        externalTakeover, // the speaker is there but ended or refused our session
        networkLost, // the speaker did not answer a connection attempt within the probe time
    };

    Kind kind = Kind::networkLost;
    std::string detail;

    static RAOPInterruptionReason externalTakeover(std::string detail)
    {
        return { Kind::externalTakeover, std::move(detail) };
    }
    static RAOPInterruptionReason networkLost(std::string detail) { return { Kind::networkLost, std::move(detail) }; }

    bool operator==(const RAOPInterruptionReason&) const = default;
};

// How long one exchange, and the whole handshake (pair-setup included), may take before the
// session gives up on the receiver. A test that holds an answer lengthens them, so that only the
// test ends what it holds.
struct RAOPDeadlines {
    std::chrono::nanoseconds exchange = std::chrono::seconds(4);
    std::chrono::nanoseconds handshake = std::chrono::seconds(10);
};

// One client connection to one AirPlay receiver for one channel of the pair: the RTSP handshake
// (plain, or after transient pair-setup over the encrypted channel), volume, flush, keep-alive and
// TEARDOWN; RTP audio and sync packets with a 512-packet retransmission ring; a timing responder
// and a control listener thread; the one loss report.
//
// Threads (docs/raop-session.md draws them):
// - The RTSP queue ("com.quillmarsh.Tandrel.RTSP.<role>") owns the RTSP socket and everything of
//   the RTSP conversation (CSeq, the channel's keys, local address and ports, the loop threads):
//   only its tasks touch them, one at a time. Each exchange has one deadline (4 s; TEARDOWN 1 s),
//   the whole handshake 10 s.
// - connectAndStart, setVolumeDB, flush, sendKeepAliveOptions, disconnect: any thread; each posts
//   its work to the RTSP queue and waits for it. A disconnect during the handshake ends it at once;
//   a disconnect while connected waits for the running exchange and then sends TEARDOWN.
// - sendRTPAudioPacket, sendRTPSyncPacket: the transmitter's sending thread (one at a time); take
//   `udpLock` shared and `retransmitLock` for one slot; never wait behind an exchange.
// - The timing thread ("com.quillmarsh.Tandrel.NTP.<role>") and the control thread
//   ("com.quillmarsh.Tandrel.Ctrl.<role>") hold the session weakly while they wait, strongly only
//   while they handle what a poll brought. They answer only the receiver's address, within budgets.
// - The interruption handler: at most once per connection, on the global user-initiated queue,
//   outside every lock.
// Locks: `stateLock` (connection flags and the session id), `udpLock` (UDP descriptors
// and the receiver's addresses), `retransmitLock` (the ring). None is held while another is taken,
// nor across an exchange, a wait or the handler.
class RAOPSession : public std::enable_shared_from_this<RAOPSession> {
public:
    static constexpr std::string_view kErrorDomain = "RAOPSession";
    static constexpr std::size_t kRetransmitCapacity = 512;
    static constexpr std::uint16_t kMaxRetransmitCount = 64;
    // Budgets of what the UDP loops serve: four times the stream's own packet rate, and timing
    // answers far above what a receiver asks (a few a second).
    static constexpr std::uint32_t kRetransmitPacketsPerSecond = 500;
    static constexpr std::uint32_t kTimingRepliesPerSecond = 50;
    // The TEARDOWN exchange's own deadline.
    static constexpr std::chrono::seconds kTeardownTimeout { 1 };

    // Current 64-bit NTP time: seconds since 1900 above, binary fraction below. Called on the
    // timing thread.
    using NTPTimeProvider = std::function<std::uint64_t()>;
    // The running stream's (seq, rtptime), for a side that joins it; called once, between SETUP
    // and RECORD, on the RTSP queue.
    using LiveRTPAnchorProvider = std::function<std::pair<std::uint16_t, std::uint32_t>()>;
    using OnSessionInterrupted = CallbackSlot<void(std::shared_ptr<RAOPSession>, RAOPInterruptionReason)>;
    using InterruptionHandler = OnSessionInterrupted::Handler;

    // Opens nothing. `role` is "LEFT" or "RIGHT"; `onSessionInterrupted` as if set at once.
    static std::shared_ptr<RAOPSession> create(std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc,
        NTPTimeProvider ntpTimeProvider, InterruptionHandler onSessionInterrupted = {}, RAOPDeadlines deadlines = {});
    // Runs disconnect() (TEARDOWN when connected). May run on one of the session's own threads.
    ~RAOPSession();
    RAOPSession(const RAOPSession&) = delete;
    RAOPSession& operator=(const RAOPSession&) = delete;

    const std::string role;
    const AirPlaySpeaker speaker;
    const std::uint32_t ssrc;

    // The owner's loss report; empty: nobody is told. Any thread, takes the slot's lock: a report
    // already on its way finishes with the handler it copied, the next one gets this one.
    void setOnSessionInterrupted(InterruptionHandler handler);

    // TCP connect, three UDP sockets, both threads, pair-setup or plain OPTIONS, ANNOUNCE, SETUP,
    // RECORD and the initial volume, within 10 s in all. Returns once RECORD succeeded; otherwise
    // the first error (domain "RAOPSession", or the pair-setup's "RAOPCrypto"/"Crypto" errors);
    // "TCP disconnected" when a disconnect ended it. Ends any earlier connection first; what a
    // failed attempt opened stays until disconnect().
    Status connectAndStart(std::uint16_t initialSeq, std::uint32_t initialRTPTimestamp, float initialVolumeDB,
        const LiveRTPAnchorProvider& liveRTPAnchorProvider = {});

    // SET_PARAMETER "volume: %.6f" with dB clamped to -144...0 (not a number: -144). Does nothing
    // when not connected; any answer counts as done, only a failed exchange is an error.
    Status setVolumeDB(float dB);
    // Empties the retransmission ring, then FLUSH with RTP-Info for the first packet after it.
    // Does nothing when not connected or disconnecting; an answer other than 200 is an error.
    Status flush(std::uint16_t seq, std::uint32_t rtpTimestamp);
    // OPTIONS "*"; a failed exchange or a 403/451/454 becomes the loss report. Never fails.
    void sendKeepAliveOptions();
    // Ends a running handshake at once; when connected (or the receiver gave a session), TEARDOWN
    // after the running exchange; then stops and joins both threads and closes the sockets. Safe in
    // any state and more than once; no loss report after it has begun.
    void disconnect();
    // A disconnect for good: a connectAndStart that has not begun its handshake by now fails as
    // cancelled without a request, as does any later one. For an owner that abandons a session
    // whose connect may not have started yet.
    void abandon();
    // The first half of abandon, at once and without waiting: a handshake under way ends, none
    // begins any more. The owner runs abandon (the TEARDOWN) behind it.
    void stopConnecting();

    // One RTP audio packet (payload type 96, marker on the first of a stream), kept in the ring.
    // Eight consecutive network failures (ENETUNREACH, EHOSTUNREACH, ECONNREFUSED, EPIPE) report
    // the speaker lost. Does nothing when not connected.
    void sendRTPAudioPacket(
        std::uint16_t seq, std::uint32_t rtpTimestamp, bool isFirst, std::span<const std::uint8_t> alacPayload);
    // The 20-byte sync packet to the receiver's control port; nothing without one.
    void sendRTPSyncPacket(
        bool isFirst, std::uint32_t currentRTP, std::uint32_t latencySamples, std::uint64_t ntpTimestamp);

    // Any thread, wait-free.
    bool isConnected() const { return isConnected_.load(); }
    std::uint16_t remoteServerPort() const { return remoteServerPort_.load(); }
    std::uint16_t remoteControlPort() const { return remoteControlPort_.load(); }
    std::uint16_t remoteTimingPort() const { return remoteTimingPort_.load(); }
    int ntpSyncExchanges() const { return ntpSyncExchanges_.load(); }
    int retransmittedCount() const { return retransmittedCount_.load(); }
    // Any thread; takes `stateLock`.
    std::string sessionID() const;

    // A TCP connect to ipv4:port within `timeout`; sends nothing. False for a text that is not a
    // dotted IPv4 address. Any thread; blocks at most `timeout` plus socket set-up.
    static bool probeSpeakerReachable(std::string_view ipv4, std::uint16_t port, std::chrono::milliseconds timeout);

private:
    struct RetransmitSlot {
        std::uint16_t seq = 0;
        std::vector<std::uint8_t> packet; // empty: nothing to resend
    };

    RAOPSession(std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc, NTPTimeProvider ntpTimeProvider,
        InterruptionHandler onSessionInterrupted, RAOPDeadlines deadlines);

    // Runs `work` on the RTSP queue and waits for it; inline when already there.
    template <class Work> auto onRTSPQueue(Work&& work) -> decltype(work());

    // Handshake steps; RTSP queue only.
    Status handshake(std::uint64_t generation, std::uint16_t initialSeq, std::uint32_t initialRTPTimestamp,
        float initialVolumeDB, const LiveRTPAnchorProvider& liveRTPAnchorProvider);
    Status openConnection();
    void startThreads();
    Status negotiateChannel();
    Status runPairSetup(bool& fellBack);
    Error passOnPairingError(const Error& error) const;
    Status announceSetupRecord(
        const LiveRTPAnchorProvider& liveRTPAnchorProvider, std::uint16_t& seq, std::uint32_t& rtptime);
    Status applySetupResponse(const RTSPResponse& response);
    Status exchangeVolume(float dB);
    // Sleeps `delay` unless a disconnect raises the stop descriptor first (false then).
    bool waitUnlessStopped(std::chrono::milliseconds delay) const;
    void tearDown(bool wasConnected);

    // One exchange on the RTSP queue, logged when it fails; the handshake's may be cancelled by a
    // disconnect and end by the handshake's deadline.
    Result<RTSPResponse> exchange(const RTSPRequest& request, bool plain = false);
    RTSPConnection::Bounds exchangeBounds() const;

    std::string sessionURI() const;
    std::vector<RTSPHeader> clientHeaders() const;

    // Loss detection.
    bool canStillReport() const;
    void triggerRemoteInterruption(const std::string& context, bool explicitTakeover);
    void inspectTCPForRemoteTakeoverOrEOF();
    void inspectWatchedRTSPSocket(std::uint64_t);
    // A message the receiver sent on its own: its TEARDOWN ends our session.
    void noteReceiverMessage(std::string_view message);

    // What a loop polls: its socket, the RTSP socket (control loop), the session's stop and watch
    // descriptors.
    struct LoopDescriptors {
        int timing = -1;
        int control = -1;
        int tcp = -1;
        int stop = -1;
        int watch = -1;
    };
    static void runTimingResponderLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors);
    static void runControlListenerLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors);
    void answerTimingRequest(int timingFD);
    void serveControlDatagram(int controlFD);
    void handleRetransmitRequest(std::uint16_t firstSeq, std::uint16_t count);
    bool isFromReceiver(const sockaddr_in& source) const;
    void noteDropped(std::uint32_t strangers, std::uint32_t overBudget);
    // One line a second at most: the retransmission requests served and the UDP requests dropped.
    void logUDPRequestSummary();

    // Logs the message as an error line and returns it as an error of this domain, code -1.
    Error makeError(const std::string& message) const;
    Error makeForbiddenError() const;
    void logInfo(const std::string& message) const;

    const NTPTimeProvider ntpTimeProvider_;
    const RAOPDeadlines deadlines_;
    const std::uint32_t sessionURIId_;
    const std::string clientInstance_ = "63C75DE2BE436221";
    const std::string dacpID_ = "63C75DE2BE436221";
    const std::string activeRemote_ = "4620381957";
    const std::optional<in_addr> receiverAddress_; // the only source whose UDP requests are served
    const std::shared_ptr<SerialQueue> rtspQueue_;
    // Level-triggered eventfds, open for the session's life. `stopFD` is raised by disconnect
    // (ends the loops' polls and a handshake's wait) and lowered by the next handshake; `watchFD`
    // tells the control loop to look at the RTSP socket again.
    const int stopFD_;
    const int watchFD_;
    OnSessionInterrupted onSessionInterrupted_;

    // RTSP queue only.
    RTSPConnection rtsp_;
    bool useEncryptedRTSP_ = true;
    bool receiverHoldsSession_ = false; // SETUP answered: a TEARDOWN is owed even before RECORD
    std::string localIP_ = "0.0.0.0";
    std::uint16_t localControlPort_ = 0;
    std::uint16_t localTimingPort_ = 0;
    RTSPConnection::Clock::time_point handshakeDeadline_ {};
    bool inHandshake_ = false;
    std::thread timingThread_;
    std::thread controlThread_;

    // Raises the stop flag and descriptor and moves the generation on (stateLock_ held).
    std::uint64_t raiseStopLocked();

    // The connection's state and the session id.
    mutable std::mutex stateLock_;
    std::uint64_t generation_ = 0; // moved on by every disconnect; a handshake of an older one gives up
    bool hasNotifiedInterruption_ = false;
    bool isClosed_ = false; // abandon() was called: no connect begins any more
    std::string sessionID_ = "1"; // written on the RTSP queue
    // Written under stateLock, read anywhere.
    std::atomic<bool> isConnected_ { false };
    std::atomic<bool> isIntentionallyDisconnecting_ { false };
    std::atomic<bool> stopUDPThreads_ { false };
    std::atomic<bool> watchPending_ { false }; // an inspection of the RTSP socket waits on the queue
    // Posts that inspection from the control listener without allocating. Made by create(), before
    // any thread starts.
    CallRelay watchRelay_;

    // UDP descriptors and the receiver's addresses: shared to send, exclusive to open or close.
    mutable std::shared_mutex udpLock_;
    int audioUDPFD_ = -1;
    int controlUDPFD_ = -1;
    int timingUDPFD_ = -1;
    sockaddr_in remoteAudioAddr_ {};
    sockaddr_in remoteCtrlAddr_ {};
    bool audioUDPConnected_ = false; // to remoteAudioAddr_, from SETUP on

    std::atomic<std::uint16_t> remoteServerPort_ { 0 };
    std::atomic<std::uint16_t> remoteControlPort_ { 0 };
    std::atomic<std::uint16_t> remoteTimingPort_ { 0 };

    UDPSendFailureCounter consecutiveUDPErrors_;
    std::vector<std::uint8_t> audioScratch_; // sending thread only; sized at construction
    std::vector<std::uint8_t> resendScratch_; // control thread only; sized at construction
    RateBudget retransmitBudget_ { kRetransmitPacketsPerSecond }; // control thread only
    RateBudget timingBudget_ { kTimingRepliesPerSecond }; // timing thread only
    // Served and dropped since the last summary line (at most one a second, from either loop).
    std::atomic<std::uint32_t> servedRequests_ { 0 };
    std::atomic<std::uint32_t> servedInPart_ { 0 };
    std::atomic<std::uint32_t> resentPackets_ { 0 };
    std::atomic<std::uint32_t> droppedFromStrangers_ { 0 };
    std::atomic<std::uint32_t> droppedOverBudget_ { 0 };
    std::atomic<std::int64_t> lastDropSummaryNanos_ { 0 };

    std::mutex retransmitLock_;
    std::array<RetransmitSlot, kRetransmitCapacity> retransmitRing_;

    std::atomic<int> ntpSyncExchanges_ { 0 };
    std::atomic<int> retransmittedCount_ { 0 };
};

} // namespace tandrel
