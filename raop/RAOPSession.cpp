#include "raop/RAOPSession.h"

#include "core/AsciiCase.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/ThreadName.h"
#include "raop/RAOPPackets.h"
#include "raop/RAOPSessionError.h"
#include "raop/RTSPText.h"
#include "raop/SetupTransport.h"
#include "raop/StampedDatagram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <future>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel {

using namespace std::chrono_literals;

namespace {

// A stock receiver answers 453 to ANNOUNCE while it still releases a session that just ended.
constexpr auto kBusyRetryDelay = 250ms;
constexpr int kStatusNotEnoughBandwidth = 453;
constexpr auto kThreadPollTimeout = 2000ms;
constexpr auto kProbeTimeout = 400ms;
constexpr std::string_view kRTSPUserAgent = "iTunes/12.6.2 (Macintosh; OS X 10.12.6)";
constexpr std::string_view kPairSetupUserAgent = "AirPlay/366.0";
constexpr std::string_view kFallbackLocalIP = "192.168.1.120";
constexpr std::size_t kTimingBufferSize = 128;
constexpr std::size_t kControlBufferSize = 256;
// What the plain-mode watch reads of an unsolicited message in one look.
constexpr std::size_t kPlainWatchBufferSize = 16384;

// M1 statuses of a receiver that does not offer this pair-setup: go on in plain RTSP.
bool isPairSetupNotOffered(int status)
{
    return status == 400 || status == 403 || status == 404 || status == 451 || status == 501;
}

std::string decimal(long long value)
{
    return std::to_string(value);
}

// A dotted IPv4 text as an address; nothing for anything else, so that a bad text never becomes
// 0.0.0.0 (which reaches this machine on Linux).
std::optional<sockaddr_in> ipv4SocketAddress(std::string_view ipv4, std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, std::string(ipv4).c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

// Connects within `timeout`; 0 or the error number (ETIMEDOUT when the time is up). The socket's
// blocking mode is restored.
int connectWithin(int fd, const sockaddr_in& address, std::chrono::milliseconds timeout)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd entry { fd, POLLOUT, 0 };
                const int ready = poll(&entry, 1, static_cast<int>(std::max(left.count(), 0L)));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready == 0) {
                    error = ETIMEDOUT;
                } else if (ready < 0) {
                    error = errno;
                } else {
                    socklen_t size = sizeof error;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                        error = errno;
                }
                break;
            }
        }
    }
    fcntl(fd, F_SETFL, flags);
    return error;
}

std::optional<std::string> getSocketLocalIP(int fd)
{
    sockaddr_in local {};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return std::nullopt;
    char text[16];
    if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

struct BoundUDPSocket {
    int fd = -1;
    std::uint16_t port = 0;
};

// Errors carry the system error number and are not logged.
Result<BoundUDPSocket> bindUDPSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return makeRAOPSessionError("Unable to create UDP socket.", errno);
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in bound {};
    socklen_t size = sizeof bound;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        const int error = errno;
        close(fd);
        return makeRAOPSessionError("Unable to bind UDP socket.", error);
    }
    return BoundUDPSocket { fd, ntohs(bound.sin_port) };
}

void signalEventFD(int fd)
{
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    (void)write(fd, &one, sizeof one);
}

void drainEventFD(int fd)
{
    std::uint64_t count;
    (void)read(fd, &count, sizeof count);
}

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

std::optional<in_addr> receiverAddressOf(std::string_view ipv4)
{
    const auto address = ipv4SocketAddress(ipv4, 0);
    return address ? std::optional(address->sin_addr) : std::nullopt;
}

std::int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "volume: %.6f\r\n" in the C locale.
std::string volumeBody(float dB)
{
    const double clamped = std::isfinite(dB) ? std::clamp(static_cast<double>(dB), -144.0, 0.0) : -144.0;
    char digits[32];
    auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), clamped, std::chars_format::fixed, 6);
    return "volume: " + std::string(digits, end) + "\r\n";
}

std::uint32_t randomSessionURIId()
{
    std::random_device source;
    return std::uniform_int_distribution<std::uint32_t>(100000000u, 3999999999u)(source);
}

} // namespace

std::shared_ptr<RAOPSession> RAOPSession::create(std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc,
    NTPTimeProvider ntpTimeProvider, InterruptionHandler onSessionInterrupted, RAOPDeadlines deadlines)
{
    auto session = std::shared_ptr<RAOPSession>(new RAOPSession(std::move(role), std::move(speaker), ssrc,
        std::move(ntpTimeProvider), std::move(onSessionInterrupted), deadlines));
    session->watchRelay_ = CallRelay::make<RAOPSession, &RAOPSession::inspectWatchedRTSPSocket>(session);
    return session;
}

