/*
 * Runs an RTSP receiver on real TCP and UDP sockets, with one thread for the listener and its
 * connections and another for the datagram ports. serveReadable opens frames and splits out whole
 * requests; handleRequest records each one, waits while its method is held, lays a scripted answer
 * over the default one and writes the result. One mutex guards the state that tests and threads
 * share, and notifyChanged wakes the calls that wait for a change. To close or reset a socket, a
 * test sets a flag and wakes the thread that polls it.
 */
#include "tests/raop/support/FakeRAOPReceiver.h"

#include "platform/dispatch/ThreadName.h"
#include "raop/PairSetupParameters.h"
#include "tests/raop/support/PairSetupServer.h"

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel::test {

namespace {

// Bounds the bytes kept while no blank line has ended a header; bodies are not measured against
// it.
constexpr std::size_t kMaxRequestHeader = 65536;

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The last search cannot fail, since a non-blank character was found above. For two blanks,
    // "ab" and one blank, first is 2, the last match is 3 and the length is 2.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Returns a descriptor the caller owns and stores the port the kernel chose in `port`, whose old
// value is not read.
int boundSocket(int type, const std::string& address, std::uint16_t& port)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    // Never on UDP: there the kernel may hand a port that another socket with the option holds to
    // a second one, and a receiver of a test running beside this one would take our datagrams.
    if (type == SOCK_STREAM) {
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // The port stays zero, which lets the kernel pick a free one; getsockname below reads it back.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        throw std::runtime_error("bad receiver address " + address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind " + address + ": " + std::string(std::strerror(errno)));
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
    return fd;
}

void writeAll(int fd, const Bytes& bytes)
{
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test process. A
        // failure ends the write without telling the caller.
        const ssize_t sent = send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        offset += static_cast<std::size_t>(sent);
    }
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 454:
        return "Session Not Found";
    // Codes not listed, such as the 453 that a busy receiver sends, get this generic phrase.
    default:
        return "Status";
    }
}

// The value of key=value in a Transport header, or 0.
std::uint16_t transportPort(const std::string& transport, const std::string& key)
{
    const auto at = transport.find(key + "=");
    if (at == std::string::npos)
        return 0;
    // strtoul stops at the next semicolon. In "control_port=6001;timing_port=6002" the key
    // control_port is found at 0, the number starts at 0 + 12 + 1 = 13, and the result is 6001.
    return static_cast<std::uint16_t>(std::strtoul(transport.c_str() + at + key.size() + 1, nullptr, 10));
}

// An eventfd stays readable until it is read, so a wake sent just before the other thread enters
// poll is not lost.
void wake(int eventFD)
{
    const std::uint64_t one = 1;
    (void)write(eventFD, &one, sizeof one);
}

// Writes the highest byte first: 0x1234 with size 2 is shifted by 8 and then 0, giving 12 34. The
// buffer must already reach offset + size, because nothing here grows it.
void putBigEndian(Bytes& out, std::size_t offset, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // Names compare without regard to case, and the first match wins when a header is repeated.
    for (const auto& [headerName, value] : headers) {
        if (lower(headerName) == lower(std::string(name)))
            return value;
    }
    return std::nullopt;
}

// State of one accepted client. Entries stay in connections_ after the socket closes, with fd at
// -1, so indexes in recorded requests and pointers taken for a poll round remain valid. The server
// thread alone closes the descriptor while it runs.
struct FakeRAOPReceiver::Connection {
    int index = 0;
    int fd = -1;
    // Set at the end of the stream only if closedByUs is still false, so a shutdown from this side
    // is not counted as the client's.
    bool closedByPeer = false;
    bool closedByUs = false;
    Bytes input; // bytes received and not yet parsed (frames on an encrypted connection)
    Bytes plaintext; // opened frames not yet parsed into requests
    std::unique_ptr<PairSetupServer> pairing;
    std::optional<RTSPFrameCipher> cipher; // set once pair-setup succeeded
    // The first POST is handled as M1 and later ones as M3.
    int pairSetupPosts = 0;
    // Raised by a test thread and carried out by serverLoop.
    bool resetRequested = false;
    bool holdsSession = false; // SETUP answered, no TEARDOWN or close since
};

