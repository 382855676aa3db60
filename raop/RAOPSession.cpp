#include "raop/RAOPSession.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/ThreadName.h"
#include "raop/RAOPPackets.h"
#include "raop/RAOPSessionError.h"
#include "raop/RTSPText.h"
#include "raop/SetupTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cmath>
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

constexpr auto kSocketTimeout = 4s;
constexpr auto kTeardownTimeout = 500ms;
constexpr auto kConnectTimeout = 4s;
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

void setSocketTimeouts(int fd, std::chrono::microseconds timeout)
{
    timeval value {};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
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

// Tries the lock until the time is up. (std::timed_mutex would do, but GCC's try_lock_for goes
// through pthread_mutex_clocklock, which ThreadSanitizer does not see, and the TSan pass then
// reports every later unlock.)
bool tryLockWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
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

void closeDescriptor(std::atomic<int>& fd)
{
    const int old = fd.exchange(-1);
    if (old >= 0)
        close(old);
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

std::string upperASCII(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

} // namespace

std::shared_ptr<RAOPSession> RAOPSession::create(
    std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc, NTPTimeProvider ntpTimeProvider)
{
    return std::shared_ptr<RAOPSession>(
        new RAOPSession(std::move(role), std::move(speaker), ssrc, std::move(ntpTimeProvider)));
}

RAOPSession::RAOPSession(std::string role, AirPlaySpeaker speaker, std::uint32_t ssrc, NTPTimeProvider ntpTimeProvider)
    : role(std::move(role))
    , speaker(std::move(speaker))
    , ssrc(ssrc)
    , ntpTimeProvider_(std::move(ntpTimeProvider))
    , sessionURIId_(randomSessionURIId())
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
    disconnect();
}

std::string RAOPSession::sessionID() const
{
    std::lock_guard lock(stateLock_);
    return sessionID_;
}

// MARK: - Handshake

Status RAOPSession::connectAndStart(std::uint16_t initialSeq, std::uint32_t initialRTPTimestamp, float initialVolumeDB,
    const LiveRTPAnchorProvider& liveRTPAnchorProvider)
{
    disconnect();
    std::uint64_t generation;
    {
        std::lock_guard lifecycle(lifecycleLock_);
        generation = connectionGeneration_;
        std::lock_guard report(reportLock_);
        isIntentionallyDisconnecting_ = false;
        hasNotifiedInterruption_ = false;
    }
    consecutiveUDPErrors_.reset();

    if (auto opened = openConnection(generation); !opened)
        return opened;
    if (auto negotiated = negotiateChannel(); !negotiated)
        return negotiated;

    std::uint16_t seq = initialSeq;
    std::uint32_t rtptime = initialRTPTimestamp;
    if (auto recorded = announceSetupRecord(liveRTPAnchorProvider, seq, rtptime); !recorded)
        return recorded;

    {
        // A disconnect that began during the handshake wins: never report connected after it.
        std::lock_guard report(reportLock_);
        if (isIntentionallyDisconnecting_)
            return makeError("TCP disconnected");
        isConnected_ = true;
    }
    {
        // The control listener began its wait before the session was connected, without the RTSP
        // socket: have it look again now.
        std::lock_guard lifecycle(lifecycleLock_);
        signalEventFD(controlWakeFD_);
    }
    (void)setVolumeDB(initialVolumeDB);
    logInfo("[" + role + "] Streaming RECORD actif sur « " + speaker.displayName() + " » (server_port="
        + decimal(remoteServerPort_) + ", ctrl_port=" + decimal(remoteControlPort_) + ", timing_port="
        + decimal(remoteTimingPort_) + ", seq=" + decimal(seq) + ", rtptime=" + decimal(rtptime) + ")");
    return {};
}

Status RAOPSession::openConnection(std::uint64_t generation)
{
    const std::string& name = speaker.displayName();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return makeError("Unable to create TCP socket to " + name);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setSocketTimeouts(fd, kSocketTimeout);

    const auto address = ipv4SocketAddress(speaker.ipv4Address, speaker.port);
    const int connectError = address ? connectWithin(fd, *address, kConnectTimeout) : EINVAL;
    if (connectError != 0) {
        close(fd);
        return makeError("TCP connection to " + name + " refused or offline (" + speaker.ipv4Address + ":"
            + decimal(speaker.port) + ", errno=" + decimal(connectError) + ")");
    }
    const std::string localIP = getSocketLocalIP(fd).value_or(std::string(kFallbackLocalIP));

    std::uint16_t controlPort = 0;
    std::uint16_t timingPort = 0;
    {
        std::lock_guard lifecycle(lifecycleLock_);
        if (generation != connectionGeneration_) {
            close(fd);
            return makeError("TCP disconnected");
        }
        tcpFD_ = fd;
        {
            std::lock_guard state(stateLock_);
            localIP_ = localIP;
        }
        std::atomic<int>* udpSockets[] = { &audioUDPFD_, &controlUDPFD_, &timingUDPFD_ };
        std::uint16_t* ports[] = { nullptr, &controlPort, &timingPort };
        for (std::size_t i = 0; i < std::size(udpSockets); ++i) {
            auto bound = bindUDPSocket();
            if (!bound)
                return bound.error();
            std::unique_lock sockets(socketsLock_);
            *udpSockets[i] = bound->fd;
            if (ports[i])
                *ports[i] = bound->port;
        }
        {
            std::lock_guard state(stateLock_);
            localControlPort_ = controlPort;
            localTimingPort_ = timingPort;
        }
        startThreads();
    }
    logInfo("[" + role + "] Connecté à « " + name + " » (" + speaker.ipv4Address + ":" + decimal(speaker.port)
        + "), UDP ctrl=" + decimal(controlPort) + " timing=" + decimal(timingPort));
    return {};
}

void RAOPSession::startThreads()
{
    timingWakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    controlWakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopUDPThreads_ = false;
    // The descriptors stay open until disconnect has stopped and joined both threads.
    std::weak_ptr<RAOPSession> weakSelf = weak_from_this();
    timingThread_
        = std::thread([weakSelf, descriptors = LoopDescriptors { timingUDPFD_, controlUDPFD_, tcpFD_, timingWakeFD_ },
                          label = "com.quillmarsh.Tandrel.NTP." + role] {
              setCurrentThreadName(label);
              runTimingResponderLoop(weakSelf, descriptors);
          });
    controlThread_
        = std::thread([weakSelf, descriptors = LoopDescriptors { timingUDPFD_, controlUDPFD_, tcpFD_, controlWakeFD_ },
                          label = "com.quillmarsh.Tandrel.Ctrl." + role] {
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
    auto response = sendRTSP({ "OPTIONS", "*", clientHeaders(), {} });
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
    auto m2 = sendPlaintextRTSP({ "POST", "/pair-setup", headers, RAOPCrypto::buildPairSetupM1() });
    if (!m2)
        return m2.error();
    if (isPairSetupNotOffered(m2->statusCode)) {
        logInfo("[" + role + "] Pair-Setup HKP=4 indisponible sur « " + name + " » (HTTP " + decimal(m2->statusCode)
            + "), tentative en RTSP standard…");
        fellBack = true;
        return {};
    }
    if (m2->statusCode != 200)
        return makeError("[" + role + "] Pair-Setup M1/M2 failed on " + name + ": HTTP " + decimal(m2->statusCode));

    Result<std::vector<std::uint8_t>> m3 = std::vector<std::uint8_t> {};
    {
        std::lock_guard rtsp(rtspLock_);
        m3 = crypto_.processM2AndBuildM3(m2->body);
    }
    if (!m3)
        return passOnPairingError(m3.error());
    auto m4 = sendPlaintextRTSP({ "POST", "/pair-setup", headers, std::move(*m3) });
    if (!m4)
        return m4.error();
    if (m4->statusCode == 403)
        return makeForbiddenError();
    if (m4->statusCode != 200)
        return makeError("[" + role + "] Pair-Setup M3/M4 failed on " + name + ": HTTP " + decimal(m4->statusCode));
    Status verified;
    {
        std::lock_guard rtsp(rtspLock_);
        verified = crypto_.verifyM4(m4->body);
    }
    if (!verified)
        return passOnPairingError(verified.error());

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
    std::string localIP;
    std::uint16_t controlPort;
    std::uint16_t timingPort;
    {
        std::lock_guard state(stateLock_);
        localIP = localIP_;
        controlPort = localControlPort_;
        timingPort = localTimingPort_;
    }

    auto headers = clientHeaders();
    headers.insert(headers.begin(), { "Content-Type", "application/sdp" });
    const std::string sdp = RAOPPackets::announceSDP(sessionURIId_, localIP);
    auto announce = sendRTSP({ "ANNOUNCE", uri, headers, std::vector<std::uint8_t>(sdp.begin(), sdp.end()) });
    if (!announce)
        return announce.error();
    if (announce->statusCode == 403)
        return makeForbiddenError();
    if (announce->statusCode != 200)
        return makeError("[" + role + "] ANNOUNCE failed on " + name + ": code " + decimal(announce->statusCode));

    headers = clientHeaders();
    headers.insert(headers.begin(),
        { "Transport",
            "RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=" + decimal(controlPort)
                + ";timing_port=" + decimal(timingPort) });
    auto setup = sendRTSP({ "SETUP", uri, headers, {} });
    if (!setup)
        return setup.error();
    if (setup->statusCode != 200)
        return makeError("[" + role + "] SETUP failed on " + name + ": code " + decimal(setup->statusCode));
    applySetupResponse(*setup);
    if (remoteServerPort_ == 0)
        return makeError("[" + role + "] Audio UDP port not returned by SETUP on " + name);
    {
        // Checked above; the same text cannot fail to parse here.
        const auto audio = ipv4SocketAddress(speaker.ipv4Address, remoteServerPort_);
        const auto control = ipv4SocketAddress(speaker.ipv4Address, remoteControlPort_);
        std::unique_lock sockets(socketsLock_);
        remoteAudioAddr_ = audio.value_or(sockaddr_in {});
        remoteCtrlAddr_ = control.value_or(sockaddr_in {});
    }

    if (liveRTPAnchorProvider)
        std::tie(seq, rtptime) = liveRTPAnchorProvider();

    headers = clientHeaders();
    headers.insert(headers.begin(),
        { { "Session", sessionID() }, { "Range", "npt=0-" },
            { "RTP-Info", "seq=" + decimal(seq) + ";rtptime=" + decimal(rtptime) } });
    auto record = sendRTSP({ "RECORD", uri, headers, {} });
    if (!record)
        return record.error();
    if (record->statusCode != 200)
        return makeError("[" + role + "] RECORD failed on " + name + ": code " + decimal(record->statusCode));
    return {};
}

void RAOPSession::applySetupResponse(const RTSPResponse& response)
{
    const SetupTransport transport = SetupTransport::parse(response);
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
}

std::string RAOPSession::sessionURI() const
{
    std::lock_guard state(stateLock_);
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
    if (!isConnected_ || tcpFD_ < 0)
        return {};
    const std::string body = volumeBody(dB);
    auto headers = clientHeaders();
    headers.insert(headers.begin(), { { "Session", sessionID() }, { "Content-Type", "text/parameters" } });
    auto response
        = sendRTSP({ "SET_PARAMETER", sessionURI(), headers, std::vector<std::uint8_t>(body.begin(), body.end()) });
    if (!response)
        return response.error();
    return {};
}

Status RAOPSession::flush(std::uint16_t seq, std::uint32_t rtpTimestamp)
{
    if (!isConnected_ || isIntentionallyDisconnecting_ || tcpFD_ < 0)
        return {};
    {
        // Nothing sent before the flush may be resent after it; the slots keep their numbers.
        std::lock_guard ring(retransmitLock_);
        for (auto& slot : retransmitRing_)
            slot.packet.clear();
    }
    auto headers = clientHeaders();
    headers.insert(headers.begin(),
        { { "Session", sessionID() }, { "Range", "npt=0-" },
            { "RTP-Info", "seq=" + decimal(seq) + ";rtptime=" + decimal(rtpTimestamp) } });
    auto response = sendRTSP({ "FLUSH", sessionURI(), headers, {} });
    if (!response)
        return response.error();
    if (response->statusCode != 200)
        return makeError(
            "[" + role + "] FLUSH failed on " + speaker.displayName() + ": code " + decimal(response->statusCode));
    logInfo("[" + role + "] RTSP FLUSH effectué sur « " + speaker.displayName() + " » (seq=" + decimal(seq)
        + ", rtptime=" + decimal(rtpTimestamp) + ")");
    return {};
}

void RAOPSession::sendKeepAliveOptions()
{
    if (!isConnected_ || isIntentionallyDisconnecting_ || tcpFD_ < 0)
        return;
    auto response = sendRTSP(
        { "OPTIONS", "*", { { "Session", sessionID() }, { "User-Agent", std::string(kRTSPUserAgent) } }, {} });
    const std::string quotedName = "\"" + speaker.displayName() + "\"";
    if (!response) {
        if (isConnected_ && !isIntentionallyDisconnecting_)
            triggerRemoteInterruption(
                "RTSP channel interrupted on " + quotedName + " (" + response.error().message + ")", false);
        return;
    }
    const int status = response->statusCode;
    if (status == 403 || status == 451 || status == 454)
        triggerRemoteInterruption("RTSP session revoked on " + quotedName + " (HTTP " + decimal(status) + ")", true);
}

void RAOPSession::disconnect()
{
    {
        std::lock_guard report(reportLock_);
        isIntentionallyDisconnecting_ = true;
    }
    const bool wasConnected = isConnected_.exchange(false);

    if (const int fd = tcpFD_; wasConnected && fd >= 0) {
        setSocketTimeouts(fd, kTeardownTimeout);
        // An exchange that hangs in a 4 s read would hold the TEARDOWN back: wait for it no longer
        // than the TEARDOWN's own time-out, then go on without it (the shutdown below ends it).
        std::unique_lock rtsp(rtspLock_, std::defer_lock);
        if (tryLockWithin(rtsp, kTeardownTimeout)) {
            (void)exchangeLocked(
                { "TEARDOWN", sessionURI(),
                    { { "Session", sessionID() }, { "User-Agent", std::string(kRTSPUserAgent) } }, {} },
                useEncryptedRTSP_);
            rtsp.unlock();
            resumeDeferredWatch();
        }
    }

    std::lock_guard lifecycle(lifecycleLock_);
    ++connectionGeneration_;
    // Raised under the lock that startThreads runs under: raised before it, a connect racing this
    // disconnect would lower it again for loops that this disconnect then joins forever.
    stopUDPThreads_ = true;
    // Wake both polls and any read blocked on the RTSP socket (the watch reading a frame, an
    // exchange of another thread), then wait for the loops before any descriptor is closed, so
    // that a number the system hands out again is never used by a loop still running.
    signalEventFD(timingWakeFD_);
    signalEventFD(controlWakeFD_);
    if (const int fd = tcpFD_; fd >= 0)
        shutdown(fd, SHUT_RDWR);
    for (std::thread* thread : { &timingThread_, &controlThread_ }) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach(); // the session ends on one of its own threads
        else
            thread->join();
    }
    {
        std::lock_guard rtsp(rtspLock_);
        closeDescriptor(tcpFD_);
    }
    {
        std::unique_lock sockets(socketsLock_);
        closeDescriptor(audioUDPFD_);
        closeDescriptor(controlUDPFD_);
        closeDescriptor(timingUDPFD_);
    }
    for (int* wakeFD : { &timingWakeFD_, &controlWakeFD_ }) {
        if (*wakeFD >= 0)
            close(*wakeFD);
        *wakeFD = -1;
    }
}

// MARK: - RTSP exchange

Result<RTSPResponse> RAOPSession::sendRTSP(const RTSPRequest& request)
{
    return useEncryptedRTSP_ ? sendEncryptedRTSP(request) : sendPlaintextRTSP(request);
}

Result<RTSPResponse> RAOPSession::sendPlaintextRTSP(const RTSPRequest& request)
{
    std::unique_lock rtsp(rtspLock_);
    auto response = exchangeLocked(request, false);
    rtsp.unlock();
    resumeDeferredWatch();
    return response;
}

Result<RTSPResponse> RAOPSession::sendEncryptedRTSP(const RTSPRequest& request)
{
    std::unique_lock rtsp(rtspLock_);
    auto response = exchangeLocked(request, true);
    rtsp.unlock();
    resumeDeferredWatch();
    return response;
}

Result<RTSPResponse> RAOPSession::exchangeLocked(const RTSPRequest& request, bool encrypted)
{
    ++cseq_;
    if (!encrypted) {
        if (auto written = writeAllTCP(request.serialize(cseq_)); !written)
            return written.error();
        return readPlaintextRTSPResponse();
    }
    auto frame = crypto_.encryptRTSP(request.serialize(cseq_));
    if (!frame)
        return frame.error();
    if (auto written = writeAllTCP(*frame); !written)
        return written.error();
    return readEncryptedRTSPResponse();
}

void RAOPSession::resumeDeferredWatch()
{
    // The watch found the socket busy with this exchange and left it out of its wait: the
    // socket is the watch's again.
    if (!watchDeferred_.exchange(false))
        return;
    std::lock_guard lifecycle(lifecycleLock_);
    signalEventFD(controlWakeFD_);
}

Status RAOPSession::writeAllTCP(std::span<const std::uint8_t> bytes)
{
    const int fd = tcpFD_;
    if (fd < 0)
        return makeError("TCP disconnected");
    while (!bytes.empty()) {
        errno = 0;
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return makeError("RTSP TCP write error (errno=" + decimal(errno) + ")");
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<std::vector<std::uint8_t>> RAOPSession::readExactTCP(std::size_t count)
{
    const int fd = tcpFD_;
    if (fd < 0)
        return makeError("TCP disconnected");
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        errno = 0;
        const ssize_t received = recv(fd, bytes.data() + filled, count - filled, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return makeError("RTSP TCP read error (errno=" + decimal(errno) + ")");
        filled += static_cast<std::size_t>(received);
    }
    return bytes;
}

Result<RTSPResponse> RAOPSession::readPlaintextRTSPResponse()
{
    const int fd = tcpFD_;
    if (fd < 0)
        return makeError("TCP disconnected");
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::plain);
    // One byte per receive: nothing of the body is taken before the header says how long it is.
    while (!assembler.hasHeader()) {
        std::uint8_t byte;
        const ssize_t received = recv(fd, &byte, 1, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return makeError("RTSP connection closed before end of header");
        if (auto appended = assembler.append(std::span(&byte, 1)); !appended)
            return makeError(appended.error().message);
    }
    if (const std::size_t missing = assembler.missingBodyBytes(); missing > 0) {
        auto body = readExactTCP(missing);
        if (!body)
            return body.error();
        (void)assembler.append(*body);
    }
    return assembler.take();
}

Result<RTSPResponse> RAOPSession::readEncryptedRTSPResponse()
{
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::encrypted);
    while (!assembler.isComplete()) {
        auto plaintext = readEncryptedFrame();
        if (!plaintext)
            return plaintext.error();
        if (auto appended = assembler.append(*plaintext); !appended)
            return makeError(appended.error().message);
    }
    return assembler.take();
}

Result<std::vector<std::uint8_t>> RAOPSession::readEncryptedFrame()
{
    auto lengthBytes = readExactTCP(RTSPFrameCipher::kLengthSize);
    if (!lengthBytes)
        return lengthBytes.error();
    const std::size_t length = (*lengthBytes)[0] | (static_cast<std::size_t>((*lengthBytes)[1]) << 8);
    auto sealed = readExactTCP(length + ChaCha20Poly1305::kTagSize);
    if (!sealed)
        return sealed.error();
    return crypto_.decryptRTSPFrame(*lengthBytes, *sealed);
}

// MARK: - RTP packets

void RAOPSession::sendRTPAudioPacket(
    std::uint16_t seq, std::uint32_t rtpTimestamp, bool isFirst, std::span<const std::uint8_t> alacPayload)
{
    if (!isConnected_)
        return;
    int sendError = 0;
    {
        std::shared_lock sockets(socketsLock_);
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
        const ssize_t sent = sendto(fd, audioScratch_.data(), audioScratch_.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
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
    std::shared_lock sockets(socketsLock_);
    const int fd = controlUDPFD_;
    if (fd < 0)
        return;
    const auto packet = RAOPPackets::syncPacket(isFirst, currentRTP, latencySamples, ntpTimestamp);
    (void)sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
        reinterpret_cast<const sockaddr*>(&remoteCtrlAddr_), sizeof remoteCtrlAddr_);
}

void RAOPSession::handleRetransmitRequest(std::uint16_t firstSeq, std::uint16_t count)
{
    if (count == 0 || controlUDPFD_ < 0 || remoteControlPort_ == 0)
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
        std::shared_lock sockets(socketsLock_);
        (void)sendto(controlUDPFD_, resendScratch_.data(), resendScratch_.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
            reinterpret_cast<const sockaddr*>(&remoteCtrlAddr_), sizeof remoteCtrlAddr_);
        ++resent;
    }
    retransmittedCount_ += resent;
    logInfo("[" + role + "] Retransmission RTP demandée seq=" + decimal(firstSeq) + " count=" + decimal(count) + " → "
        + decimal(resent) + " paquets renvoyés");
}

// MARK: - Threads

// The loops hold the session only while they handle what a poll brought, never while they wait:
// the owner letting go then ends the session at once (its disconnect wakes and joins the loops).
// When a loop held the last reference, the session ended on that very thread and the loop stops
// before it touches a descriptor again.

void RAOPSession::runTimingResponderLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors)
{
    while (!weakSession.expired()) {
        pollfd entries[] = { { descriptors.timing, POLLIN, 0 }, { descriptors.wake, POLLIN, 0 } };
        const int ready = poll(entries, 2, static_cast<int>(kThreadPollTimeout.count()));
        auto session = weakSession.lock();
        if (!session || session->stopUDPThreads_)
            return;
        if (ready > 0 && (entries[1].revents & POLLIN))
            drainEventFD(descriptors.wake);
        if (ready > 0 && (entries[0].revents & POLLIN))
            session->answerTimingRequest(descriptors.timing);
    }
}

void RAOPSession::runControlListenerLoop(const std::weak_ptr<RAOPSession>& weakSession, LoopDescriptors descriptors)
{
    while (!weakSession.expired()) {
        pollfd entries[] = { { descriptors.control, POLLIN, 0 }, { descriptors.wake, POLLIN, 0 }, { -1, 0, 0 } };
        {
            auto session = weakSession.lock();
            if (!session || session->stopUDPThreads_)
                return;
            // The RTSP socket only while a report could still come of it: a hung-up socket that has
            // been reported would otherwise end every poll at once.
            if (!session->watchDeferred_ && session->canStillReport())
                entries[2] = { descriptors.tcp, POLLIN | POLLERR | POLLHUP, 0 };
        }
        const int ready = poll(entries, 3, static_cast<int>(kThreadPollTimeout.count()));
        auto session = weakSession.lock();
        if (!session || session->stopUDPThreads_)
            return;
        if (ready <= 0)
            continue;
        if (entries[1].revents & POLLIN)
            drainEventFD(descriptors.wake); // connected, or stopping: the next wait is set up afresh
        if (entries[2].fd >= 0 && entries[2].revents != 0)
            session->inspectTCPForRemoteTakeoverOrEOF();
        if (entries[0].revents & POLLIN)
            session->serveControlDatagram(descriptors.control);
    }
}

void RAOPSession::answerTimingRequest(int timingFD)
{
    std::uint8_t buffer[kTimingBufferSize];
    sockaddr_in source {};
    socklen_t sourceSize = sizeof source;
    const ssize_t received
        = recvfrom(timingFD, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &sourceSize);
    if (received <= 0)
        return;
    const std::span request(buffer, static_cast<std::size_t>(received));
    if (!RAOPPackets::isTimingRequest(request))
        return;
    const auto reply = RAOPPackets::timingReply(request, ntpTimeProvider_());
    (void)sendto(timingFD, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
        reinterpret_cast<sockaddr*>(&source), sourceSize);
    ++ntpSyncExchanges_;
}

void RAOPSession::serveControlDatagram(int controlFD)
{
    std::uint8_t buffer[kControlBufferSize];
    const ssize_t received = recv(controlFD, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received <= 0)
        return;
    if (auto request = RAOPPackets::parseRetransmitRequest(std::span(buffer, static_cast<std::size_t>(received))))
        handleRetransmitRequest(request->firstSeq, std::min(request->count, kMaxRetransmitCount));
}

// MARK: - Loss detection

bool RAOPSession::canStillReport()
{
    if (!isConnected_ || isIntentionallyDisconnecting_)
        return false;
    std::lock_guard report(reportLock_);
    return !hasNotifiedInterruption_;
}

void RAOPSession::triggerRemoteInterruption(const std::string& context, bool explicitTakeover)
{
    {
        std::lock_guard report(reportLock_);
        if (isIntentionallyDisconnecting_ || hasNotifiedInterruption_)
            return;
        hasNotifiedInterruption_ = true;
        isConnected_ = false;
    }
    auto handler = onSessionInterrupted;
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
            handler(session, std::move(reason));
    });
}