RAOPSession::RAOPSession(std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc, NTPTimeProvider ntpTimeProvider,
    InterruptionHandler onSessionInterrupted, RAOPDeadlines deadlines)
    : role(std::move(role))
    , speaker(std::move(speaker))
    , ssrc(ssrc)
    , ntpTimeProvider_(std::move(ntpTimeProvider))
    , deadlines_(deadlines)
    , sessionURIId_(randomSessionURIId())
    , receiverAddress_(receiverAddressOf(this->speaker.ipv4Address))
    , rtspQueue_(SerialQueue::create("com.quillmarsh.Tandrel.RTSP." + this->role))
    , stopFD_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , watchFD_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , onSessionInterrupted_(std::move(onSessionInterrupted))
{
    // Sized here so that the sending and control threads never allocate for a packet of one ALAC frame.
    constexpr std::size_t kAudioPacketSize = RAOPPackets::kRTPHeaderSize + 1412;
    audioScratch_.reserve(kAudioPacketSize);
    resendScratch_.reserve(RAOPPackets::kRetransmitHeaderSize + kAudioPacketSize);
    for (auto& slot : retransmitRing_)
        slot.packet.reserve(kAudioPacketSize);
}

RAOPSession::~RAOPSession()
{
    // Every task of the RTSP queue holds the session, so none runs now: what the queue owns is
    // this thread's to end, here and at once (this may be the queue's thread or a loop's).
    bool wasConnected;
    {
        std::lock_guard state(stateLock_);
        isIntentionallyDisconnecting_ = true;
        wasConnected = isConnected_.exchange(false);
    }
    stopUDPThreads_ = true;
    signalEventFD(stopFD_);
    tearDown(wasConnected);
    for (int fd : { stopFD_, watchFD_ }) {
        if (fd >= 0)
            close(fd);
    }
}

void RAOPSession::setOnSessionInterrupted(InterruptionHandler handler)
{
    onSessionInterrupted_.set(std::move(handler));
}

std::string RAOPSession::sessionID() const
{
    std::lock_guard state(stateLock_);
    return sessionID_;
}