FakeRAOPReceiver::FakeRAOPReceiver(Mode mode, std::string address, Datagrams datagrams)
    : mode_(mode)
    , datagrams_(datagrams)
    , address_(std::move(address))
    , pairingPIN_(kTransientPairingPIN)
{
    // All sockets are bound and the listener is open before the threads start, so the ports are
    // known and a client can connect as soon as the constructor returns.
    listenFD_ = boundSocket(SOCK_STREAM, address_, rtspPort_);
    listen(listenFD_, 16);
    audioFD_ = boundSocket(SOCK_DGRAM, address_, audioPort_);
    controlFD_ = boundSocket(SOCK_DGRAM, address_, controlPort_);
    timingFD_ = boundSocket(SOCK_DGRAM, address_, timingPort_);
    // Non-blocking, so reading a counter that is already zero returns at once instead of hanging
    // the loop.
    serverWakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    udpWakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (datagrams_ == Datagrams::count) {
        // Room for a second of a stream between two drains (the kernel caps it at rmem_max).
        const int bytes = 1 << 20;
        for (const int fd : { audioFD_, controlFD_ })
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    serverThread_ = std::thread([this] {
        setCurrentThreadName("FakeReceiver");
        serverLoop();
    });
    udpThread_ = std::thread([this] {
        setCurrentThreadName("FakeReceiver");
        if (datagrams_ == Datagrams::count)
            countingUDPLoop();
        else
            udpLoop();
    });
}

// The notification frees a thread that sits in a hold or a delay, and the eventfds free one that
// sits in poll. Both joins come before the closes, so no thread can use a descriptor number that
// has been given up.
FakeRAOPReceiver::~FakeRAOPReceiver()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        notifyChanged();
    }
    wake(serverWakeFD_);
    wake(udpWakeFD_);
    serverThread_.join();
    udpThread_.join();
    for (auto& connection : connections_) {
        if (connection->fd >= 0)
            close(connection->fd);
    }
    for (int fd : { listenFD_, audioFD_, controlFD_, timingFD_, serverWakeFD_, udpWakeFD_ }) {
        if (fd >= 0)
            close(fd);
    }
}

// Answers queue up per method and each matching request uses one, in order. With the queue empty
// the default answer applies again.
void FakeRAOPReceiver::script(const std::string& method, ScriptedAnswer answer)
{
    std::lock_guard guard(lock_);
    scripts_[method].push_back(std::move(answer));
}

void FakeRAOPReceiver::setSessionHeader(std::string value)
{
    std::lock_guard guard(lock_);
    sessionHeader_ = std::move(value);
}

void FakeRAOPReceiver::setPairingPIN(std::string pin)
{
    std::lock_guard guard(lock_);
    pairingPIN_ = std::move(pin);
}

std::vector<RecordedRequest> FakeRAOPReceiver::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<std::string> FakeRAOPReceiver::methods() const
{
    std::lock_guard guard(lock_);
    std::vector<std::string> methods;
    for (const auto& request : requests_)
        methods.push_back(request.method);
    return methods;
}

bool FakeRAOPReceiver::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitLocked([&] { return requests_.size() >= count; }, timeout);
}

bool FakeRAOPReceiver::waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const
{
    // The predicate runs without the lock, so that it may read the recordings through the public
    // accessors; the event count tells whether anything happened while it ran.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(lock_);
    for (;;) {
        // Read before the predicate runs, so nothing slips between the check and the wait. If this
        // is 7 and a request raises events_ to 8 while the predicate returns false, the wait below
        // ends at once.
        const std::uint64_t seen = events_;
        guard.unlock();
        if (predicate())
            return true;
        guard.lock();
        if (!changed_.wait_until(guard, deadline, [&] { return events_ != seen; })) {
            guard.unlock();
            // One last look after the deadline, since the predicate may depend on something that
            // raises no event.
            return predicate();
        }
    }
}

// The predicate runs with lock_ held, unlike in waitUntil, so it must read the members directly
// and not call the locking accessors.
bool FakeRAOPReceiver::waitLocked(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, predicate);
}

// The caller must hold lock_. The count lets waitUntil notice a change that came while it was not
// waiting.
void FakeRAOPReceiver::notifyChanged()
{
    ++events_;
    changed_.notify_all();
}

// Includes closed connections, because entries are never removed from the list.
std::size_t FakeRAOPReceiver::acceptedConnections() const
{
    std::lock_guard guard(lock_);
    return connections_.size();
}

std::size_t FakeRAOPReceiver::openConnections() const
{
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(std::count_if(
        connections_.begin(), connections_.end(), [](const auto& connection) { return connection->fd >= 0; }));
}

// Only one method is held at a time. A second call replaces the first, and the notification lets a
// request held under the earlier method go on.
void FakeRAOPReceiver::holdAnswers(const std::string& method)
{
    std::lock_guard guard(lock_);
    heldMethod_ = method;
    notifyChanged();
}

void FakeRAOPReceiver::releaseHeldAnswers()
{
    std::lock_guard guard(lock_);
    heldMethod_.reset();
    notifyChanged();
}

