/*
 * Tests the in-process RTSP and UDP recorder through real loopback sockets. RTSPPeer sends raw
 * request bytes and collects replies, while audioPacket() and syncPacket() build datagrams with
 * known contents for sendDatagram(). The tests then compare the reply text and the server's
 * snapshot() with what was sent. Replies are a point of synchronisation for RTSP, but datagrams
 * get no answer, so those tests wait with eventually(). threadCount() and nextFreeDescriptors()
 * measure the process itself, to show that stopping or a failed start leaves no thread or
 * descriptor behind.
 */
#include "selftest/FakeRAOPServer.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using testing::eventually;

// A raw RTSP peer on the loopback.
class RTSPPeer {
public:
    // A refused connection is stored rather than asserted, because one test expects it after the
    // server has stopped.
    explicit RTSPPeer(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RTSPPeer() { ::close(fd_); }

    bool connected() const { return connected_; }
    // A failed assertion here returns from send() only; the calling test goes on and is marked as
    // failed.
    void send(const std::string& bytes) { ASSERT_TRUE(trySend(bytes)); }
    bool trySend(const std::string& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process. A partial send counts as failure too.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Reads until `count` replies (each ending in an empty line) arrived or the time is up.
    std::string receiveReplies(int count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        // Starts empty on each call and returns whole reads, so a further reply that arrives
        // together with the awaited one is handed out here and not by the next call.
        std::string received;
        read(limit, [&] { return countReplies(received) >= count; }, received);
        return received;
    }

    // Whether the server ended the connection (a read gives end of file).
    bool closedByServer(std::chrono::milliseconds limit)
    {
        std::string ignored;
        // The condition is never met, so the read ends only when the server closes or the limit
        // passes; a reply arriving meanwhile is dropped.
        return read(limit, [] { return false; }, ignored);
    }

private:
    // Appends what arrives until `done` or the limit; true when the server closed the connection.
    bool read(std::chrono::milliseconds limit, const std::function<bool()>& done, std::string& received)
    {
        // Polls in slices of 20 ms so that the condition and the deadline are looked at again even
        // when nothing arrives. Meeting the condition returns false, just like running out of
        // time.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pollfd entry {fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            char buffer[4096];
            auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close. A negative result counts as closed as well, since a server
            // that closes with unread input can make the peer see a connection reset.
            if (n <= 0)
                return true;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

    // Counts blank lines, which equals the number of replies only as long as replies carry no
    // body. Searching on from at + 4 keeps one terminator from being counted twice.
    static int countReplies(const std::string& text)
    {
        int count = 0;
        for (auto at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 4))
            ++count;
        return count;
    }

    int fd_ = -1;
    bool connected_ = false;
};

void sendDatagram(std::uint16_t port, const std::vector<std::uint8_t>& bytes)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// One RTP audio packet of `size` bytes whose ALAC samples are all `sample` (when the packet is
// large enough to hold the frame).
std::vector<std::uint8_t> audioPacket(std::size_t size, std::uint16_t seq, std::uint32_t rtptime, std::int16_t sample)
{
    std::vector<std::uint8_t> packet(size, 0);
    // A packet shorter than the 12-byte header stays all zero, so tests can ask for undersized
    // datagrams without writing past the end.
    if (size >= 12) {
        packet[0] = 0x80;
        packet[1] = 0x60;
        packet[2] = seq >> 8;
        packet[3] = seq & 0xFF;
        for (int i = 0; i < 4; ++i)
            packet[4 + i] = static_cast<std::uint8_t>(rtptime >> (24 - 8 * i));
    }
    // Samples start 23 bits into the payload, most significant bit first.
    std::size_t bit = (12 + 2) * 8 + 7;
    // The unsigned copy keeps the bit pattern for the shifts below: -32768 becomes 0x8000, a
    // single set bit per sample.
    auto bits = static_cast<std::uint16_t>(sample);
    // The 704 values start at bit 14 * 8 + 7 = 119 and take 11264 bits, so the last one ends in
    // byte 1422. Below 1424 bytes the samples are left out and the payload stays zero.
    for (int s = 0; s < 704 && size >= 1424; ++s)
        for (int b = 15; b >= 0; --b, ++bit)
            if (bits >> b & 1)
                packet[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return packet;
}

// `size` must be at least 2, as the first two bytes are written unconditionally. The time and RTP
// fields are filled only from 20 bytes up.
std::vector<std::uint8_t> syncPacket(std::size_t size, std::uint8_t byte0, std::uint8_t byte1)
{
    std::vector<std::uint8_t> packet(size, 0);
    packet[0] = byte0;
    packet[1] = byte1;
    // NTP seconds for 1970-01-01 plus 10 s, and half a second of fraction; curRTP 44100.
    std::uint32_t seconds = 2208988800u + 10;
    // Fields are big-endian: NTP seconds at byte 8, fraction at 12, curRTP at 16. Only the
    // fraction's top byte is set, and 0x80000000 out of 2^32 is one half, so a reader gets 10.5 s
    // after 1970.
    for (int i = 0; i < 4 && size >= 20; ++i) {
        packet[8 + i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
        packet[12 + i] = i == 0 ? 0x80 : 0;
        packet[16 + i] = static_cast<std::uint8_t>(44100u >> (24 - 8 * i));
    }
    return packet;
}

// This process's threads that have not begun to exit. A joined thread is left out: the kernel
// wakes its joiner before it takes the thread's task away, so the task can still be listed for a
// moment, marked as exiting.
int threadCount()
{
    constexpr unsigned long kExiting = 0x4; // PF_EXITING in the task's flags
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (auto* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
            std::string line;
            // The thread name stands in parentheses and may itself hold spaces or a closing
            // parenthesis, so the fields are counted from the last one.
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                continue; // gone meanwhile
            // After the name: state, ppid, pgrp, session, tty, tpgid, then the flags.
            std::istringstream fields(line.substr(line.rfind(')') + 1));
            std::string field;
            for (int i = 0; i < 6; ++i)
                fields >> field;
            unsigned long flags = 0;
            fields >> flags;
            // A line too short to yield the flags leaves the stream failed, and that thread is not
            // counted.
            count += fields && !(flags & kExiting) ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

class FakeRAOPServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = FakeRAOPServer::start("L");
        // A fatal failure in SetUp() keeps the test body from running, so the tests may use
        // `server` without checking it.
        ASSERT_TRUE(started) << started.error().domain << " " << started.error().code;
        server = std::move(*started);
    }

    std::unique_ptr<FakeRAOPServer> server;
};

TEST_F(FakeRAOPServerTest, AnswersEachMethodWithItsFixedReplyAndEchoesCSeqOfAnyCase)
{
    struct Case {
        std::string request;
        std::string reply;
    };
    // The ports are known only once the server is bound, so this reply is put together at run
    // time.
    auto setupReply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1\r\nTransport: RTP/AVP/UDP;unicast;mode=record;server_port="
        + std::to_string(server->audioPort()) + ";control_port=" + std::to_string(server->ctrlPort())
        + ";timing_port=" + std::to_string(server->timingPort()) + "\r\n\r\n";
    // The cases share one connection, so requests must still be answered after TEARDOWN. A request
    // without CSeq is answered with 1, spaces and tabs around the number are dropped, and an
    // unknown or empty method gets a plain 200.
    std::vector<Case> cases {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
            "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, "
            "SET_PARAMETER\r\n\r\n"},
        {"SETUP rtsp://x RTSP/1.0\r\ncseq: 3\r\nTransport: ignored\r\n\r\n", setupReply},
        {"RECORD rtsp://x RTSP/1.0\r\nCSEQ:\t7 \r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 7\r\nAudio-Latency: 2205\r\n\r\n"},
        {"TEARDOWN rtsp://x RTSP/1.0\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"},
        {"BREW coffee RTSP/1.0\r\nCSeq: 9\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n"},
        {"\r\nCSeq: 4\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n"},
        {"options * RTSP/1.0\r\nCSeq: 5\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n"}, // methods are case-sensitive
    };
    RTSPPeer peer(server->tcpPort());
    ASSERT_TRUE(peer.connected());
    for (const auto& c : cases) {
        peer.send(c.request);
        EXPECT_EQ(peer.receiveReplies(1), c.reply) << c.request;
    }
    // The lower-case "options" got a reply but is not counted as OPTIONS.
    EXPECT_EQ(server->snapshot().optionsCount, 1);
}

TEST_F(FakeRAOPServerTest, TwoRequestsInOneSegmentAndASplitBodyAreAnsweredInOrder)
{
    RTSPPeer peer(server->tcpPort());
    peer.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    auto replies = peer.receiveReplies(2);
    // A missing second reply would give npos, the largest value, and pass this comparison; the
    // next check rules that out.
    EXPECT_LT(replies.find("CSeq: 1\r\n"), replies.find("CSeq: 2\r\n"));
    EXPECT_NE(replies.find("CSeq: 2\r\n"), std::string::npos);

    std::string body = "volume: -20.000000\r\n";
    // The header announces 20 bytes but only the first 8, "volume: ", go out now, which cuts the
    // line just before its number.
    peer.send("SET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 3\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
        + body.substr(0, 8));
    EXPECT_EQ(peer.receiveReplies(1, std::chrono::milliseconds(200)), "") << "answered before the body was complete";
    peer.send(body.substr(8));
    EXPECT_EQ(peer.receiveReplies(1), "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
    auto volumes = server->snapshot().volumeUpdates;
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_FLOAT_EQ(volumes[0].db, -20.0f);
}

TEST_F(FakeRAOPServerTest, RecordsFlushRTPInfoAndVolumeLines)
{
    struct FlushCase {
        std::string rtpInfoLine;
        std::uint16_t seq;
        std::uint32_t rtptime;
    };
    // Each field is judged on its own: a bad seq gives 0 while a good rtptime beside it is kept.
    // 70000 does not fit 16 bits and becomes 0, not the wrapped 4464, whereas 4294967295 is the
    // largest 32-bit value and is kept whole.
    std::vector<FlushCase> flushes {
        {"RTP-Info: seq=513;rtptime=88200\r\n", 513, 88200},
        {"", 0, 0},
        {"RTP-Info: seq=abc;rtptime=77\r\n", 0, 77},
        {"rtp-info: ; SEQ = 9 ;rtptime=1=2; seq=10\r\n", 10, 0},
        {"RTP-Info: seq=70000;rtptime=4294967295\r\n", 0, 4294967295u},
    };
    RTSPPeer peer(server->tcpPort());
    for (const auto& flush : flushes) {
        peer.send("FLUSH rtsp://x RTSP/1.0\r\nCSeq: 2\r\n" + flush.rtpInfoLine + "\r\n");
        peer.receiveReplies(1);
    }
    struct VolumeCase {
        std::string body;
        std::vector<float> recorded;
    };
    // The last line of a body needs no line end, one body may carry several volumes, and a value
    // that is no number is passed over without an entry.
    std::vector<VolumeCase> volumeBodies {
        {"volume: -20.000000\r\n", {-20.0f}},
        {"Volume: -20", {-20.0f}},
        {"volume: -1.5\r\nVOLUME:-30\r\n", {-1.5f, -30.0f}},
        {"volume: loud\r\nprogress: 1/2/3\r\n", {}},
    };
    std::vector<float> expectedVolumes;
    for (const auto& v : volumeBodies) {
        peer.send("SET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 3\r\nContent-Length: " + std::to_string(v.body.size())
            + "\r\n\r\n" + v.body);
        peer.receiveReplies(1);
        expectedVolumes.insert(expectedVolumes.end(), v.recorded.begin(), v.recorded.end());
    }

    auto snapshot = server->snapshot();
    ASSERT_EQ(snapshot.flushEvents.size(), flushes.size());
    ASSERT_EQ(snapshot.wireEvents.size(), flushes.size()) << "volumes never join the wire order";
    for (std::size_t i = 0; i < flushes.size(); ++i) {
        EXPECT_EQ(snapshot.flushEvents[i].seq, flushes[i].seq) << i;
        EXPECT_EQ(snapshot.flushEvents[i].rtptime, flushes[i].rtptime) << i;
        // The event time is wall-clock time counted from 1970; a clock that counts from boot would
        // stay far below this bound.
        EXPECT_GT(snapshot.flushEvents[i].wallTime, 1.6e9);
    }
    std::vector<float> volumes;
    for (const auto& update : snapshot.volumeUpdates)
        volumes.push_back(update.db);
    EXPECT_EQ(volumes, expectedVolumes);
}

TEST_F(FakeRAOPServerTest, BadContentLengthsNeitherHangNorGrowWithoutBound)
{
    RTSPPeer peer(server->tcpPort());
    // A negative or non-numeric length counts as no body, so the reply comes at once instead of
    // waiting for bytes that never arrive.
    peer.send("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 1\r\nContent-Length: -5\r\n\r\n");
    EXPECT_EQ(peer.receiveReplies(1), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    peer.send("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\nContent-Length: twelve\r\n\r\n");
    EXPECT_EQ(peer.receiveReplies(1), "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");

    // A body that never completes: the connection is dropped past 1 MiB of pending input.
    peer.send("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 99999999\r\n\r\n");
    std::string chunk(64 * 1024, 'x');
    // Sixteen chunks of 64 KiB are exactly 1 MiB and the seventeenth goes over it. A failed send
    // ends the loop early, because the server may already have closed.
    for (int i = 0; i < 17 && peer.trySend(chunk); ++i) {
    }
    EXPECT_TRUE(peer.closedByServer(std::chrono::seconds(5)));

    // The next connection is served normally.
    RTSPPeer next(server->tcpPort());
    next.send("OPTIONS * RTSP/1.0\r\nCSeq: 4\r\n\r\n");
    EXPECT_NE(next.receiveReplies(1).find("CSeq: 4"), std::string::npos);
}

TEST_F(FakeRAOPServerTest, ServesOneConnectionAtATime)
{
    auto first = std::make_unique<RTSPPeer>(server->tcpPort());
    first->send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_NE(first->receiveReplies(1).find("CSeq: 1"), std::string::npos);

    // The kernel completes this connection and holds its bytes before the server accepts it, so
    // connecting and sending succeed while the first peer is still being served.
    RTSPPeer second(server->tcpPort());
    second.send("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(second.receiveReplies(1, std::chrono::milliseconds(300)), "");

    // Destroying the first peer closes its socket, which frees the server to take up the waiting
    // one.
    first.reset();
    EXPECT_NE(second.receiveReplies(1).find("CSeq: 2"), std::string::npos);
    EXPECT_EQ(server->snapshot().optionsCount, 2);
}

TEST_F(FakeRAOPServerTest, RecordsDatagramsBySizeAndFiltersControlTraffic)
{
    struct AudioCase {
        std::size_t size;
        bool recorded;
        int peak;
    };
    // The sizes sit on both sides of two limits: 12 bytes for the header, below which nothing is
    // recorded, and 1424 for the audio frame, below which the packet is recorded with peak 0.
    std::vector<AudioCase> audio {{11, false, 0}, {12, true, 0}, {1423, true, 0}, {1424, true, 32768}};
    for (std::size_t i = 0; i < audio.size(); ++i)
        sendDatagram(server->audioPort(), audioPacket(audio[i].size, std::uint16_t(100 + i), 352u * i, -32768));

    // Only this control packet counts: the next is one byte short of 20, the third has another
    // type byte, and the last goes to the timing port.
    sendDatagram(server->ctrlPort(), syncPacket(20, 0x90, 0xD4));
    sendDatagram(server->ctrlPort(), syncPacket(19, 0x80, 0xD4));
    sendDatagram(server->ctrlPort(), syncPacket(24, 0x80, 0xD6)); // a retransmission answer
    sendDatagram(server->timingPort(), syncPacket(32, 0x80, 0xD2));

    ASSERT_TRUE(eventually([&] {
        auto s = server->snapshot();
        return s.audioPackets.size() == 3 && s.syncPackets.size() == 1;
    }));
    // Late datagrams that should not be recorded would have arrived by now as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto snapshot = server->snapshot();
    ASSERT_EQ(snapshot.audioPackets.size(), 3u);
    // Runs over the recorded packets only, while `i` runs over all that were sent. The 11-byte one
    // is skipped, so record 0 is the packet with seq 101.
    std::size_t r = 0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (!audio[i].recorded)
            continue;
        const auto& packet = snapshot.audioPackets[r];
        EXPECT_EQ(packet.index, int(r));
        EXPECT_EQ(packet.peakInt16, audio[i].peak) << audio[i].size;
        EXPECT_EQ(packet.seq, 100 + i);
        EXPECT_EQ(packet.byte1, 0x60);
        ++r;
    }
    ASSERT_EQ(snapshot.syncPackets.size(), 1u);
    EXPECT_EQ(snapshot.syncPackets[0].byte0, 0x90);
    EXPECT_DOUBLE_EQ(snapshot.syncPackets[0].ntpUnix, 10.5);
    EXPECT_EQ(snapshot.syncPackets[0].curRTP, 44100u);
    // Three audio packets and one sync packet share the wire order.
    EXPECT_EQ(snapshot.wireEvents.size(), 4u);
}

TEST(FakeRAOPServerPeak, DecodesTheVerbatimFrameAtItsOffset)
{
    struct Case {
        std::int16_t sample;
        int peak;
    };
    // The peak is a magnitude, so -1 gives 1. For -32768 it is 32768, which no int16 can hold,
    // hence the int.
    for (auto c : std::vector<Case> {{0, 0}, {1, 1}, {-1, 1}, {12345, 12345}, {32767, 32767}, {-32768, 32768}}) {
        auto packet = audioPacket(1424, 1, 1, c.sample);
        EXPECT_EQ(FakeRAOPServer::decodeALACVerbatimPeakInt16(packet, 12), c.peak) << c.sample;
    }
    auto packet = audioPacket(1424, 1, 1, 500);
    // One byte short of the full frame gives 0 and not a peak taken from the samples that are
    // there.
    EXPECT_EQ(FakeRAOPServer::decodeALACVerbatimPeakInt16(std::span(packet).first(1423), 12), 0);
}

TEST_F(FakeRAOPServerTest, StopTwiceKeepsRecordsAndLeavesNoThread)
{
    RTSPPeer peer(server->tcpPort());
    peer.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    // Waiting for the reply makes sure the connection is being served before the threads are
    // counted.
    peer.receiveReplies(1);
    int before = threadCount();
    server->stop();
    // A running server accounts for four threads, and stop() returns only after they have ended.
    EXPECT_EQ(threadCount(), before - 4);
    server->stop();
    EXPECT_EQ(server->snapshot().optionsCount, 1);
    EXPECT_TRUE(peer.closedByServer(std::chrono::seconds(2)));

    RTSPPeer late(server->tcpPort());
    // The port number can still be read after the stop, but nothing listens on it any more.
    EXPECT_FALSE(late.connected());
}

// The next descriptor numbers a process would be given, lowest first.
std::vector<int> nextFreeDescriptors(int count)
{
    // dup() hands out the lowest free number. All copies are held until the list is complete,
    // since closing each at once would give the same number again. Descriptor 0 has to be open for
    // this.
    std::vector<int> free;
    for (int i = 0; i < count; ++i)
        free.push_back(::dup(0));
    for (int fd : free)
        ::close(fd);
    return free;
}

// Out of descriptors at each socket in turn: the error names the step, nothing leaks and no
// thread starts.
TEST(FakeRAOPServerStart, ReportsWhichSocketFailed)
{
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int threadsBefore = threadCount();
    struct Case {
        int spare; // descriptors left under the limit
        int code;
    };
    // With nothing spare the first socket, the TCP one, fails with code 1. With one to three spare
    // it is a later UDP socket, and these share code 3.
    for (auto c : std::vector<Case> {{0, 1}, {1, 3}, {2, 3}, {3, 3}}) {
        auto free = nextFreeDescriptors(c.spare + 1);
        rlimit tight = saved;
        // The limit is one above the highest number allowed. If 5, 6 and 7 are free and two should
        // be spare, a limit of 7 leaves just 5 and 6.
        tight.rlim_cur = static_cast<rlim_t>(free[static_cast<std::size_t>(c.spare)]);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        auto started = FakeRAOPServer::start("L");
        ::setrlimit(RLIMIT_NOFILE, &saved);
        // The old limit is back before the first check, because threadCount() below needs
        // descriptors of its own to read /proc.
        ASSERT_FALSE(started) << c.spare;
        EXPECT_EQ(started.error().domain, "FakeRAOPServer");
        EXPECT_EQ(started.error().code, c.code) << c.spare;
        EXPECT_EQ(nextFreeDescriptors(c.spare + 1), free) << "sockets bound before the failure are closed";
        EXPECT_EQ(threadCount(), threadsBefore);
    }
}

// A busy machine can hold the recorder's threads for seconds: the datagrams sent meanwhile must
// wait in the socket, not be lost (a lost opening packet once failed the flush check).
TEST(FakeRAOPServerSockets, KeepSecondsOfDatagramsThatNobodyReadsYet)
{
    // Root is taken as able to go beyond the system's cap on receive buffers; other users get at
    // most rmem_max.
    const bool mayForce = ::geteuid() == 0;
    int systemCap = 0;
    if (FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        // An unreadable value counts as 0, so a user other than root skips the test instead of
        // failing it.
        if (std::fscanf(file, "%d", &systemCap) != 1)
            systemCap = 0;
        std::fclose(file);
    }
    if (!mayForce && systemCap < FakeRAOPServer::kDatagramBufferBytes)
        GTEST_SKIP() << "not root, and net.core.rmem_max (" << systemCap << ") caps the buffer below "
                     << FakeRAOPServer::kDatagramBufferBytes;

    auto bound = FakeRAOPServer::bindLoopbackUDP();
    ASSERT_TRUE(bound);
    // The descriptor now belongs to the test, which reads from it and closes it itself.
    const auto [fd, port] = *bound;
    // At 352 frames a packet and 44100 Hz, 1000 packets last 352000 / 44100, about 7.98 s.
    constexpr int kSent = 1000; // eight seconds of a stream's audio packets
    const auto packet = audioPacket(1424, 1, 0, 100);
    for (int i = 0; i < kSent; ++i)
        sendDatagram(port, packet);
    int kept = 0;
    std::vector<std::uint8_t> buffer(2048);
    // MSG_DONTWAIT makes the read fail once the queue is empty, which ends the count without
    // blocking.
    while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0)
        ++kept;
    ::close(fd);
    EXPECT_EQ(kept, kSent);
}

TEST(FakeRAOPServerSpeaker, PointsOurClientAtTheLoopbackWithoutPairing)
{
    auto server = FakeRAOPServer::start("R");
    ASSERT_TRUE(server);
    auto speaker = (*server)->makeSpeaker("TEST_RAOP_R", "Fake Vovi R");
    EXPECT_EQ(speaker.id(), "TEST_RAOP_R");
    // The one name given serves as display name, as service name and, with ".local." added, as
    // host name.
    EXPECT_EQ(speaker.displayName(), "Fake Vovi R");
    EXPECT_EQ(speaker.raopServiceName(), "Fake Vovi R");
    EXPECT_EQ(speaker.hostname, "Fake Vovi R.local.");
    EXPECT_EQ(speaker.ipv4Address, "127.0.0.1");
    EXPECT_EQ(speaker.port, (*server)->tcpPort());
    EXPECT_NE(speaker.model.find("Vovi"), std::string::npos);
    // Only type "0" is offered, unlike a speaker that lists several types, so the client has no
    // reason to pair.
    EXPECT_EQ(speaker.encryptionTypes, "0");
    EXPECT_EQ(speaker.codecs, "0,1");
    EXPECT_EQ(speaker.transportKind, SpeakerTransportKind::airPlay);
    EXPECT_FALSE(speaker.coreAudioDeviceUID);
}

} // namespace
} // namespace tandrel
