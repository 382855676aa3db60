#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/Result.h"
#include "raop/RAOPCrypto.h"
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

// One client connection to one AirPlay receiver for one channel of the pair: the RTSP handshake
// (plain, or after transient pair-setup over the encrypted channel), volume, flush, keep-alive and
// TEARDOWN; RTP audio and sync packets with a 512-packet retransmission ring; a timing responder
// and a control listener thread; the one loss report.
//
// Threads:
// - connectAndStart: one caller thread (the transmitter's handshake work item); blocks.
// - setVolumeDB, flush, sendKeepAliveOptions: any thread; each exchange takes `rtspLock`.
// - sendRTPAudioPacket, sendRTPSyncPacket: the transmitter's sending thread (one at a time);
//   take `socketsLock` shared and `retransmitLock` for one slot; never wait behind an exchange.
// - disconnect: any thread, also one of the session's own threads; serialised by `lifecycleLock`.
// - The timing thread ("com.quillmarsh.Tandrel.NTP.<role>") and the control thread
//   ("com.quillmarsh.Tandrel.Ctrl.<role>") hold the session weakly while they wait, strongly only
//   while they handle what a poll brought.
// - onSessionInterrupted: at most once per connection, on the global user-initiated queue.
// Lock order: lifecycleLock, then rtspLock, then socketsLock; reportLock and retransmitLock are
// leaves (never held while taking another lock).
class RAOPSession : public std::enable_shared_from_this<RAOPSession> {
public:
    static constexpr std::string_view kErrorDomain = "RAOPSession";
    static constexpr std::size_t kRetransmitCapacity = 512;
    static constexpr std::uint16_t kMaxRetransmitCount = 64;

    // Current 64-bit NTP time: seconds since 1900 above, binary fraction below. Called on the
    // timing thread.
    using NTPTimeProvider = std::function<std::uint64_t()>;
    // The running stream's (seq, rtptime), for a side that joins it; called once, between SETUP
    // and RECORD, on the handshake's thread.
    using LiveRTPAnchorProvider = std::function<std::pair<std::uint16_t, std::uint32_t>()>;
    using InterruptionHandler = std::function<void(std::shared_ptr<RAOPSession>, RAOPInterruptionReason)>;

    // Opens nothing. `role` is "LEFT" or "RIGHT".
    static std::shared_ptr<RAOPSession> create(
        std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc, NTPTimeProvider ntpTimeProvider);
    // Runs disconnect() (TEARDOWN when connected). May run on one of the session's own threads.
    ~RAOPSession();
    RAOPSession(const RAOPSession&) = delete;
    RAOPSession& operator=(const RAOPSession&) = delete;

    const std::string role;
    const AirPlaySpeaker speaker;
    const std::uint32_t ssrc;

    // The owner's loss report; set it before connectAndStart and leave it while connected.
    InterruptionHandler onSessionInterrupted;

    // TCP connect (bounded to 4 s), three UDP sockets, both threads, pair-setup or plain OPTIONS,
    // ANNOUNCE, SETUP, RECORD and the initial volume. Returns once RECORD succeeded; otherwise the
    // first error (domain "RAOPSession", or the pair-setup's "RAOPCrypto"/"Crypto" errors). Ends
    // any earlier connection first; what a failed attempt opened stays until disconnect().
    Status connectAndStart(std::uint16_t initialSeq, std::uint32_t initialRTPTimestamp, float initialVolumeDB,
        LiveRTPAnchorProvider liveRTPAnchorProvider = {});

    // SET_PARAMETER "volume: %.6f" with dB clamped to -144...0 (not a number: -144). Does nothing
    // when not connected; any answer counts as done, only a failed exchange is an error.
    Status setVolumeDB(float dB);
    // Empties the retransmission ring, then FLUSH with RTP-Info for the first packet after it.
    // Does nothing when not connected or disconnecting; an answer other than 200 is an error.
    Status flush(std::uint16_t seq, std::uint32_t rtpTimestamp);
    // OPTIONS "*"; a failed exchange or a 403/451/454 becomes the loss report. Never fails.
    void sendKeepAliveOptions();
    // TEARDOWN when connected (0.5 s bounds), stops and joins both threads, closes the sockets.
    // Safe in any state and more than once; no loss report after it has begun.
    void disconnect();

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
    // Any thread; takes a short lock.
    std::string sessionID() const;

    // A TCP connect to ipv4:port within `timeout`; sends nothing. False for a text that is not a
    // dotted IPv4 address. Any thread; blocks at most `timeout` plus socket set-up.
    static bool probeSpeakerReachable(std::string_view ipv4, std::uint16_t port, std::chrono::milliseconds timeout);

private:
    struct RetransmitSlot {
        std::uint16_t seq = 0;
        std::vector<std::uint8_t> packet; // empty: nothing to resend
    };

    RAOPSession(std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc, NTPTimeProvider ntpTimeProvider);