// At most 1, since a single server thread handles the requests and a held one blocks it. Other
// connections are not served meanwhile.
std::size_t FakeRAOPReceiver::heldRequests() const
{
    std::lock_guard guard(lock_);
    return heldRequests_;
}

// Picks the connection that carried the latest request, not the one accepted last; null before the
// first request. The caller must hold lock_, and the result may already be closed, so callers test
// fd.
FakeRAOPReceiver::Connection* FakeRAOPReceiver::activeConnection() const
{
    if (requests_.empty())
        return nullptr;
    return connections_[static_cast<std::size_t>(requests_.back().connection)].get();
}

bool FakeRAOPReceiver::connectionClosedByPeer() const
{
    std::lock_guard guard(lock_);
    const Connection* connection = activeConnection();
    return connection && connection->closedByPeer;
}

std::vector<std::string> FakeRAOPReceiver::failures() const
{
    std::lock_guard guard(lock_);
    return failures_;
}

// Goes out the way answers do, so it is sealed in a frame once the connection has a cipher.
void FakeRAOPReceiver::pushRequest(const std::string& text)
{
    std::lock_guard guard(lock_);
    if (Connection* connection = activeConnection(); connection && connection->fd >= 0)
        writeToConnection(*connection, Bytes(text.begin(), text.end()), {});
}

// Skips the cipher, so on an encrypted connection the client gets these bytes unsealed.
void FakeRAOPReceiver::pushRawBytes(const Bytes& bytes)
{
    std::lock_guard guard(lock_);
    if (Connection* connection = activeConnection(); connection && connection->fd >= 0)
        writeAll(connection->fd, bytes);
}

void FakeRAOPReceiver::closeConnection()
{
    std::lock_guard guard(lock_);
    if (Connection* connection = activeConnection(); connection && connection->fd >= 0) {
        // Marked before the shutdown, so that when the server thread sees the end of the stream it
        // does not blame the client.
        connection->closedByUs = true;
        shutdown(connection->fd, SHUT_RDWR); // the server thread closes it on the end of stream
    }
}

void FakeRAOPReceiver::resetConnection()
{
    {
        std::lock_guard guard(lock_);
        Connection* connection = activeConnection();
        if (!connection || connection->fd < 0)
            return;
        // The server thread does the actual close, because it may be polling this descriptor right
        // now.
        connection->resetRequested = true;
    }
    wake(serverWakeFD_);
    // activeConnection() cannot turn null here: a request was recorded above and recorded requests
    // are never removed.
    waitLocked([&] { return activeConnection()->fd < 0; });
}

// Affects new connections only; those already accepted go on being served.
void FakeRAOPReceiver::stopListening()
{
    {
        std::lock_guard guard(lock_);
        listening_ = false;
    }
    wake(serverWakeFD_);
    waitLocked([&] { return listenFD_ < 0; });
}

// The closing itself is done by udpLoop between two polls.
void FakeRAOPReceiver::closeAudioPort()
{
    {
        std::lock_guard guard(lock_);
        audioOpen_ = false;
    }
    wake(udpWakeFD_);
    waitLocked([&] { return audioFD_ < 0; });
}

std::vector<ReceivedDatagram> FakeRAOPReceiver::audioPackets() const
{
    std::lock_guard guard(lock_);
    return audioPackets_;
}