template <class Work> auto RAOPSession::onRTSPQueue(Work&& work) -> decltype(work())
{
    using Value = decltype(work());
    if (rtspQueue_->isCurrent())
        return work();
    // The task holds the session; `work` lives on this stack, which waits until it has run.
    std::promise<Value> done;
    auto future = done.get_future();
    rtspQueue_->async([self = shared_from_this(), &work, &done] {
        if constexpr (std::is_void_v<Value>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    return future.get();
}

// MARK: - Handshake

Status RAOPSession::connectAndStart(std::uint16_t initialSeq, std::uint32_t initialRTPTimestamp, float initialVolumeDB,
    const LiveRTPAnchorProvider& liveRTPAnchorProvider)
{
    disconnect();
    std::uint64_t generation;
    {
        // A connection of its own: a disconnect that began before this is overtaken by it, an
        // abandon is not.
        std::lock_guard state(stateLock_);
        if (isClosed_)
            return makeError(std::string(RTSPConnection::kCancelledText));
        generation = ++generation_;
        isIntentionallyDisconnecting_ = false;
        hasNotifiedInterruption_ = false;
    }
    consecutiveUDPErrors_.reset();
    return onRTSPQueue([&] {
        inHandshake_ = true;
        handshakeDeadline_ = RTSPConnection::Clock::now() + deadlines_.handshake;
        Status status = handshake(generation, initialSeq, initialRTPTimestamp, initialVolumeDB, liveRTPAnchorProvider);
        inHandshake_ = false;
        return status;
    });
}

Status RAOPSession::handshake(std::uint64_t generation, std::uint16_t initialSeq, std::uint32_t initialRTPTimestamp,
    float initialVolumeDB, const LiveRTPAnchorProvider& liveRTPAnchorProvider)
{
    {
        // The stop flag and descriptor are lowered for this connection while it is current; a
        // disconnect raises both under the same lock, before or after, never in between.
        std::lock_guard state(stateLock_);
        if (generation != generation_)
            return makeError(std::string(RTSPConnection::kCancelledText));
        drainEventFD(stopFD_);
        stopUDPThreads_ = false;
    }
    if (auto opened = openConnection(); !opened)
        return opened;
    if (auto negotiated = negotiateChannel(); !negotiated)
        return negotiated;

    std::uint16_t seq = initialSeq;
    std::uint32_t rtptime = initialRTPTimestamp;
    if (auto recorded = announceSetupRecord(liveRTPAnchorProvider, seq, rtptime); !recorded)
        return recorded;

    {
        // A disconnect that began during the handshake wins: never report connected after it.
        std::lock_guard state(stateLock_);
        if (generation != generation_)
            return makeError(std::string(RTSPConnection::kCancelledText));
        isConnected_ = true;
    }
    // The control listener began its wait before the session was connected, without the RTSP
    // socket: have it look again now.
    signalEventFD(watchFD_);
    (void)exchangeVolume(initialVolumeDB); // a refusal leaves the receiver at its own volume
    logInfo("[" + role + "] Streaming RECORD actif sur « " + speaker.displayName() + " » (server_port="
        + decimal(remoteServerPort_) + ", ctrl_port=" + decimal(remoteControlPort_) + ", timing_port="
        + decimal(remoteTimingPort_) + ", seq=" + decimal(seq) + ", rtptime=" + decimal(rtptime) + ")");
    return {};
}

Status RAOPSession::openConnection()
{
    const std::string& name = speaker.displayName();
    const auto address = ipv4SocketAddress(speaker.ipv4Address, speaker.port);
    const int connectError = address ? rtsp_.open(*address, exchangeBounds()) : EINVAL;
    if (connectError == ECANCELED)
        return makeError(std::string(RTSPConnection::kCancelledText));
    if (connectError == EMFILE || connectError == ENFILE)
        return makeError("Unable to create TCP socket to " + name);
    if (connectError != 0)
        return makeError("TCP connection to " + name + " refused or offline (" + speaker.ipv4Address + ":"
            + decimal(speaker.port) + ", errno=" + decimal(connectError) + ")");
    localIP_ = getSocketLocalIP(rtsp_.fd()).value_or(std::string(kFallbackLocalIP));

    {
        std::unique_lock udp(udpLock_);
        int* udpSockets[] = { &audioUDPFD_, &controlUDPFD_, &timingUDPFD_ };
        std::uint16_t* ports[] = { nullptr, &localControlPort_, &localTimingPort_ };
        for (std::size_t i = 0; i < std::size(udpSockets); ++i) {
            auto bound = bindUDPSocket();
            if (!bound)
                return bound.error();
            *udpSockets[i] = bound->fd;
            if (ports[i])
                *ports[i] = bound->port;
        }
        if (!StampedDatagram::enableStamps(timingUDPFD_))
            logInfo("[" + role + "] Horodatage noyau refusé sur le port timing (errno=" + decimal(errno)
                + ") : une requête qui attend est datée à sa lecture");
    }
    startThreads();
    logInfo("[" + role + "] Connecté à « " + name + " » (" + speaker.ipv4Address + ":" + decimal(speaker.port)
        + "), UDP ctrl=" + decimal(localControlPort_) + " timing=" + decimal(localTimingPort_));
    return {};
}

void RAOPSession::startThreads()
{
    // The descriptors stay open until the tear-down has joined both threads.
    LoopDescriptors descriptors;
    {
        std::shared_lock udp(udpLock_);
        descriptors = { timingUDPFD_, controlUDPFD_, rtsp_.fd(), stopFD_, watchFD_ };
    }
    std::weak_ptr<RAOPSession> weakSelf = weak_from_this();
    timingThread_ = std::thread([weakSelf, descriptors, label = "com.quillmarsh.Tandrel.NTP." + role] {
        setCurrentThreadName(label);
        runTimingResponderLoop(weakSelf, descriptors);
    });
    controlThread_ = std::thread([weakSelf, descriptors, label = "com.quillmarsh.Tandrel.Ctrl." + role] {
        setCurrentThreadName(label);
        runControlListenerLoop(weakSelf, descriptors);
    });
}

Status RAOPSession::negotiateChannel()
{
    bool pair = speaker.encryptionTypes.empty();
    for (auto piece : RTSPText::splitDroppingEmpty(speaker.encryptionTypes, ','))
        pair = pair || RTSPText::trimBlanks(piece) == "4";
    if (pair) {
        bool fellBack = false;
        if (auto paired = runPairSetup(fellBack); !paired)
            return paired;
        if (!fellBack)
            return {};
    }

    useEncryptedRTSP_ = false;
    auto response = exchange({ "OPTIONS", "*", clientHeaders(), {} });
    if (!response)
        return response.error();
    if (response->statusCode == 200) {
        logInfo("[" + role + "] Session RTSP non chiffrée (et=0) négociée avec « " + speaker.displayName() + " »");
        return {};
    }
    if (response->statusCode == 403)
        return makeForbiddenError();
    return makeError("[" + role + "] Receiver \"" + speaker.displayName() + "\" rejected the RTSP session (HTTP "
        + decimal(response->statusCode) + ", et=" + speaker.encryptionTypes + ")");
}

Status RAOPSession::runPairSetup(bool& fellBack)
{
    const std::string& name = speaker.displayName();
    const std::vector<RTSPHeader> headers = {
        { "Content-Type", "application/pairing+tlv8" },
        { "X-Apple-HKP", "4" },
        { "User-Agent", std::string(kPairSetupUserAgent) },
    };
    // What a POST's answer means is the session's to say; those errors come back unchanged (and
    // logged already), the pairing's own are logged on their way out.
    bool answerEndedIt = false;
    const Status paired = rtsp_.crypto().runPairSetup(
        [&](PairSetupStep step, std::span<const std::uint8_t> body) -> Result<std::vector<std::uint8_t>> {
            answerEndedIt = true;
            auto answer = exchange({ "POST", "/pair-setup", headers, { body.begin(), body.end() } }, true);
            if (!answer)
                return answer.error();
            const int status = answer->statusCode;
            if (step == PairSetupStep::m1 && isPairSetupNotOffered(status)) {
                logInfo("[" + role + "] Pair-Setup HKP=4 indisponible sur « " + name + " » (HTTP " + decimal(status)
                    + "), tentative en RTSP standard…");
                fellBack = true;
                return makeRAOPSessionError("pair-setup not offered");
            }
            if (step == PairSetupStep::m3 && status == 403)
                return makeForbiddenError();
            if (status != 200)
                return makeError("[" + role + "] Pair-Setup " + (step == PairSetupStep::m1 ? "M1/M2" : "M3/M4")
                    + " failed on " + name + ": HTTP " + decimal(status));
            answerEndedIt = false;
            return std::move(answer->body);
        });
    if (fellBack)
        return {};
    if (!paired)
        return answerEndedIt ? paired.error() : passOnPairingError(paired.error());

    useEncryptedRTSP_ = true;
    logInfo("[" + role + "] Pair-Setup SRP-6a 3072-bit + canal ChaCha20-Poly1305 établi avec « " + name + " »");
    return {};
}

Error RAOPSession::passOnPairingError(const Error& error) const
{
    // Not the session's own error: handed on unchanged, but logged so that a broken M2 or M4 shows.
    DiagnosticLogger::shared().log(LogCategory::raop, "[" + role + "] " + error.message, true);
    return error;
}

Status RAOPSession::announceSetupRecord(
    const LiveRTPAnchorProvider& liveRTPAnchorProvider, std::uint16_t& seq, std::uint32_t& rtptime)
{
    const std::string& name = speaker.displayName();
    const std::string uri = sessionURI();

    auto headers = clientHeaders();
    headers.insert(headers.begin(), { "Content-Type", "application/sdp" });
    const std::string sdp = RAOPPackets::announceSDP(sessionURIId_, localIP_);
    const RTSPRequest announceRequest { "ANNOUNCE", uri, headers, std::vector<std::uint8_t>(sdp.begin(), sdp.end()) };
    auto announce = exchange(announceRequest);
    if (announce && announce->statusCode == kStatusNotEnoughBandwidth) {
        // Busy with the session of a sender that just left (often our own last stream): once more.
        logInfo("[" + role + "] ANNOUNCE refusé par « " + name + " » (code 453), nouvel essai dans 250 ms");
        if (!waitUnlessStopped(kBusyRetryDelay))
            return makeError(std::string(RTSPConnection::kCancelledText));
        announce = exchange(announceRequest);
    }
    if (!announce)
        return announce.error();
    if (announce->statusCode == 403)
        return makeForbiddenError();
    if (announce->statusCode != 200)
        return makeError("[" + role + "] ANNOUNCE failed on " + name + ": code " + decimal(announce->statusCode));

    headers = clientHeaders();
    headers.insert(headers.begin(),
        { "Transport",
            "RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=" + decimal(localControlPort_)
                + ";timing_port=" + decimal(localTimingPort_) });
    auto setup = exchange({ "SETUP", uri, headers, {} });
    if (!setup)
        return setup.error();
    if (setup->statusCode != 200)
        return makeError("[" + role + "] SETUP failed on " + name + ": code " + decimal(setup->statusCode));
    receiverHoldsSession_ = true;
    if (auto applied = applySetupResponse(*setup); !applied)
        return applied;

    if (liveRTPAnchorProvider)
        std::tie(seq, rtptime) = liveRTPAnchorProvider();

    headers = clientHeaders();
    headers.insert(headers.begin(),
        { { "Session", sessionID() }, { "Range", "npt=0-" },
            { "RTP-Info", "seq=" + decimal(seq) + ";rtptime=" + decimal(rtptime) } });
    auto record = exchange({ "RECORD", uri, headers, {} });
    if (!record)
        return record.error();
    if (record->statusCode != 200)
        return makeError("[" + role + "] RECORD failed on " + name + ": code " + decimal(record->statusCode));
    return {};
}

Status RAOPSession::applySetupResponse(const RTSPResponse& response)
{
    const std::string& name = speaker.displayName();
    const SetupTransport transport = SetupTransport::parse(response);
    // The Session value goes back out in every later request: a line break in it would add
    // headers of the receiver's choosing.
    if (transport.sessionID && RTSPText::hasControlCharacters(*transport.sessionID))
        return makeError("[" + role + "] SETUP answer of " + name + " has control characters in its Session header");
    if (transport.sessionID) {
        std::lock_guard state(stateLock_);
        sessionID_ = *transport.sessionID;
    }
    if (transport.serverPort)
        remoteServerPort_ = *transport.serverPort;
    if (transport.controlPort)
        remoteControlPort_ = *transport.controlPort;
    if (transport.timingPort)
        remoteTimingPort_ = *transport.timingPort;
    if (remoteServerPort_ == 0 || transport.hasMalformedPort)
        return makeError("[" + role + "] Audio UDP port not returned by SETUP on " + name);

    // The address was checked by the connect; the same text cannot fail to parse here.
    const auto audio = ipv4SocketAddress(speaker.ipv4Address, remoteServerPort_);
    const auto control = ipv4SocketAddress(speaker.ipv4Address, remoteControlPort_);
    std::unique_lock udp(udpLock_);
    remoteAudioAddr_ = audio.value_or(sockaddr_in {});
    remoteCtrlAddr_ = control.value_or(sockaddr_in {});
    // Connected, the audio socket keeps its route instead of looking it up for every datagram.
    // A receiver's ICMP answer then fails the next send with ECONNREFUSED; that datagram is not
    // sent, so the one after it goes out: such failures never make a run of eight. Without a
    // route yet, the socket stays unconnected and each send names the address.
    audioUDPConnected_ = audioUDPFD_ >= 0
        && ::connect(audioUDPFD_, reinterpret_cast<const sockaddr*>(&remoteAudioAddr_), sizeof remoteAudioAddr_) == 0;
    return {};
}

std::string RAOPSession::sessionURI() const
{
    return "rtsp://" + localIP_ + "/" + decimal(sessionURIId_);
}

std::vector<RTSPHeader> RAOPSession::clientHeaders() const
{
    return {
        { "Client-Instance", clientInstance_ },
        { "DACP-ID", dacpID_ },
        { "Active-Remote", activeRemote_ },
        { "User-Agent", std::string(kRTSPUserAgent) },
    };
}

// MARK: - Stream control

Status RAOPSession::setVolumeDB(float dB)
{
    return onRTSPQueue([&] { return exchangeVolume(dB); });
}

Status RAOPSession::exchangeVolume(float dB)
{
    if (!isConnected_ || !rtsp_.isOpen())
        return Status {};
    const std::string body = volumeBody(dB);
    auto headers = clientHeaders();
    headers.insert(headers.begin(), { { "Session", sessionID_ }, { "Content-Type", "text/parameters" } });
    auto response
        = exchange({ "SET_PARAMETER", sessionURI(), headers, std::vector<std::uint8_t>(body.begin(), body.end()) });
    if (!response)
        return Status(response.error());
    return Status {};
}

Status RAOPSession::flush(std::uint16_t seq, std::uint32_t rtpTimestamp)
{
    return onRTSPQueue([&]() -> Status {
        if (!isConnected_ || isIntentionallyDisconnecting_ || !rtsp_.isOpen())
            return {};
        {
            // Nothing sent before the flush may be resent after it; the slots keep their numbers.
            std::lock_guard ring(retransmitLock_);
            for (auto& slot : retransmitRing_)
                slot.packet.clear();
        }
        auto headers = clientHeaders();
        headers.insert(headers.begin(),
            { { "Session", sessionID_ }, { "Range", "npt=0-" },
                { "RTP-Info", "seq=" + decimal(seq) + ";rtptime=" + decimal(rtpTimestamp) } });
        auto response = exchange({ "FLUSH", sessionURI(), headers, {} });
        if (!response)
            return response.error();
        if (response->statusCode != 200)
            return makeError(
                "[" + role + "] FLUSH failed on " + speaker.displayName() + ": code " + decimal(response->statusCode));
        logInfo("[" + role + "] RTSP FLUSH effectué sur « " + speaker.displayName() + " » (seq=" + decimal(seq)
            + ", rtptime=" + decimal(rtpTimestamp) + ")");
        return {};
    });
}

void RAOPSession::sendKeepAliveOptions()
{
    onRTSPQueue([&] {
        if (!isConnected_ || isIntentionallyDisconnecting_ || !rtsp_.isOpen())
            return;
        auto response = exchange(
            { "OPTIONS", "*", { { "Session", sessionID_ }, { "User-Agent", std::string(kRTSPUserAgent) } }, {} });
        const std::string quotedName = "\"" + speaker.displayName() + "\"";
        if (!response) {
            if (isConnected_ && !isIntentionallyDisconnecting_)
                triggerRemoteInterruption(
                    "RTSP channel interrupted on " + quotedName + " (" + response.error().message + ")", false);
            return;
        }
        const int status = response->statusCode;
        if (status == 403 || status == 451 || status == 454)
            triggerRemoteInterruption(
                "RTSP session revoked on " + quotedName + " (HTTP " + decimal(status) + ")", true);
    });
}

bool RAOPSession::waitUnlessStopped(std::chrono::milliseconds delay) const
{
    pollfd entry { stopFD_, POLLIN, 0 };
    int ready;
    do
        ready = poll(&entry, 1, static_cast<int>(delay.count()));
    while (ready < 0 && errno == EINTR);
    return ready == 0;
}

void RAOPSession::abandon()
{
    stopConnecting();
    disconnect();
}

void RAOPSession::stopConnecting()
{
    std::lock_guard state(stateLock_);
    isClosed_ = true;
    raiseStopLocked();
}

std::uint64_t RAOPSession::raiseStopLocked()
{
    isIntentionallyDisconnecting_ = true;
    // Ends the loops' waits and a handshake's; an exchange of a connected session is not a
    // handshake's and finishes first: the TEARDOWN queues behind it.
    stopUDPThreads_ = true;
    signalEventFD(stopFD_);
    return ++generation_;
}

void RAOPSession::disconnect()
{
    bool wasConnected;
    std::uint64_t generation;
    {
        std::lock_guard state(stateLock_);
        generation = raiseStopLocked();
        wasConnected = isConnected_.exchange(false);
    }
    onRTSPQueue([&] {
        {
            // A connect that came after this call owns the session now; the disconnect it began
            // with has ended what this one would have.
            std::lock_guard state(stateLock_);
            if (generation != generation_)
                return;
        }
        tearDown(wasConnected);
    });
}

void RAOPSession::tearDown(bool wasConnected)
{
    if ((wasConnected || receiverHoldsSession_) && rtsp_.isOpen()) {
        // The answer and any error are of no use any more.
        (void)rtsp_.exchange({ "TEARDOWN", sessionURI(),
                                 { { "Session", sessionID_ }, { "User-Agent", std::string(kRTSPUserAgent) } }, {} },
            useEncryptedRTSP_, { RTSPConnection::Clock::now() + kTeardownTimeout, -1 });
    }
    receiverHoldsSession_ = false;
    // The loops poll the sockets below: they end before any descriptor is closed, so that a number
    // the system hands out again is never used by a loop still running.
    for (std::thread* thread : { &timingThread_, &controlThread_ }) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach(); // the session ends on one of its own threads
        else
            thread->join();
    }
    watchPending_ = false;
    drainEventFD(watchFD_);
    rtsp_.close();
    std::unique_lock udp(udpLock_);
    closeDescriptor(audioUDPFD_);
    audioUDPConnected_ = false;
    closeDescriptor(controlUDPFD_);
    closeDescriptor(timingUDPFD_);
}

// MARK: - RTSP exchange

RTSPConnection::Bounds RAOPSession::exchangeBounds() const
{
    const auto deadline = RTSPConnection::Clock::now() + deadlines_.exchange;
    if (!inHandshake_)
        return { deadline, -1 };
    return { std::min(deadline, handshakeDeadline_), stopFD_ };
}

Result<RTSPResponse> RAOPSession::exchange(const RTSPRequest& request, bool plain)
{
    auto response = rtsp_.exchange(
        request, useEncryptedRTSP_ && !plain, exchangeBounds(), [this](const RTSPResponse& receiverRequest) {
            noteReceiverMessage(receiverRequest.startLine);
        });
    // The session's own errors are logged once here; the channel's come back as they are.
    if (!response && response.error().domain == kRAOPSessionErrorDomain)
        DiagnosticLogger::shared().log(LogCategory::raop, response.error().message, true);
    return response;
}

// MARK: - RTP packets

void RAOPSession::sendRTPAudioPacket(
    std::uint16_t seq, std::uint32_t rtpTimestamp, bool isFirst, std::span<const std::uint8_t> alacPayload)
{
    if (!isConnected_)
        return;
    int sendError = 0;
    {
        std::shared_lock udp(udpLock_);
        const int fd = audioUDPFD_;
        if (fd < 0)
            return;
        RAOPPackets::writeAudioPacket(audioScratch_, seq, rtpTimestamp, ssrc, isFirst, alacPayload);
        {
            // Stored before it is sent, so that a packet whose send failed can still be resent.
            std::lock_guard ring(retransmitLock_);
            auto& slot = retransmitRing_[seq & (kRetransmitCapacity - 1)];
            slot.seq = seq;
            slot.packet.assign(audioScratch_.begin(), audioScratch_.end());
        }
        // Never blocks the sending thread: a full buffer is an error that does not count.
        const ssize_t sent = audioUDPConnected_
            ? ::send(fd, audioScratch_.data(), audioScratch_.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
            : sendto(fd, audioScratch_.data(), audioScratch_.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&remoteAudioAddr_), sizeof remoteAudioAddr_);
        sendError = sent < 0 ? errno : 0;
    }
    if (sendError == 0) {
        consecutiveUDPErrors_.recordSuccess();
        return;
    }
    if (consecutiveUDPErrors_.recordFailure(sendError))
        triggerRemoteInterruption(
            "Audio UDP port closed by \"" + speaker.displayName() + "\" (errno=" + decimal(sendError) + ")", false);
}

void RAOPSession::sendRTPSyncPacket(
    bool isFirst, std::uint32_t currentRTP, std::uint32_t latencySamples, std::uint64_t ntpTimestamp)
{
    if (!isConnected_ || remoteControlPort_ == 0)
        return;
    std::shared_lock udp(udpLock_);
    if (controlUDPFD_ < 0)
        return;
    const auto packet = RAOPPackets::syncPacket(isFirst, currentRTP, latencySamples, ntpTimestamp);
    (void)sendto(controlUDPFD_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
        reinterpret_cast<const sockaddr*>(&remoteCtrlAddr_), sizeof remoteCtrlAddr_);
}

void RAOPSession::handleRetransmitRequest(std::uint16_t firstSeq, std::uint16_t count)
{
    if (count == 0 || remoteControlPort_ == 0)
        return;
    int resent = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto seq = static_cast<std::uint16_t>(firstSeq + i);
        {
            std::lock_guard ring(retransmitLock_);
            const auto& slot = retransmitRing_[seq & (kRetransmitCapacity - 1)];
            if (slot.seq != seq || slot.packet.empty())
                continue; // overwritten by a newer packet, flushed, or never sent
            RAOPPackets::writeRetransmittedPacket(resendScratch_, seq, slot.packet);
        }
        std::shared_lock udp(udpLock_);
        if (controlUDPFD_ < 0)
            return;
        (void)sendto(controlUDPFD_, resendScratch_.data(), resendScratch_.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
            reinterpret_cast<const sockaddr*>(&remoteCtrlAddr_), sizeof remoteCtrlAddr_);
        ++resent;
    }
    retransmittedCount_ += resent;
    // Summed up with the dropped ones: a flood of requests (the source address is easily forged)
    // must not flood the log.
    ++servedRequests_;
    resentPackets_ += static_cast<std::uint32_t>(resent);
    logUDPRequestSummary();
}

// MARK: - Threads

// The loops hold the session only while they handle what a poll brought, never while they wait:
// the owner letting go then ends the session at once (its tear-down wakes and joins the loops).
// When a loop held the last reference, the session ended on that very thread and the loop stops
// before it touches a descriptor again.

void RAOPSession::runTimingResponderLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors)
{
    while (!weakSession.expired()) {
        pollfd entries[] = { { descriptors.timing, POLLIN, 0 }, { descriptors.stop, POLLIN, 0 } };
        const int ready = poll(entries, 2, static_cast<int>(kThreadPollTimeout.count()));
        auto session = weakSession.lock();
        if (!session || session->stopUDPThreads_)
            return;
        if (ready > 0 && (entries[0].revents & POLLIN))
            session->answerTimingRequest(descriptors.timing);
        session->logUDPRequestSummary();
    }
}