    // Handshake steps.
    Status openConnection(std::uint64_t generation);
    void startThreads();
    Status negotiateChannel();
    Status runPairSetup(bool& fellBack);
    Error passOnPairingError(const Error& error) const;
    Status announceSetupRecord(
        const LiveRTPAnchorProvider& liveRTPAnchorProvider, std::uint16_t& seq, std::uint32_t& rtptime);
    void applySetupResponse(const RTSPResponse& response);

    // RTSP exchanges; each takes rtspLock. sendRTSP picks the channel by useEncryptedRTSP.
    Result<RTSPResponse> sendRTSP(const RTSPRequest& request);
    Result<RTSPResponse> sendPlaintextRTSP(const RTSPRequest& request);
    Result<RTSPResponse> sendEncryptedRTSP(const RTSPRequest& request);
    // Callers hold rtspLock.
    Status writeAllTCP(std::span<const std::uint8_t> bytes);
    Result<std::vector<std::uint8_t>> readExactTCP(std::size_t count);
    Result<RTSPResponse> readPlaintextRTSPResponse();
    Result<RTSPResponse> readEncryptedRTSPResponse();
    Result<std::vector<std::uint8_t>> readEncryptedFrame();

    std::string sessionURI() const;
    std::vector<RTSPHeader> clientHeaders() const;

    // Loss detection.
    bool canStillReport();
    void triggerRemoteInterruption(const std::string& context, bool explicitTakeover);
    void inspectTCPForRemoteTakeoverOrEOF();
    void resumeDeferredWatch();

    // What a loop polls; `wake` is its own eventfd (disconnect, and for the control loop the
    // end of the handshake, signal it).
    struct LoopDescriptors {
        int timing = -1;
        int control = -1;
        int tcp = -1;
        int wake = -1;
    };
    static void runTimingResponderLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors);
    static void runControlListenerLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors);
    void answerTimingRequest(int timingFD);
    void serveControlDatagram(int controlFD);
    void handleRetransmitRequest(std::uint16_t firstSeq, std::uint16_t count);

    // Logs the message as an error line and returns it as an error of this domain, code -1.
    Error makeError(const std::string& message) const;
    Error makeForbiddenError() const;
    void logInfo(const std::string& message) const;

    const NTPTimeProvider ntpTimeProvider_;
    const std::uint32_t sessionURIId_;
    const std::string clientInstance_ = "63C75DE2BE436221";
    const std::string dacpID_ = "63C75DE2BE436221";
    const std::string activeRemote_ = "4620381957";

    // Serialises connectAndStart's socket set-up, thread starts and disconnect's tear-down.
    std::mutex lifecycleLock_;
    std::uint64_t connectionGeneration_ = 0; // under lifecycleLock; a disconnect moves it on
    std::thread timingThread_; // under lifecycleLock
    std::thread controlThread_; // under lifecycleLock
    int timingWakeFD_ = -1; // eventfd that ends the timing thread's wait; under lifecycleLock
    int controlWakeFD_ = -1; // eventfd that ends the control thread's wait; under lifecycleLock

    // Serialises RTSP exchanges: cseq, crypto, useEncryptedRTSP and closing tcpFD.
    std::mutex rtspLock_;
    int cseq_ = 0;
    RAOPCrypto crypto_;
    std::atomic<bool> useEncryptedRTSP_ { true }; // written by the handshake only
    std::atomic<int> tcpFD_ { -1 };
    std::atomic<bool> watchDeferred_ { false }; // the watch met a running exchange and waits for its end

    // Read by the transmitter's sends; written by the handshake and disconnect.
    mutable std::shared_mutex socketsLock_;
    std::atomic<int> audioUDPFD_ { -1 };
    std::atomic<int> controlUDPFD_ { -1 };
    std::atomic<int> timingUDPFD_ { -1 };
    sockaddr_in remoteAudioAddr_ {};
    sockaddr_in remoteCtrlAddr_ {};

    mutable std::mutex stateLock_; // guards the texts below
    std::string localIP_ = "0.0.0.0";
    std::string sessionID_ = "1";
    std::uint16_t localControlPort_ = 0;
    std::uint16_t localTimingPort_ = 0;

    std::atomic<std::uint16_t> remoteServerPort_ { 0 };
    std::atomic<std::uint16_t> remoteControlPort_ { 0 };
    std::atomic<std::uint16_t> remoteTimingPort_ { 0 };

    // The one-shot report flags have a lock of their own, so that a report from the audio thread
    // never waits behind an RTSP exchange.
    std::mutex reportLock_;
    std::atomic<bool> isConnected_ { false };
    std::atomic<bool> isIntentionallyDisconnecting_ { false };
    bool hasNotifiedInterruption_ = false; // under reportLock
    std::atomic<bool> stopUDPThreads_ { false };

    UDPSendFailureCounter consecutiveUDPErrors_;
    std::vector<std::uint8_t> audioScratch_; // sending thread only; sized at construction
    std::vector<std::uint8_t> resendScratch_; // control thread only; sized at construction

    std::mutex retransmitLock_;
    std::array<RetransmitSlot, kRetransmitCapacity> retransmitRing_;

    std::atomic<int> ntpSyncExchanges_ { 0 };
    std::atomic<int> retransmittedCount_ { 0 };
};

} // namespace tandrel