// Sends an empty datagram as a marker. A socket's queue is read in order, so once the marker is
// counted, the audio queued before it has been read too. Returns false if the marker could not be
// sent or was not seen within the timeout.
bool FakeRAOPReceiver::drainAudioPort(std::chrono::milliseconds timeout)
{
    std::uint64_t target = 0;
    {
        std::lock_guard guard(lock_);
        // Taken before sending. Read afterwards, it could already include our marker, and the wait
        // would be for one that never comes. With 2 drains so far the target is 3.
        target = audioDrains_ + 1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in port {};
    port.sin_family = AF_INET;
    port.sin_port = htons(audioPort_);
    inet_pton(AF_INET, address_.c_str(), &port.sin_addr);
    const bool sent = sendto(fd, nullptr, 0, 0, reinterpret_cast<sockaddr*>(&port), sizeof port) == 0;
    close(fd);
    // The counting loop polls only this eventfd, so without the wake the marker could lie unread
    // for up to half a second.
    wake(udpWakeFD_);
    return sent && waitLocked([&] { return audioDrains_ >= target; }, timeout);
}

std::vector<ReceivedDatagram> FakeRAOPReceiver::controlPackets() const
{
    std::lock_guard guard(lock_);
    return controlPackets_;
}

std::vector<ReceivedDatagram> FakeRAOPReceiver::timingReplies() const
{
    std::lock_guard guard(lock_);
    return timingReplies_;
}

// Builds 32 bytes with the sequence number at offset 2 and the timestamp in the last eight, from
// offset 24. The rest stays zero.
void FakeRAOPReceiver::sendTimingRequest(std::uint16_t seq, std::uint64_t transmitTimestamp)
{
    Bytes request(32, 0);
    request[0] = 0x80;
    request[1] = 0xD2;
    putBigEndian(request, 2, seq, 2);
    putBigEndian(request, 24, transmitTimestamp, 8);
    sendRawTiming(request);
}

void FakeRAOPReceiver::sendRawTiming(const Bytes& datagram)
{
    std::lock_guard guard(lock_);
    sendToClient(timingFD_, clientTimingPort_, datagram);
}

// The packet's own sequence field is fixed at 1; the range asked for follows as the first number
// at offset 4 and the count at offset 6.
void FakeRAOPReceiver::sendRetransmitRequest(std::uint16_t firstSeq, std::uint16_t count)
{
    Bytes request(8, 0);
    request[0] = 0x80;
    request[1] = 0xD5;
    putBigEndian(request, 2, 1, 2);
    putBigEndian(request, 4, firstSeq, 2);
    putBigEndian(request, 6, count, 2);
    sendRawControl(request);
}

void FakeRAOPReceiver::sendRawControl(const Bytes& datagram)
{
    std::lock_guard guard(lock_);
    sendToClient(controlFD_, clientControlPort_, datagram);
}

// The address comes from the connection accepted last and the ports from the latest SETUP.
// Throwing when one is unknown makes a test that calls too early fail visibly instead of waiting
// for a datagram that was never sent. The caller must hold lock_.
void FakeRAOPReceiver::sendToClient(int fd, std::uint16_t port, const Bytes& datagram)
{
    if (clientAddress_.empty() || port == 0 || fd < 0)
        throw std::runtime_error("the client has not announced its ports yet");
    sockaddr_in client {};
    client.sin_family = AF_INET;
    client.sin_port = htons(port);
    inet_pton(AF_INET, clientAddress_.c_str(), &client.sin_addr);
    sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&client), sizeof client);
}

// Returns true after the full delay and false as soon as the receiver stops. Other notifications
// only recheck the flag and do not shorten the delay. Must be called without lock_.
bool FakeRAOPReceiver::sleepUnlessStopping(std::chrono::milliseconds delay)
{
    std::unique_lock guard(lock_);
    return !changed_.wait_for(guard, delay, [&] { return stopping_; });
}

// MARK: - RTSP side

void FakeRAOPReceiver::serverLoop()
{
    // Each round carries out pending requests from other threads under the lock, then polls
    // without it, so tests can use the accessors while this thread sleeps.
    for (;;) {
        std::vector<pollfd> entries;
        std::vector<Connection*> polled;
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
            if (!listening_ && listenFD_ >= 0) {
                close(listenFD_);
                listenFD_ = -1;
                notifyChanged();
            }
            for (auto& connection : connections_) {
                if (connection->resetRequested && connection->fd >= 0) {
                    const linger abort { 1, 0 }; // closing with a zero linger time sends RST
                    setsockopt(connection->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    close(connection->fd);
                    connection->fd = -1;
                    connection->closedByUs = true;
                    notifyChanged();
                }
            }
            entries.push_back({ serverWakeFD_, POLLIN, 0 });
            // poll ignores negative descriptors, so the closed listener can keep its slot. That
            // fixes the layout: wake-up at 0, listener at 1, connection i at i + 2.
            entries.push_back({ listenFD_, POLLIN, 0 });
            for (auto& connection : connections_) {
                if (connection->fd >= 0) {
                    entries.push_back({ connection->fd, POLLIN, 0 });
                    polled.push_back(connection.get());
                }
            }
        }
        // A timeout or an interrupted call simply starts a new round, which rebuilds the list.
        if (poll(entries.data(), entries.size(), 1000) <= 0)
            continue;
        // Reading resets the counter; left as it is, each later poll would return at once.
        if (entries[0].revents & POLLIN) {
            std::uint64_t count;
            (void)read(serverWakeFD_, &count, sizeof count);
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // Any event counts, not just POLLIN: hang-ups and errors also go to recv, whose result
            // closes the connection.
            if (entries[i + 2].revents != 0)
                serveReadable(*polled[i]);
        }
        if (entries[1].fd >= 0 && (entries[1].revents & POLLIN)) {
            sockaddr_in peer {};
            socklen_t size = sizeof peer;
            const int fd = accept4(listenFD_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto connection = std::make_unique<Connection>();
                connection->fd = fd;
                std::lock_guard guard(lock_);
                // Equals the position the entry gets in push_back below, under the same lock;
                // activeConnection looks connections up by it.
                connection->index = static_cast<int>(connections_.size());
                if (mode_ == Mode::paired)
                    connection->pairing = std::make_unique<PairSetupServer>(pairingPIN_);
                char text[16];
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                clientAddress_ = text;
                connections_.push_back(std::move(connection));
                notifyChanged();
            }
        }
    }
}