void RAOPSession::runControlListenerLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors)
{
    while (!weakSession.expired()) {
        pollfd entries[] = { { descriptors.control, POLLIN, 0 }, { descriptors.stop, POLLIN, 0 },
            { descriptors.watch, POLLIN, 0 }, { -1, 0, 0 } };
        {
            auto session = weakSession.lock();
            if (!session || session->stopUDPThreads_)
                return;
            // The RTSP socket only while a report could still come of it (a hung-up socket that has
            // been reported would otherwise end every poll at once), and not while an inspection
            // of it waits on the RTSP queue.
            if (!session->watchPending_ && session->canStillReport())
                entries[3] = { descriptors.tcp, POLLIN | POLLERR | POLLHUP, 0 };
        }
        const int ready = poll(entries, 4, static_cast<int>(kThreadPollTimeout.count()));
        auto session = weakSession.lock();
        if (!session || session->stopUDPThreads_)
            return;
        if (ready > 0 && (entries[2].revents & POLLIN))
            drainEventFD(descriptors.watch); // connected, or an inspection done: the next wait is set up afresh
        if (ready > 0 && entries[3].fd >= 0 && entries[3].revents != 0) {
            // The RTSP socket is the queue's: the look at it waits there for the running exchange.
            session->watchPending_ = true;
            session->watchRelay_.post(*session->rtspQueue_);
        }
        if (ready > 0 && (entries[0].revents & POLLIN))
            session->serveControlDatagram(descriptors.control);
        session->logUDPRequestSummary();
    }
}

