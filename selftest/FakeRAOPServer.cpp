/*
 * Acts as an AirPlay receiver on the loopback interface and records what a sender does: RTSP
 * requests over TCP, and audio, sync and timing datagrams on three UDP sockets. start() binds all
 * four sockets before it launches one thread for each. The workers parse what arrives and append
 * to records_ under lock_; wireEvents keeps flushes, audio and sync packets together in the order
 * they were recorded. snapshot() copies the records, and stop() wakes and joins the workers before
 * it closes their descriptors.
 */
#include "selftest/FakeRAOPServer.h"

#include "core/AsciiCase.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>

namespace tandrel {

namespace {

// The longest idle wait before a worker looks at the stop flag again, in case nothing else wakes
// it.
constexpr int kWaitMs = 40;
// A 12-byte RTP header followed by one ALAC frame: 12 + 1412 = 1424.
constexpr std::size_t kAudioPacketBytes = 1424;
constexpr std::size_t kALACFrameBytes = 1412;
constexpr double kNTPToUnixSeconds = 2208988800.0;

// Unix seconds from the system clock, the same scale as ntpUnix in the sync records, so the two
// can be compared.
double wallNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Error serverError(int code)
{
    return Error {std::string(FakeRAOPServer::kErrorDomain), code, {}};
}

// Reads network byte order: 0x12 0x34 gives 0x1234. Neither reader checks bounds, so callers test
// the datagram size first.
std::uint16_t read16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const std::uint8_t* p)
{
    // The bytes are widened to unsigned before the shift: as an int, a first byte of 0x80 or more
    // would be shifted into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// 0: timed out, 1: readable, -1: the wait failed.
int waitReadable(int fd)
{
    pollfd entry {fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, kWaitMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    // A hang-up or socket error also counts as readable; the recv or accept that follows then
    // finds out.
    return ready == 0 ? 0 : 1;
}

std::string_view trim(std::string_view text, std::string_view blanks = " \t")
{
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The tokens are views into text and must not outlive it. Without dropEmpty, "a=" split at "="
// gives "a" and an empty token; with it, repeated spaces act as one. The separator must not be
// empty, or the search would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator, bool dropEmpty)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        auto token = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!dropEmpty || !token.empty())
            tokens.push_back(token);
        if (end == std::string_view::npos)
            return tokens;
        start = end + separator.size();
    }
}

// The whole text has to be a number that fits the type: an empty text, "12x", or "65536" read as
// 16 bits gives nullopt.
template <class Number> std::optional<Number> parseNumber(std::string_view text)
{
    Number value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Replaces invalid UTF-8 with U+FFFD, as the header and body texts are read.
std::string decodeUTF8Lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // The leads 0xC0 and 0xC1 are refused because they could only encode ASCII in two bytes.
        bool valid = length != 0 && i + length <= bytes.size() && !(length == 2 && lead < 0xC2);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Only one byte is skipped, so a good character after a broken one survives: 0xE2 0x41
            // becomes U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

struct ParsedHeader {
    std::string method;
    std::map<std::string, std::string> fields; // lower-cased names
};

// Takes the method from the first word of the request line and cuts each later line at its first
// colon, so a value may itself contain colons. Lines without a colon are ignored. The results are
// copies, because the decoded text they are cut from is local.
ParsedHeader parseHeader(std::string_view headerBytes)
{
    ParsedHeader parsed;
    auto text = decodeUTF8Lossy(headerBytes);
    auto lines = split(text, "\r\n", false);
    if (lines.empty())
        return parsed;
    auto requestLine = split(lines.front(), " ", true);
    if (!requestLine.empty())
        parsed.method = std::string(requestLine.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        // Lower-cased names let "CSeq" be found as "cseq". When a name is repeated, the last value
        // wins.
        parsed.fields[asciiLowercased(trim(lines[i].substr(0, colon)))] = std::string(trim(lines[i].substr(colon + 1)));
    }
    return parsed;
}

std::string field(const ParsedHeader& header, const std::string& name)
{
    auto found = header.fields.find(name);
    return found == header.fields.end() ? std::string() : found->second;
}

// A negative or unparsable length counts as 0: the request then ends at its empty line.
std::size_t contentLength(const ParsedHeader& header)
{
    auto length = parseNumber<long long>(field(header, "content-length"));
    return length && *length > 0 ? static_cast<std::size_t>(*length) : 0;
}

// Reads a header value such as "seq=100;rtptime=35200" into seq 100 and rtptime 35200. A part that
// is missing, malformed or out of range leaves its member as the record was constructed.
FlushEventRecord parseRTPInfo(const ParsedHeader& header)
{
    FlushEventRecord record;
    auto found = header.fields.find("rtp-info");
    if (found == header.fields.end())
        return record;
    for (auto token : split(found->second, ";", true)) {
        auto pair = split(token, "=", false);
        if (pair.size() != 2)
            continue;
        auto key = asciiLowercased(trim(pair[0]));
        auto value = trim(pair[1]);
        if (key == "seq") {
            if (auto seq = parseNumber<std::uint16_t>(value))
                record.seq = *seq;
        } else if (key == "rtptime") {
            if (auto rtptime = parseNumber<std::uint32_t>(value))
                record.rtptime = *rtptime;
        }
    }
    return record;
}

// Gives one entry for each readable volume line, in body order: "volume: -20.5" yields -20.5.
// Other lines, and values that are not wholly a number, are skipped.
std::vector<float> parseVolumeLines(std::string_view bodyBytes)
{
    std::vector<float> volumes;
    auto body = decodeUTF8Lossy(bodyBytes);
    for (auto line : split(body, "\r\n", false)) {
        auto trimmed = trim(line, " \t\r\n");
        if (asciiLowercased(trimmed.substr(0, 7)) != "volume:")
            continue;
        // from_chars reads the C form whatever the locale says; it takes no leading "+".
        auto value = trim(trimmed.substr(7), " ");
        if (!value.empty() && value.front() == '+')
            value.remove_prefix(1);
        if (auto db = parseNumber<float>(value))
            volumes.push_back(*db);
    }
    return volumes;
}

} // namespace

FakeRAOPServer::FakeRAOPServer(std::string label, Options options)
    : label_(std::move(label))
    , options_(options)
{
}

Result<std::unique_ptr<FakeRAOPServer>> FakeRAOPServer::start(std::string label)
{
    return start(std::move(label), Options {});
}

Result<std::unique_ptr<FakeRAOPServer>> FakeRAOPServer::start(std::string label, Options options)
{
    std::unique_ptr<FakeRAOPServer> server(new FakeRAOPServer(std::move(label), options));
    auto tcp = bindLoopbackTCP();
    if (!tcp)
        return tcp.error();
    std::tie(server->tcpListenFD_, server->tcpPort_) = *tcp;
    for (auto [fd, port] : {std::pair {&server->audioFD_, &server->audioPort_},
             std::pair {&server->ctrlFD_, &server->ctrlPort_}, std::pair {&server->timingFD_, &server->timingPort_}}) {
        auto udp = bindLoopbackUDP();
        if (!udp)
            return udp.error(); // the destructor closes what was bound
        std::tie(*fd, *port) = *udp;
    }
    // The workers start only once all descriptors and ports are in place, since they read them
    // without the lock. The raw pointer stays good when the unique_ptr is moved to the caller,
    // because the object itself does not move.
    auto* self = server.get();
    self->threads_.emplace_back([self] { self->runTCPAcceptLoop(); });
    self->threads_.emplace_back([self] { self->runAudioLoop(); });
    self->threads_.emplace_back([self] { self->runCtrlLoop(); });
    self->threads_.emplace_back([self] { self->runTimingDrain(); });
    return server;
}

FakeRAOPServer::~FakeRAOPServer()
{
    stop();
}

Result<std::pair<int, std::uint16_t>> FakeRAOPServer::bindLoopbackTCP()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return serverError(1);
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so bind() picks a free one, and getsockname() below reads back which.
    // Several servers can therefore run side by side.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return serverError(2);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::pair {fd, ntohs(address.sin_port)};
}

Result<std::pair<int, std::uint16_t>> FakeRAOPServer::bindLoopbackUDP()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return serverError(3);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return serverError(4);
    }
    // Room for seconds of datagrams: a recorder whose thread a busy machine holds must not lose
    // the packets it is there to judge. Forced past the system's cap where we may.
    const int bytes = kDatagramBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return std::pair {fd, ntohs(address.sin_port)};
}