// Takes lock_ itself, so the caller must not hold it. The descriptor is only shut down here;
// serveReadable closes it when recv next reports the end of the stream.
void FakeRAOPReceiver::fail(Connection& connection, std::string failure)
{
    std::lock_guard guard(lock_);
    failures_.push_back(std::move(failure));
    connection.closedByUs = true;
    shutdown(connection.fd, SHUT_RDWR);
    notifyChanged();
}

void FakeRAOPReceiver::serveReadable(Connection& connection)
{
    std::uint8_t buffer[65536];
    const ssize_t received = recv(connection.fd, buffer, sizeof buffer, 0);
    // End of stream and receive error are treated alike. A session still held is released here,
    // which covers a client that leaves without TEARDOWN.
    if (received <= 0) {
        std::lock_guard guard(lock_);
        releaseSessionLocked(connection);
        connection.closedByPeer = !connection.closedByUs;
        close(connection.fd);
        connection.fd = -1;
        notifyChanged();
        return;
    }
    connection.input.insert(connection.input.end(), buffer, buffer + received);

    for (;;) {
        // Chosen anew for each request, because handling one can switch the cipher on, after which
        // the bytes left in input are frames.
        Bytes* text = &connection.input;
        if (connection.cipher) {
            // Open every whole frame into the plaintext buffer.
            while (connection.input.size() >= 2) {
                // The length is little-endian and covers the encrypted text alone. Bytes 2C 01
                // mean 300, so the whole frame takes 2 + 300 + 16 = 318 bytes; with fewer it waits
                // for the next recv.
                const std::size_t length = connection.input[0] | (std::size_t(connection.input[1]) << 8);
                if (connection.input.size() < 2 + length + 16)
                    break;
                Result<Bytes> opened = Bytes {};
                {
                    // Test threads seal frames with the same cipher through pushRequest, so its
                    // use needs the lock.
                    std::lock_guard guard(lock_);
                    opened = connection.cipher->decryptRTSPFrame(
                        std::span(connection.input).first(2), std::span(connection.input).subspan(2, length + 16));
                }
                connection.input.erase(
                    connection.input.begin(), connection.input.begin() + static_cast<std::ptrdiff_t>(2 + length + 16));
                if (!opened) {
                    fail(connection, "receiver could not open a frame: " + opened.error().message);
                    return;
                }
                connection.plaintext.insert(connection.plaintext.end(), opened->begin(), opened->end());
            }
            text = &connection.plaintext;
        }

        static constexpr char kEnd[] = "\r\n\r\n";
        // kEnd + 4 leaves the string's terminating zero out of the search.
        const auto end = std::search(text->begin(), text->end(), kEnd, kEnd + 4);
        if (end == text->end()) {
            if (text->size() > kMaxRequestHeader)
                fail(connection, "request header too long");
            return;
        }
        const std::string head(text->begin(), end);
        RecordedRequest request;
        request.connection = connection.index;
        request.arrival = std::chrono::steady_clock::now();
        request.encrypted = connection.cipher.has_value();
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        request.uri = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        std::size_t contentLength = 0;
        // head stops before the blank line, so its last header has no line end: find returns npos,
        // the rest is taken as the line and the loop ends. Lines without a colon are skipped.
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line
                = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
            if (lower(line.substr(0, colon)) == "content-length")
                contentLength = std::strtoul(trim(line.substr(colon + 1)).c_str(), nullptr, 10);
        }
        const std::size_t headerSize = static_cast<std::size_t>(end - text->begin()) + 4;
        // The body is not all here yet. Nothing has been erased, so the header is parsed again on
        // the next recv, and the arrival time kept is that of the pass that finds the request
        // whole.
        if (text->size() < headerSize + contentLength)
            return;
        request.body.assign(text->begin() + static_cast<std::ptrdiff_t>(headerSize),
            text->begin() + static_cast<std::ptrdiff_t>(headerSize + contentLength));
        request.raw.assign(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(headerSize + contentLength));
        // Removed before handling; bytes after it belong to the next request and are parsed in the
        // next round.
        text->erase(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(headerSize + contentLength));
        if (!handleRequest(connection, request))
            return;
    }
}