bool RAOPSession::isFromReceiver(const sockaddr_in& source) const
{
    return source.sin_family == AF_INET && receiverAddress_
        && source.sin_addr.s_addr == receiverAddress_->s_addr;
}

void RAOPSession::answerTimingRequest(int timingFD)
{
    std::uint8_t buffer[kTimingBufferSize];
    const auto datagram = StampedDatagram::receive(timingFD, buffer);
    if (!datagram)
        return;
    const std::span request(buffer, datagram->size);
    if (!RAOPPackets::isTimingRequest(request))
        return;
    // Answered only to the receiver, and only so often: a reply to anyone who asks would make the
    // session a reflector.
    if (!isFromReceiver(datagram->source))
        return noteDropped(1, 0);
    if (timingBudget_.grant(1, std::chrono::steady_clock::now()) == 0)
        return noteDropped(0, 1);
    // The arrival is on the kernel's real-time clock and the answer on the session's own: it is
    // carried over as its age, read beside the transmit time.
    const std::uint64_t transmitted = ntpTimeProvider_();
    const std::uint64_t received = transmitted - RAOPPackets::ntpDuration(datagram->age());
    const auto reply = RAOPPackets::timingReply(request, received, transmitted);
    ++ntpSyncExchanges_; // counted first: whoever sees the reply sees the count
    (void)sendto(timingFD, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
        reinterpret_cast<const sockaddr*>(&datagram->source), datagram->sourceSize);
}

