/*
 * Carries one RTSP request at a time over a non-blocking TCP socket and reads the answer to it, in
 * plain text or in encrypted frames. An exchange numbers and writes the request, then feeds what
 * it reads to an assembler until the answer is whole. Reads and writes within an exchange go
 * through transfer, which tries the system call first and polls in waitFor when the socket is not
 * ready. The deadline is a point in time, so all the waits of one exchange share it. A failed
 * exchange leaves the socket open, perhaps in the middle of a message.
 */
#include "raop/RTSPConnection.h"

#include "raop/RAOPSessionError.h"
#include "raop/RTSPText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel {

using namespace std::chrono_literals;

namespace {

constexpr auto kSocketTimeout = 4s;

std::string errnoText(std::string_view prefix, int error)
{
    return std::string(prefix) + " (errno=" + std::to_string(error) + ")";
}

Error cancelled()
{
    return makeRAOPSessionError(std::string(RTSPConnection::kCancelledText));
}

// A receiver that never answers ends a read on our own deadline, not on its close or an error.
Error deadlinePassed()
{
    return makeRAOPSessionError(std::string(RTSPConnection::kDeadlineText));
}

} // namespace

RTSPConnection::Wait RTSPConnection::waitFor(short events, Bounds bounds) const
{
    for (;;) {
        // Rounded up, so that 0.4 ms left becomes a 1 ms poll rather than 0, which would count as
        // timed out too early. Recomputed on each pass, so interrupting signals do not lengthen
        // the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - Clock::now());
        if (left.count() <= 0)
            return Wait::timedOut;
        // poll ignores an entry with a negative descriptor, so a cancelFD of -1 needs no case of
        // its own.
        pollfd entries[] = { { fd_, events, 0 }, { bounds.cancelFD, POLLIN, 0 } };
        const int ready = poll(entries, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Looked at before the socket, so a cancel wins when both are ready.
        if (ready > 0 && (entries[1].revents & POLLIN))
            return Wait::cancelled;
        // A result of 0 goes round again, and the check of the time left then ends the wait.
        if (ready != 0)
            return Wait::ready; // an error shows in the call that follows
    }
}

int RTSPConnection::open(const sockaddr_in& address, Bounds bounds)
{
    // Reconnecting drops the earlier socket, but cseq_ and crypto_ keep their state.
    close();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    const int one = 1;
    // Small requests go out at once instead of waiting for earlier data to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Every wait here is a poll with a deadline; the time-outs stay as a second bound.
    timeval timeout { static_cast<time_t>(kSocketTimeout.count()), 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Set before connecting because waitFor polls fd_, not the local descriptor.
    fd_ = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    int error = errno;
    if (error == EINPROGRESS) {
        switch (waitFor(POLLOUT, bounds)) {
        case Wait::timedOut:
            error = ETIMEDOUT;
            break;
        case Wait::cancelled:
            error = ECANCELED;
            break;
        case Wait::ready: {
            // Writable means only that the connection attempt has ended. SO_ERROR tells how: 0 for
            // success, or an error such as ECONNREFUSED.
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            break;
        }
        }
    }
    // On failure fd_ returns to -1, so isOpen() is true only after a successful connection.
    if (error != 0)
        close();
    return error;
}

void RTSPConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second call, such as the destructor's, do nothing rather than close a number the
    // system may have given to another descriptor.
    fd_ = -1;
}

Result<RTSPResponse> RTSPConnection::exchange(
    const RTSPRequest& request, bool encrypted, Bounds bounds, const ReceiverRequestHandler& onReceiverRequest)
{
    // The number is spent even if the exchange fails. If request 7 times out and its answer comes
    // during request 8, the numbers differ and the answer is refused.
    const int cseq = ++cseq_;
    const auto text = request.serialize(cseq);
    if (!encrypted) {
        if (auto written = writeAll(text, bounds); !written)
            return written.error();
    } else {
        auto frame = crypto_.encryptRTSP(text);
        if (!frame)
            return frame.error();
        if (auto written = writeAll(*frame, bounds); !written)
            return written.error();
    }
    auto response = encrypted ? readEncryptedResponse(bounds) : readPlaintextResponse(bounds);
    // The receiver may send a request of its own (a TEARDOWN) just before our answer.
    while (response && response->isReceiverRequest) {
        if (onReceiverRequest)
            onReceiverRequest(*response);
        // The bounds are unchanged, so requests from the receiver do not buy the answer more time.
        response = encrypted ? readEncryptedResponse(bounds) : readPlaintextResponse(bounds);
    }
    if (!response)
        return response;
    // An answer to another request (a receiver that answered one twice) puts every later answer
    // one behind: refuse it here rather than read the next request's answer as this one's.
    if (auto answered = response->header("cseq"); answered && RTSPText::parseDecimal<int>(*answered) != cseq)
        return makeRAOPSessionError("Malformed RTSP header");
    return response;
}

// The attempt comes before any wait, so bytes already in the socket are read even when the
// deadline has just passed.
template <class Attempt> RTSPConnection::Moved RTSPConnection::transfer(short events, Bounds bounds, Attempt attempt) const
{
    for (;;) {
        errno = 0;
        const ssize_t moved = attempt();
        if (moved >= 0)
            return { moved, 0 };
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return { -1, errno };
        switch (waitFor(events, bounds)) {
        case Wait::timedOut:
            // EAGAIN can stand for the deadline because one from the call itself leads to a wait
            // and is not returned.
            return { -1, EAGAIN };
        case Wait::cancelled:
            return { -1, ECANCELED };
        case Wait::ready:
            break;
        }
    }
}

Status RTSPConnection::writeAll(std::span<const std::uint8_t> bytes, Bounds bounds)
{
    if (fd_ < 0)
        return makeRAOPSessionError("TCP disconnected");
    // A request is never begun once its exchange is cancelled: the socket being writable would
    // otherwise let it out whole.
    if (bounds.cancelFD >= 0) {
        // A time-out of 0 makes this a look at the descriptor, not a wait.
        pollfd cancel { bounds.cancelFD, POLLIN, 0 };
        if (poll(&cancel, 1, 0) > 0)
            return cancelled();
    }
    while (!bytes.empty()) {
        const auto [count, error] = transfer(
            POLLOUT, bounds, [&] { return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (error == ECANCELED)
            return cancelled();
        // A passed deadline also ends here, with EAGAIN as the number in the text.
        if (count <= 0)
            return makeRAOPSessionError(errnoText("RTSP TCP write error", error));
        // send may take only a part: of 300 bytes with 120 sent, the next pass offers the last
        // 180. An error after that leaves a partly sent request on the stream.
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

Result<std::vector<std::uint8_t>> RTSPConnection::readExact(std::size_t count, Bounds bounds)
{
    if (fd_ < 0)
        return makeRAOPSessionError("TCP disconnected");
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    // A count of 0 returns an empty vector without touching the socket.
    while (filled < count) {
        const auto [received, error] = transfer(
            POLLIN, bounds, [&] { return recv(fd_, bytes.data() + filled, count - filled, MSG_DONTWAIT); });
        if (error == ECANCELED)
            return cancelled();
        if (error == EAGAIN)
            return deadlinePassed();
        // If the peer closes before count bytes have come, received is 0 and the text says
        // errno=0.
        if (received <= 0)
            return makeRAOPSessionError(errnoText("RTSP TCP read error", error));
        filled += static_cast<std::size_t>(received);
    }
    return bytes;
}

Result<RTSPResponse> RTSPConnection::readPlaintextResponse(Bounds bounds)
{
    if (fd_ < 0)
        return makeRAOPSessionError("TCP disconnected");
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::plain);
    // One byte per receive: nothing of the body is taken before the header says how long it is.
    while (!assembler.hasHeader()) {
        std::uint8_t byte;
        const auto [received, error] = transfer(POLLIN, bounds, [&] { return recv(fd_, &byte, 1, MSG_DONTWAIT); });
        if (error == ECANCELED)
            return cancelled();
        if (error == EAGAIN)
            return deadlinePassed();
        if (received <= 0)
            return makeRAOPSessionError("RTSP connection closed before end of header");
        if (auto appended = assembler.append(std::span(&byte, 1)); !appended)
            return appended.error();
    }
    // Once the header is in, the length of the body is known and the rest can be read in one go.
    if (const std::size_t missing = assembler.missingBodyBytes(); missing > 0) {
        auto body = readExact(missing, bounds);
        if (!body)
            return body.error();
        (void)assembler.append(*body);
    }
    return assembler.take();
}

Result<RTSPResponse> RTSPConnection::readEncryptedResponse(Bounds bounds)
{
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::encrypted);
    // One answer may span several frames, each opened whole before its text is appended.
    while (!assembler.isComplete()) {
        auto plaintext = readEncryptedFrame(bounds);
        if (!plaintext)
            return plaintext.error();
        if (auto appended = assembler.append(*plaintext); !appended)
            return appended.error();
    }
    return assembler.take();
}

Result<std::vector<std::uint8_t>> RTSPConnection::readEncryptedFrame(Bounds bounds)
{
    auto lengthBytes = readExact(RTSPFrameCipher::kLengthSize, bounds);
    if (!lengthBytes)
        return lengthBytes.error();
    // Low byte first: 0x2C 0x01 is 300, so 316 bytes follow with the tag. Two bytes cannot exceed
    // 65535, which bounds the allocation in readExact.
    const std::size_t length = (*lengthBytes)[0] | (static_cast<std::size_t>((*lengthBytes)[1]) << 8);
    auto sealed = readExact(length + ChaCha20Poly1305::kTagSize, bounds);
    if (!sealed)
        return sealed.error();
    // Reached only with a complete frame, so a read that fails earlier leaves the receive counter
    // where it was.
    return crypto_.decryptRTSPFrame(*lengthBytes, *sealed);
}

Result<std::vector<std::uint8_t>> RTSPConnection::readAvailable(std::size_t limit)
{
    std::vector<std::uint8_t> buffer(limit);
    ssize_t received;
    do
        received = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    // With nothing waiting, recv fails with EAGAIN and this returns an error, which tells an idle
    // socket from a closed one.
    if (received < 0)
        return makeRAOPSessionError(errnoText("RTSP TCP read error", errno));
    buffer.resize(static_cast<std::size_t>(received));
    return buffer;
}

} // namespace tandrel