// Returns false when no more requests should be taken from the buffer, because the connection was
// shut down, a trickled send failed or the receiver is stopping. Runs on the server thread without
// lock_, which it takes in stages.
bool FakeRAOPReceiver::handleRequest(Connection& connection, const RecordedRequest& request)
{
    std::optional<ScriptedAnswer> scripted;
    std::size_t recorded;
    {
        std::lock_guard guard(lock_);
        // The ports are stored under the same lock that records the request, so a test woken by
        // the SETUP can send to the client straight away.
        if (request.method == "SETUP") {
            const std::string transport = request.header("Transport").value_or("");
            clientControlPort_ = transportPort(transport, "control_port");
            clientTimingPort_ = transportPort(transport, "timing_port");
        }
        auto queue = scripts_.find(request.method);
        if (queue != scripts_.end() && !queue->second.empty()) {
            // Taken on arrival, before any hold, so an answer scripted while the request is held
            // serves a later one.
            scripted = std::move(queue->second.front());
            queue->second.pop_front();
        }
        recorded = requests_.size();
        requests_.push_back(request);
        notifyChanged();
    }

    {
        std::unique_lock guard(lock_);
        // An empty heldMethod_ equals no method, so nothing is held by default. The wait gives up
        // the lock, which lets tests inspect the recorded request and release it.
        if (heldMethod_ == request.method) {
            ++heldRequests_;
            notifyChanged();
            changed_.wait(guard, [&] { return stopping_ || heldMethod_ != request.method; });
            --heldRequests_;
            if (stopping_)
                return false;
        }
    }
    // Built even when an answer is scripted, so that pairing and the POST count move on, and a
    // script that sets only a status keeps the default headers and body. It takes lock_ itself, so
    // it must run outside the locked blocks.
    ScriptedAnswer answer = defaultAnswer(connection, request);
    if (scripted) {
        answer.action = scripted->action;
        answer.status = scripted->status;
        // Scripted headers replace the whole default list and are not merged with it, so a
        // scripted SETUP answer must bring its own Session and Transport.
        if (scripted->headers)
            answer.headers = scripted->headers;
        if (scripted->body)
            answer.body = scripted->body;
        answer.delay = scripted->delay;
        answer.rawBytes = scripted->rawBytes;
        answer.frameSplits = scripted->frameSplits;
        answer.closeAfterwards = scripted->closeAfterwards;
        answer.trickle = scripted->trickle;
    }
    if (answer.delay.count() > 0 && !sleepUnlessStopping(answer.delay))
        return false;
    // Trickling runs without the lock apart from the time stamp, as holding it through the pauses
    // would block the accessors.
    if (answer.action == ScriptedAnswer::Action::raw && answer.trickle.count() > 0) {
        {
            std::lock_guard guard(lock_);
            stampAnswer(recorded);
        }
        // Until the client gives up (the send fails) or the receiver stops.
        for (std::uint8_t byte : answer.rawBytes) {
            if (send(connection.fd, &byte, 1, MSG_NOSIGNAL) != 1 || !sleepUnlessStopping(answer.trickle))
                return false;
        }
        return true;
    }

    // Held while writing, so that a push from a test thread cannot land in the middle of an answer
    // or use the cipher at the same time.
    std::lock_guard guard(lock_);
    switch (answer.action) {
    // The connection stays open and the request keeps no answer time.
    case ScriptedAnswer::Action::noAnswer:
        return true;
    case ScriptedAnswer::Action::close:
        connection.closedByUs = true;
        shutdown(connection.fd, SHUT_RDWR);
        return false;
    case ScriptedAnswer::Action::raw:
        // Stamped before the bytes leave, so the recorded time is never later than the client's
        // receipt of them.
        stampAnswer(recorded);
        writeAll(connection.fd, answer.rawBytes);
        if (answer.closeAfterwards) {
            connection.closedByUs = true;
            shutdown(connection.fd, SHUT_RDWR);
            return false;
        }
        return true;
    case ScriptedAnswer::Action::answer:
        stampAnswer(recorded);
        writeAnswer(connection, request, answer);
        // Only an accepted SETUP opens a session; a scripted refusal does not make the receiver
        // busy.
        if (request.method == "SETUP" && answer.status == 200)
            connection.holdsSession = true;
        else if (request.method == "TEARDOWN")
            releaseSessionLocked(connection);
        // The answer to M3 went out in plain text; what follows a successful pairing is framed.
        if (request.method == "POST" && connection.pairSetupPosts == 2 && answer.status == 200 && connection.pairing
            && connection.pairing->channelKeys())
            connection.cipher.emplace(*connection.pairing->channelKeys());
        return true;
    }
    return true;
}