void RAOPSession::serveControlDatagram(int controlFD)
{
    std::uint8_t buffer[kControlBufferSize];
    sockaddr_in source {};
    socklen_t sourceSize = sizeof source;
    const ssize_t received
        = recvfrom(controlFD, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &sourceSize);
    if (received <= 0)
        return;
    auto request = RAOPPackets::parseRetransmitRequest(std::span(buffer, static_cast<std::size_t>(received)));
    if (!request)
        return;
    if (!isFromReceiver(source))
        return noteDropped(1, 0);
    const std::uint16_t wanted = std::min(request->count, kMaxRetransmitCount);
    const auto granted
        = static_cast<std::uint16_t>(retransmitBudget_.grant(wanted, std::chrono::steady_clock::now()));
    // Counted in requests, as every figure of the summary is: one cut short is served in part.
    if (granted == 0) {
        if (wanted > 0)
            noteDropped(0, 1);
        return;
    }
    if (granted < wanted)
        ++servedInPart_;
    handleRetransmitRequest(request->firstSeq, granted);
}

void RAOPSession::noteDropped(std::uint32_t strangers, std::uint32_t overBudget)
{
    droppedFromStrangers_ += strangers;
    droppedOverBudget_ += overBudget;
    logUDPRequestSummary();
}

void RAOPSession::logUDPRequestSummary()
{
    if (servedRequests_ == 0 && droppedFromStrangers_ == 0 && droppedOverBudget_ == 0)
        return;
    // One line a second at most, from whichever loop claims the second first.
    const std::int64_t now = steadyNanos();
    std::int64_t last = lastDropSummaryNanos_;
    if (now - last < std::chrono::nanoseconds(1s).count() || !lastDropSummaryNanos_.compare_exchange_strong(last, now))
        return;
    const std::uint32_t served = servedRequests_.exchange(0);
    const std::uint32_t inPart = servedInPart_.exchange(0);
    const std::uint32_t resent = resentPackets_.exchange(0);
    const std::uint32_t strangers = droppedFromStrangers_.exchange(0);
    const std::uint32_t overBudget = droppedOverBudget_.exchange(0);
    logInfo("[" + role + "] UDP requests: " + decimal(served) + " retransmission requests served, " + decimal(resent)
        + " packets resent; dropped: " + decimal(strangers) + " from other addresses than " + speaker.ipv4Address
        + ", " + decimal(overBudget) + " over the budget; " + decimal(inPart) + " served in part for the budget");
}