void RAOPSession::inspectTCPForRemoteTakeoverOrEOF()
{
    const int fd = tcpFD_;
    if (fd < 0 || !canStillReport())
        return;
    // When an exchange is reading this socket, the watch leaves it out of its wait until the
    // exchange ends. The flag goes up before the try: an exchange that holds the lock then sees
    // it after its unlock and signals the watch back; none can end unnoticed in between.
    watchDeferred_ = true;
    std::unique_lock rtsp(rtspLock_, std::try_to_lock);
    if (!rtsp.owns_lock())
        return;
    watchDeferred_ = false;

    pollfd entry { fd, POLLIN | POLLERR | POLLHUP, 0 };
    if (poll(&entry, 1, 0) <= 0)
        return;
    if (entry.revents & (POLLERR | POLLHUP)) {
        rtsp.unlock();
        triggerRemoteInterruption({}, false);
        return;
    }
    if (!(entry.revents & POLLIN))
        return;

    std::uint8_t peek;
    const ssize_t peeked = recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) {
        rtsp.unlock();
        triggerRemoteInterruption({}, false);
        return;
    }
    if (peeked < 0)
        return;

    std::string message;
    if (useEncryptedRTSP_) {
        auto plaintext = readEncryptedFrame();
        if (!plaintext) {
            rtsp.unlock();
            triggerRemoteInterruption({}, false);
            return;
        }
        message = decodeRTSPText(*plaintext);
    } else {
        // Plain text is never a frame: take what is there without waiting and look for the word.
        std::vector<std::uint8_t> buffer(kPlainWatchBufferSize);
        const ssize_t received = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received <= 0)
            return;
        buffer.resize(static_cast<std::size_t>(received));
        message = decodeRTSPText(buffer);
    }
    rtsp.unlock();
    if (upperASCII(std::move(message)).find("TEARDOWN") != std::string::npos)
        triggerRemoteInterruption(
            "RTSP TEARDOWN received from \"" + speaker.displayName() + "\" (external takeover)", true);
    return;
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