// The caller must hold lock_ and pass the index at which the request was recorded.
void FakeRAOPReceiver::stampAnswer(std::size_t recorded)
{
    requests_[recorded].answered = std::chrono::steady_clock::now();
}

ScriptedAnswer FakeRAOPReceiver::defaultAnswer(Connection& connection, const RecordedRequest& request)
{
    ScriptedAnswer answer;
    std::vector<Header> headers;
    if (request.method == "POST") {
        ++connection.pairSetupPosts;
        if (!connection.pairing) {
            answer.status = 404;
        } else {
            // Moves the pairing state forward, so this must run exactly once per POST. A step that
            // gives no reply becomes a 400 without a body.
            auto reply = connection.pairSetupPosts == 1 ? connection.pairing->handleM1(request.body)
                                                        : connection.pairing->handleM3(request.body);
            if (reply) {
                answer.body = *reply;
                headers.emplace_back("Content-Type", "application/pairing+tlv8");
            } else {
                answer.status = 400;
            }
        }
    } else if (request.method == "OPTIONS") {
        headers.emplace_back("Public", "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, SET_PARAMETER, POST");
    } else if (request.method == "SETUP") {
        // Tests may change the session header at any time, hence the lock.
        std::lock_guard guard(lock_);
        headers.emplace_back("Session", sessionHeader_);
        headers.emplace_back("Transport",
            "RTP/AVP/UDP;unicast;mode=record;server_port=" + std::to_string(audioPort_)
                + ";control_port=" + std::to_string(controlPort_) + ";timing_port=" + std::to_string(timingPort_));
    } else if (request.method == "ANNOUNCE") {
        std::lock_guard guard(lock_);
        // Only ANNOUNCE is refused while busy; the other methods answer as usual.
        if (isBusyLocked())
            answer.status = 453;
    } else if (request.method == "RECORD") {
        headers.emplace_back("Audio-Latency", "11025");
    }
    headers.emplace_back("Server", "AirTunes/366.0");
    answer.headers = std::move(headers);
    return answer;
}

// Turns the busy behaviour on. Until this is called no release time is set and isBusyLocked
// returns false.
void FakeRAOPReceiver::refuseAnnounceWhileHoldingASession(std::chrono::milliseconds releaseTime)
{
    std::lock_guard guard(lock_);
    sessionReleaseTime_ = releaseTime;
}

void FakeRAOPReceiver::releaseSessionLocked(Connection& connection)
{
    // The exchange clears the flag even when no release time is set, and makes a second release do
    // nothing. With 500 ms, a TEARDOWN at 0 frees the receiver at 500, and the connection closing
    // at 300 does not push that back.
    if (!std::exchange(connection.holdsSession, false) || !sessionReleaseTime_)
        return;
    sessionReleasedAt_ = std::chrono::steady_clock::now() + *sessionReleaseTime_;
}

// Busy while a connection holds a session and also for the release time after one ended. The
// caller must hold lock_.
bool FakeRAOPReceiver::isBusyLocked() const
{
    if (!sessionReleaseTime_)
        return false;
    if (std::chrono::steady_clock::now() < sessionReleasedAt_)
        return true;
    return std::any_of(
        connections_.begin(), connections_.end(), [](const auto& connection) { return connection->holdsSession; });
}

void FakeRAOPReceiver::writeAnswer(Connection& connection, const RecordedRequest& request, const ScriptedAnswer& answer)
{
    std::string text = "RTSP/1.0 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    // The client's CSeq is echoed so it can match the answer to its request; a request without one
    // gets 0.
    text += "CSeq: " + request.header("CSeq").value_or("0") + "\r\n";
    for (const auto& [name, value] : answer.headers.value_or(std::vector<Header> {})) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
    const Bytes body = answer.body.value_or(Bytes {});
    // An empty body is sent without a length line.
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    writeToConnection(connection, bytes, answer.frameSplits);
}

// The caller must hold lock_, which guards the cipher and the failure list. A closed connection is
// skipped, and splits matter only once a cipher is set.
void FakeRAOPReceiver::writeToConnection(
    Connection& connection, const Bytes& bytes, const std::vector<std::size_t>& splits)
{
    if (connection.fd < 0)
        return;
    if (!connection.cipher) {
        writeAll(connection.fd, bytes);
        return;
    }
    std::size_t start = 0;
    // Splits are end offsets, not sizes. For 100 bytes, {10, 40} gives frames of 0 to 10, 10 to 40
    // and 40 to 100; the size added at the end sends the remainder.
    std::vector<std::size_t> ends = splits;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
        // An offset past the end is cut to the size, and one below the previous end is skipped,
        // since end - start would wrap.
        end = std::min(end, bytes.size());
        if (end < start)
            continue;
        auto frame = connection.cipher->encryptRTSP(std::span(bytes).subspan(start, end - start));
        if (!frame) {
            failures_.push_back("receiver could not seal a frame: " + frame.error().message);
            return;
        }
        writeAll(connection.fd, *frame);
        start = end;
    }
}