// MARK: - Loss detection

bool RAOPSession::canStillReport() const
{
    if (!isConnected_ || isIntentionallyDisconnecting_)
        return false;
    std::lock_guard state(stateLock_);
    return !hasNotifiedInterruption_;
}

void RAOPSession::triggerRemoteInterruption(const std::string& context, bool explicitTakeover)
{
    {
        std::lock_guard state(stateLock_);
        if (isIntentionallyDisconnecting_ || hasNotifiedInterruption_)
            return;
        hasNotifiedInterruption_ = true;
        isConnected_ = false;
    }
    // The handler of this moment: one installed later serves the next connection's report.
    auto handler = onSessionInterrupted_.get();
    std::weak_ptr<RAOPSession> weakSelf = weak_from_this();
    globalQueue().async([weakSelf, handler = std::move(handler), context, explicitTakeover,
                            name = speaker.displayName(), ipv4 = speaker.ipv4Address, port = speaker.port] {
        auto session = weakSelf.lock();
        if (!session)
            return;
        RAOPInterruptionReason reason;
        if (explicitTakeover)
            reason = RAOPInterruptionReason::externalTakeover(context);
        else if (probeSpeakerReachable(ipv4, port, kProbeTimeout))
            reason = RAOPInterruptionReason::externalTakeover("External AirPlay takeover detected on \"" + name + "\"");
        else
            reason = RAOPInterruptionReason::networkLost(
                "Speaker \"" + name + "\" unreachable on the network (" + ipv4 + ")");
        if (handler)
            (*handler)(session, std::move(reason));
    });
}