// Asks the kernel how many datagrams it dropped on this socket. The returned length must reach
// past the drops entry, otherwise the kernel did not fill it and 0 is reported. The descriptor
// must still be open.
std::uint32_t FakeRAOPServer::droppedDatagrams(int fd)
{
    std::array<std::uint32_t, SK_MEMINFO_VARS> memory {};
    socklen_t length = sizeof memory;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory.data(), &length) != 0 || length <= SK_MEMINFO_DROPS * 4)
        return 0;
    return memory[SK_MEMINFO_DROPS];
}

// The speaker carries only the TCP port; a sender learns the three UDP ports from the SETUP reply.
AirPlaySpeaker FakeRAOPServer::makeSpeaker(const std::string& id, const std::string& name) const
{
    return AirPlaySpeaker(id, name, name, name + ".local.", "127.0.0.1", tcpPort_, "Vovi Loopback Speaker", "", "0,1",
        "0", "", SpeakerTransportKind::airPlay);
}

FakeRAOPServer::Snapshot FakeRAOPServer::snapshot() const
{
    std::lock_guard guard(lock_);
    return records_;
}

// stopLock_ makes a second caller wait for the first to finish; it then sees joined_ and returns,
// so an explicit stop() followed by the destructor does the work once.
void FakeRAOPServer::stop()
{
    std::lock_guard stopGuard(stopLock_);
    std::vector<int> clients;
    {
        std::lock_guard guard(lock_);
        // The flag is set and the client list taken under one lock. The accept loop tests the flag
        // under the same lock, so a new client is either in this list or closed by the loop
        // itself.
        if (!shouldStop_) {
            shouldStop_ = true;
            clients.swap(activeClientFDs_);
        }
    }
    if (joined_)
        return;
    // Shut down first so blocked workers wake; close only after they are gone.
    for (int fd : clients)
        ::shutdown(fd, SHUT_RDWR);
    for (int fd : {tcpListenFD_, audioFD_, ctrlFD_, timingFD_})
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
    // serveTCPClient() leaves its descriptor open when it returns, so a number in this list cannot
    // have been reused by another socket before this point.
    for (int fd : clients)
        ::close(fd);
    {
        // The counts are read after the workers are gone, when they have stopped receiving, and
        // before the close that would lose them.
        std::lock_guard guard(lock_);
        records_.droppedDatagrams = droppedDatagrams(audioFD_) + droppedDatagrams(ctrlFD_);
    }
    for (int* fd : {&tcpListenFD_, &audioFD_, &ctrlFD_, &timingFD_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    joined_ = true;
}

bool FakeRAOPServer::stopRequested() const
{
    std::lock_guard guard(lock_);
    return shouldStop_;
}

void FakeRAOPServer::runTCPAcceptLoop()
{
    while (!stopRequested()) {
        if (waitReadable(tcpListenFD_) != 1)
            continue;
        int client = ::accept4(tcpListenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        {
            std::lock_guard guard(lock_);
            if (shouldStop_) {
                ::close(client);
                return;
            }
            activeClientFDs_.push_back(client);
        }
        // Serves the client on the accept thread itself, so one connection is handled at a time
        // and the next waits in the listen backlog until this one ends.
        serveTCPClient(client);
    }
}

void FakeRAOPServer::serveTCPClient(int clientFD)
{
    std::array<char, 4096> buffer {};
    std::string pending;
    while (true) {
        int ready = waitReadable(clientFD);
        if (ready < 0)
            return;
        if (ready == 0) {
            if (stopRequested())
                return;
            continue;
        }
        auto received = ::recv(clientFD, buffer.data(), buffer.size(), 0);
        if (received <= 0)
            return;
        pending.append(buffer.data(), static_cast<std::size_t>(received));
        // One recv may hold several requests or only part of one. The loop answers each complete
        // request and leaves the remainder in pending for the next recv.
        while (true) {
            auto headerEnd = pending.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                break;
            auto header = parseHeader(std::string_view(pending).substr(0, headerEnd));
            std::size_t bodyStart = headerEnd + 4;
            std::size_t length = contentLength(header);
            // With bodyStart at 104, 110 bytes pending and a length of 20, only 6 body bytes are
            // here, so it waits for more. Subtracting, rather than adding length to bodyStart,
            // keeps a huge length from wrapping around.
            if (pending.size() - bodyStart < length)
                break;
            auto reply = handleRequest(std::string_view(pending).substr(0, headerEnd),
                std::string_view(pending).substr(bodyStart, length));
            // Erased only after the request is handled, because the header and body passed in are
            // views into pending.
            pending.erase(0, bodyStart + length);
            (void)::send(clientFD, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // A peer that never completes a request cannot grow our memory without bound.
        if (pending.size() > kMaxPendingRTSPBytes) {
            ::shutdown(clientFD, SHUT_RDWR);
            return;
        }
        if (stopRequested())
            return;
    }
}

// Answers every method with 200, echoing CSeq or using 1 when it is absent; methods without a
// branch get no extra header. Only OPTIONS, FLUSH and SET_PARAMETER leave a trace in the records.
std::string FakeRAOPServer::handleRequest(std::string_view headerBytes, std::string_view body)
{
    auto header = parseHeader(headerBytes);
    auto cseq = header.fields.contains("cseq") ? field(header, "cseq") : std::string("1");
    std::string extra;
    if (header.method == "OPTIONS") {
        std::lock_guard guard(lock_);
        ++records_.optionsCount;
        extra = "Public: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n";
    } else if (header.method == "SETUP") {
        extra = "Session: 1\r\nTransport: RTP/AVP/UDP;unicast;mode=record;server_port=" + std::to_string(audioPort_)
            + ";control_port=" + std::to_string(ctrlPort_) + ";timing_port=" + std::to_string(timingPort_) + "\r\n";
    } else if (header.method == "RECORD") {
        extra = "Audio-Latency: 2205\r\n";
    } else if (header.method == "FLUSH") {
        auto record = parseRTPInfo(header);
        record.wallTime = wallNow();
        // Both lists are extended under one lock, so a snapshot never shows the flush in one and
        // not in the other.
        std::lock_guard guard(lock_);
        records_.flushEvents.push_back(record);
        records_.wireEvents.emplace_back(record);
    } else if (header.method == "SET_PARAMETER") {
        for (float db : parseVolumeLines(body)) {
            VolumeUpdateRecord record {wallNow(), db};
            std::lock_guard guard(lock_);
            records_.volumeUpdates.push_back(record);
        }
    }
    return "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n" + extra + "\r\n";
}

// Receives until stop is requested and hands over each datagram. The span points into the reused
// buffer and is valid only during the call. A datagram longer than bufferSize is cut to fit, and
// an empty one is passed on, so handlers check the size themselves.
template <class Handle> void FakeRAOPServer::runDatagramLoop(int fd, std::size_t bufferSize, Handle&& handle)
{
    std::vector<std::uint8_t> buffer(bufferSize);
    while (!stopRequested()) {
        if (waitReadable(fd) != 1)
            continue;
        auto received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received >= 0)
            handle(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(received)));
    }
}

void FakeRAOPServer::runAudioLoop()
{
    runDatagramLoop(audioFD_, 2048, [this](std::span<const std::uint8_t> datagram) {
        // With discardAudio set the socket is still drained; only the recording is skipped.
        if (datagram.size() < 12 || options_.discardAudio)
            return;
        AudioPacketRecord record;
        record.seq = read16(&datagram[2]);
        record.rtptime = read32(&datagram[4]);
        // A datagram too short for a full frame is still recorded, with peak 0. The decoding is
        // done before the lock is taken, to keep other threads from waiting on it.
        record.peakInt16 = datagram.size() < kAudioPacketBytes ? 0 : decodeALACVerbatimPeakInt16(datagram, 12);
        record.byte0 = datagram[0];
        record.byte1 = datagram[1];
        std::lock_guard guard(lock_);
        // Set under the lock, so index always equals the packet's position in audioPackets.
        record.index = static_cast<int>(records_.audioPackets.size());
        record.wallTime = wallNow();
        records_.audioPackets.push_back(record);
        records_.wireEvents.emplace_back(record);
    });
}

void FakeRAOPServer::runCtrlLoop()
{
    runDatagramLoop(ctrlFD_, 256, [this](std::span<const std::uint8_t> datagram) {
        if (datagram.size() < 20 || datagram[1] != 0xD4)
            return;
        SyncPacketRecord record;
        record.byte0 = datagram[0];
        record.byte1 = datagram[1];
        record.dacRTP = read32(&datagram[4]);
        // The NTP time is whole seconds since 1900 plus a fraction in units of 1/2^32. Words of
        // 2208988801 and 0x80000000 give 2208988801.5, less the offset to 1970: 1.5.
        record.ntpUnix = read32(&datagram[8]) + read32(&datagram[12]) / 4294967296.0 - kNTPToUnixSeconds;
        record.curRTP = read32(&datagram[16]);
        record.wallTime = wallNow();
        std::lock_guard guard(lock_);
        records_.syncPackets.push_back(record);
        records_.wireEvents.emplace_back(record);
    });
}

// Reads and drops timing datagrams so that they do not pile up in the socket; no reply is sent.
void FakeRAOPServer::runTimingDrain()
{
    runDatagramLoop(timingFD_, 128, [](std::span<const std::uint8_t>) {});
}

// Returns the largest absolute sample of an uncompressed ALAC frame starting at offset, or 0 when
// the buffer cannot hold a whole frame.
int FakeRAOPServer::decodeALACVerbatimPeakInt16(std::span<const std::uint8_t> buffer, std::size_t offset)
{
    if (buffer.size() < offset + kALACFrameBytes)
        return 0;
    // Samples start 23 bits in: each is the last bit of one byte, a whole byte, and the seven
    // high bits of the next.
    auto sampleAt = [&](std::size_t byte) {
        // The three parts land in bit 15, bits 14 to 7 and bits 6 to 0. Bytes 0x01 0xFF 0xFE give
        // 0x8000 | 0x7F80 | 0x7F = 0xFFFF, which is -1 as a signed sample, so its magnitude is 1.
        auto bits = static_cast<std::uint16_t>(((buffer[byte] & 1) << 15) | (buffer[byte + 1] << 7) | (buffer[byte + 2] >> 1));
        // Widened to int before abs, because the magnitude of -32768 does not fit in 16 bits.
        return std::abs(static_cast<int>(static_cast<std::int16_t>(bits)));
    };
    int peak = 0;
    // Each of the 352 frames holds two 16-bit samples, hence the step of 4 bytes. The last sample
    // starts at offset + 1408 and reads up to offset + 1410, inside the 1412 bytes checked above.
    for (std::size_t k = 0; k < 352; ++k)
        peak = std::max({peak, sampleAt(offset + 2 + 4 * k), sampleAt(offset + 4 + 4 * k)});
    return peak;
}

} // namespace tandrel