// MARK: - UDP side

void FakeRAOPReceiver::udpLoop()
{
    // Reads at most one datagram per port in a round. If more are queued, the next poll returns at
    // once, so no port can starve the others.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
            // Closed between two polls by the thread that uses it; poll then ignores the -1 and
            // the other ports keep their slots.
            if (!audioOpen_ && audioFD_ >= 0) {
                close(audioFD_);
                audioFD_ = -1;
                notifyChanged();
            }
        }
        pollfd entries[] = { { audioFD_, POLLIN, 0 }, { controlFD_, POLLIN, 0 }, { timingFD_, POLLIN, 0 },
            { udpWakeFD_, POLLIN, 0 } };
        if (poll(entries, 4, 1000) <= 0)
            continue;
        // Same order as the first three poll entries, since both are indexed by i.
        std::vector<ReceivedDatagram>* targets[] = { &audioPackets_, &controlPackets_, &timingReplies_ };
        for (std::size_t i = 0; i < 3; ++i) {
            if (!(entries[i].revents & POLLIN))
                continue;
            std::uint8_t buffer[2048];
            // MSG_DONTWAIT because Linux may report a datagram as readable and then drop it for a
            // bad checksum, and a blocking recv would hang the thread.
            const ssize_t received = recv(entries[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (received < 0)
                continue;
            std::lock_guard guard(lock_);
            // An empty datagram is the marker of drainAudioPort. It raises the drain count on the
            // audio port and is never recorded as a packet.
            if (received == 0) {
                if (i == 0)
                    ++audioDrains_;
                notifyChanged();
                continue;
            }
            targets[i]->push_back({ Bytes(buffer, buffer + received), std::chrono::steady_clock::now() });
            if (i == 0)
                audioCount_.fetch_add(1);
            if (i == 1)
                controlCount_.fetch_add(1);
            notifyChanged();
        }
        if (entries[3].revents & POLLIN) {
            std::uint64_t count;
            (void)read(udpWakeFD_, &count, sizeof count);
        }
    }
}

void FakeRAOPReceiver::countingUDPLoop()
{
    // Replaces udpLoop when only totals matter: nothing is stored in the packet lists, so a long
    // stream does not fill memory.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
        }
        // Two wake-ups a second: half a second of audio (about 63 datagrams a port) waits in the
        // socket's buffer, which the constructor made room for.
        pollfd wakeEntry { udpWakeFD_, POLLIN, 0 };
        if (poll(&wakeEntry, 1, 500) > 0) {
            std::uint64_t count;
            (void)read(udpWakeFD_, &count, sizeof count);
        }
        // The null entry has the timing port emptied without being counted.
        std::atomic<std::uint64_t>* counters[] = { &audioCount_, &controlCount_, nullptr };
        const int fds[] = { audioFD_, controlFD_, timingFD_ };
        for (std::size_t i = 0; i < 3; ++i) {
            // Counted, not read: with no buffer and MSG_TRUNC the kernel drops each datagram
            // and reports its length, a batch a call. This stands in for the network, whose
            // cost is not the sender's.
            std::array<mmsghdr, 64> headers {};
            int received = 0;
            // Repeats until the queue is empty: 200 waiting datagrams come as 64, 64, 64 and 8,
            // and then the call fails because nothing is left.
            while (fds[i] >= 0
                && (received = recvmmsg(fds[i], headers.data(), unsigned(headers.size()), MSG_DONTWAIT | MSG_TRUNC,
                        nullptr))
                    > 0) {
                for (int k = 0; k < received; ++k) {
                    if (headers[std::size_t(k)].msg_len > 0 && counters[i])
                        counters[i]->fetch_add(1);
                    // Batches keep arrival order, so audio queued ahead of the marker has already
                    // been added to audioCount_ when the drain count rises and drainAudioPort
                    // returns.
                    if (headers[std::size_t(k)].msg_len == 0 && i == 0) {
                        std::lock_guard guard(lock_);
                        ++audioDrains_;
                        notifyChanged();
                    }
                }
            }
        }
    }
}

} // namespace tandrel::test
