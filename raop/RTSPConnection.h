#pragma once

#include "core/Result.h"
#include "raop/RAOPCrypto.h"
#include "raop/RTSPRequest.h"
#include "raop/RTSPResponse.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <sys/types.h>
#include <span>
#include <vector>

namespace tandrel {

// The RTSP socket of one session and what travels on it: the CSeq counter and the encrypted
// channel's keys and counters. Every wait on the socket is bounded by a deadline and may be ended
// early by a cancel descriptor, so that no exchange, however slowly a receiver trickles its answer,
// outlives its deadline.
//
// Not thread-safe: the session's RTSP queue owns it and runs one exchange at a time. Errors are of
// the session's domain ("RAOPSession", code -1) and are not logged here; the encrypted channel's
// own errors ("RAOPCrypto", the cipher's) are passed on.
class RTSPConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Until when a step may wait, and a descriptor whose readability ends the wait at once (-1: none).
    struct Bounds {
        Clock::time_point deadline;
        int cancelFD = -1;
    };

    // Texts of the two ways a wait ends early: cancelled, and a read that reached its deadline (a
    // receiver that never answers, or too slowly).
    static constexpr std::string_view kCancelledText = "TCP disconnected";
    static constexpr std::string_view kDeadlineText = "RTSP deadline ran out before the whole answer came";

    RTSPConnection() = default;
    ~RTSPConnection() { close(); }
    RTSPConnection(const RTSPConnection&) = delete;
    RTSPConnection& operator=(const RTSPConnection&) = delete;

    // A new TCP socket connected within the bounds (no SIGPIPE, TCP_NODELAY, 4 s socket time-outs).
    // 0, or the error number: ETIMEDOUT when the deadline passed, ECANCELED when cancelled.
    int open(const sockaddr_in& address, Bounds bounds);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    using ReceiverRequestHandler = std::function<void(const RTSPResponse& request)>;

    // One request and its answer: CSeq is the next number; plain, or sealed as one frame when
    // `encrypted`. An answer whose CSeq differs from the request's, or whose Content-Length is
    // negative or does not read, is "Malformed RTSP header": it belongs to another request. A
    // request of the receiver's that comes first goes to `onReceiverRequest`, and the reading goes on.
    Result<RTSPResponse> exchange(const RTSPRequest& request, bool encrypted, Bounds bounds,
        const ReceiverRequestHandler& onReceiverRequest = {});

    // One encrypted frame from the receiver, opened: 2-byte length L, then L + 16 bytes.
    Result<std::vector<std::uint8_t>> readEncryptedFrame(Bounds bounds);
    // What the socket holds now, up to `limit` bytes, without waiting; empty at the end of the stream.
    Result<std::vector<std::uint8_t>> readAvailable(std::size_t limit);

    int cseq() const { return cseq_; }
    RAOPCrypto& crypto() { return crypto_; }

private:
    enum class Wait { ready, timedOut, cancelled };
    Wait waitFor(short events, Bounds bounds) const;
    // One send or receive (`attempt`, non-blocking), waiting within the bounds while the socket is
    // not ready: the count moved (0: the peer closed the stream), or -1 and the error number,
    // EAGAIN when the deadline passed and ECANCELED when cancelled.
    struct Moved {
        ssize_t count;
        int error;
    };
    template <class Attempt> Moved transfer(short events, Bounds bounds, Attempt attempt) const;

    Status writeAll(std::span<const std::uint8_t> bytes, Bounds bounds);
    Result<std::vector<std::uint8_t>> readExact(std::size_t count, Bounds bounds);
    Result<RTSPResponse> readPlaintextResponse(Bounds bounds);
    Result<RTSPResponse> readEncryptedResponse(Bounds bounds);

    int fd_ = -1;
    int cseq_ = 0; // the last number used; goes on counting over reconnections
    RAOPCrypto crypto_;
};

} // namespace tandrel