void RAOPSession::inspectWatchedRTSPSocket(std::uint64_t)
{
    inspectTCPForRemoteTakeoverOrEOF();
    watchPending_ = false;
    signalEventFD(watchFD_);
}

void RAOPSession::inspectTCPForRemoteTakeoverOrEOF()
{
    const int fd = rtsp_.fd();
    if (fd < 0 || !canStillReport())
        return;
    pollfd entry { fd, POLLIN | POLLERR | POLLHUP, 0 };
    if (poll(&entry, 1, 0) <= 0)
        return; // a running exchange took what woke the watch
    if (entry.revents & (POLLERR | POLLHUP))
        return triggerRemoteInterruption({}, false);
    if (!(entry.revents & POLLIN))
        return;

    std::uint8_t peek;
    const ssize_t peeked = recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0)
        return triggerRemoteInterruption({}, false);
    if (peeked < 0)
        return;

    std::string message;
    if (useEncryptedRTSP_) {
        // A disconnect ends the wait for a frame that trickles in.
        auto plaintext = rtsp_.readEncryptedFrame({ RTSPConnection::Clock::now() + deadlines_.exchange, stopFD_ });
        if (!plaintext)
            return triggerRemoteInterruption({}, false);
        message = decodeRTSPText(*plaintext);
    } else {
        // Plain text is never a frame: take what is there without waiting and look for the word.
        auto received = rtsp_.readAvailable(kPlainWatchBufferSize);
        if (!received || received->empty())
            return;
        message = decodeRTSPText(*received);
    }
    noteReceiverMessage(message);
}

void RAOPSession::noteReceiverMessage(std::string_view message)
{
    if (asciiUppercased(message).find("TEARDOWN") != std::string::npos)
        triggerRemoteInterruption(
            "RTSP TEARDOWN received from \"" + speaker.displayName() + "\" (external takeover)", true);
}

bool RAOPSession::probeSpeakerReachable(std::string_view ipv4, std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto address = ipv4SocketAddress(ipv4, port);
    if (!address)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reachable = connectWithin(fd, *address, timeout) == 0;
    close(fd);
    return reachable;
}

// MARK: - Errors and log lines

Error RAOPSession::makeError(const std::string& message) const
{
    DiagnosticLogger::shared().log(LogCategory::raop, message, true);
    return makeRAOPSessionError(message);
}

Error RAOPSession::makeForbiddenError() const
{
    const std::string prefix = "[" + role + "] \"" + speaker.displayName();
    if (speaker.isRemoteMacAirPlayReceiver())
        return makeError(prefix
            + "\" (another Mac) refused the AirPlay connection (HTTP 403). On the other Mac: System Settings → "
              "General → AirDrop & Handoff → AirPlay Receiver → select \"Anyone on the Same Network\" (and disable "
              "the password).");
    return makeError(prefix
        + "\" refused AirPlay access (HTTP 403). Check AirPlay Receiver permissions or ensure no PIN is set on the "
          "device.");
}

void RAOPSession::logInfo(const std::string& message) const
{
    DiagnosticLogger::shared().log(LogCategory::raop, message, false);
}

} // namespace tandrel
