#include "raop/RTSPConnection.h"
#include "tests/raop/support/RAOPSessionFixture.h"

#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>
#include <iostream>
#include <mutex>

namespace tandrel::test {
namespace {

using RAOPSessionBadInputTest = RAOPSessionFixture;
using namespace std::chrono;

std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds))
            ++count;
        closedir(fds);
    }
    return count;
}

Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Hostile receivers, each in its own run: the handshake ends in the expected error, not before the
// deadline that applies (the hostile exchange's own 4 s, whatever came before it; the whole
// handshake's 10 s; none for an answer that is wrong at once) and well within its bound after it,
// and once the session is released no thread, descriptor or session of it is left.
TEST_F(RAOPSessionBadInputTest, HostileAnswersEndInTheirErrorInTimeAndLeaveNothingBehind)
{
    const std::string setupFailed = "[HOSTILE] Audio UDP port not returned by SETUP on Kitchen";
    // Our own deadline, however far the answer got: never the receiver's close or a read error.
    const std::string deadlineRanOut(RTSPConnection::kDeadlineText);
    const auto setupWithTransport = [](std::string transport) {
        auto answer = ScriptedAnswer::withStatus(200);
        answer.headers = std::vector<Header> { { "Session", "1" }, { "Transport", std::move(transport) } };
        return answer;
    };
    const auto slowly = [](milliseconds delay) {
        auto answer = ScriptedAnswer::withStatus(200);
        answer.delay = delay;
        return answer;
    };
    const Bytes megabyteBody
        = textBytes("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'x'));
    const Bytes endlessHeader = textBytes("RTSP/1.0 200 OK\r\nX-Endless: " + std::string(100000, 'x'));
    // A frame announcing 65535 bytes, then its bytes a few at a time.
    const Bytes trickledFrame = textBytes("\xFF\xFF" + std::string(65535 + 16, 'U'));

    // Where a deadline counts from: the hostile exchange, or the attempt (the whole handshake).
    enum class Since { exchange, attempt };
    const struct {
        std::string name;
        FakeRAOPReceiver::Mode mode;
        std::vector<std::pair<std::string, ScriptedAnswer>> script; // the hostile request first
        std::string error;
        milliseconds bound; // from the first hostile request: the error comes before this
        milliseconds deadline; // the session's own, the error not before it
        Since since = Since::exchange;
    } cases[] = {
        { "1 MiB body trickled", FakeRAOPReceiver::Mode::plain,
            { { "OPTIONS", ScriptedAnswer::trickled(megabyteBody, 5ms) } }, deadlineRanOut, 5500ms, 4000ms },
        { "no answer at all", FakeRAOPReceiver::Mode::plain, { { "OPTIONS", ScriptedAnswer::noAnswer() } },
            deadlineRanOut, 5500ms, 4000ms },
        { "endless header trickled", FakeRAOPReceiver::Mode::plain,
            { { "OPTIONS", ScriptedAnswer::trickled(endlessHeader, 5ms) } }, deadlineRanOut, 5500ms, 4000ms },
        // After a pairing slowed by half a second, which does not count toward ANNOUNCE's 4 s.
        { "encrypted frame trickled", FakeRAOPReceiver::Mode::paired,
            { { "ANNOUNCE", ScriptedAnswer::trickled(trickledFrame, 5ms) }, { "POST", slowly(500ms) } },
            deadlineRanOut, 5500ms, 4000ms },
        // Each answer inside its own 4 s, all of them past the handshake's 10 s.
        { "every answer slow", FakeRAOPReceiver::Mode::plain,
            { { "OPTIONS", slowly(3s) }, { "ANNOUNCE", slowly(3s) }, { "SETUP", slowly(3s) },
                { "RECORD", slowly(3s) } },
            deadlineRanOut, 11500ms, 10000ms, Since::attempt },
        { "OPTIONS answered twice", FakeRAOPReceiver::Mode::plain,
            { { "OPTIONS",
                ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n") } },
            "Malformed RTSP header", 1s, 0ms },
        { "negative length", FakeRAOPReceiver::Mode::plain,
            { { "OPTIONS", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: -5\r\n\r\n") } },
            "Malformed RTSP header", 1s, 0ms },
        { "Session header with a line break", FakeRAOPReceiver::Mode::plain,
            { { "SETUP",
                [] {
                    auto answer = ScriptedAnswer::withStatus(200);
                    answer.headers = std::vector<Header> { { "Session", "1\nX-Injected: yes" },
                        { "Transport", "RTP/AVP/UDP;server_port=6000;control_port=6001;timing_port=6002" } };
                    return answer;
                }() } },
            "[HOSTILE] SETUP answer of Kitchen has control characters in its Session header", 1s, 0ms },
        { "unparsable Transport", FakeRAOPReceiver::Mode::plain,
            { { "SETUP", setupWithTransport("RTP/AVP/UDP;server_port==7;control_port=6001;timing_port=6002") } },
            setupFailed, 1s, 0ms },
        { "control port out of range", FakeRAOPReceiver::Mode::plain,
            { { "SETUP", setupWithTransport("RTP/AVP/UDP;server_port=6000;control_port=70000;timing_port=6002") } },
            setupFailed, 1s, 0ms },
        { "timing port 0", FakeRAOPReceiver::Mode::plain,
            { { "SETUP", setupWithTransport("RTP/AVP/UDP;server_port=6000;control_port=6001;timing_port=0") } },
            setupFailed, 1s, 0ms },
    };

    log->contains(""); // anything the log opens lazily is open before the count
    const std::size_t descriptorsBefore = openDescriptorCount();
    {
        // The cases run side by side, each against its own receiver.
        std::vector<std::unique_ptr<FakeRAOPReceiver>> receivers;
        std::vector<std::future<void>> runs;
        std::mutex figuresLock;
        // Of the cases with a deadline: the latest error past it from the first hostile request (as
        // the bounds), and the earliest from where the deadline is counted.
        milliseconds latestPastDeadline { -100000 };
        milliseconds earliestPastDeadline { 100000 };
        milliseconds slowestAtOnce { 0 }; // of the others
        int index = 0;
        for (const auto& testCase : cases) {
            receivers.push_back(
                std::make_unique<FakeRAOPReceiver>(testCase.mode, "127.0.1." + std::to_string(10 + index++)));
            FakeRAOPReceiver& hostile = *receivers.back();
            for (const auto& [method, answer] : testCase.script)
                hostile.script(method, answer);
            const std::string types = testCase.mode == FakeRAOPReceiver::Mode::paired ? "4" : "0,1";
            auto attempt = makeSession(speakerAt(hostile.address(), hostile.rtspPort(), types), "HOSTILE");
            runs.push_back(std::async(std::launch::async, [&, &testCase = testCase, &hostile = hostile, attempt] {
                const auto began = steady_clock::now();
                const Status connected = attempt->connectAndStart(1, 88200, -30);
                const auto end = steady_clock::now();
                SCOPED_TRACE(testCase.name);
                const std::string& first = testCase.script.front().first;
                const auto requests = hostile.requests();
                const auto request = std::find_if(requests.begin(), requests.end(),
                    [&](const RecordedRequest& recorded) { return recorded.method == first; });
                ASSERT_NE(request, requests.end()) << first << " never arrived";
                // The deadline is counted from a moment before the session set it, so that a busy
                // machine only makes the wait longer: the attempt's start, or for an exchange the
                // latest answer the receiver began to send before the hostile request (the session
                // reads it before it begins the next exchange). What came before the exchange (a
                // pairing) does not count toward its 4 s.
                auto deadlineFrom = began;
                if (testCase.since == Since::exchange) {
                    for (auto earlier = requests.begin(); earlier != request; ++earlier) {
                        if (earlier->connection == request->connection && earlier->answered)
                            deadlineFrom = std::max(deadlineFrom, *earlier->answered);
                    }
                }
                const auto sinceDeadlineFrom = duration_cast<milliseconds>(end - deadlineFrom);
                // The bound is timed from the hostile request itself.
                const auto took = duration_cast<milliseconds>(end - request->arrival);
                ASSERT_FALSE(connected.ok());
                EXPECT_EQ(connected.error(), (Error { "RAOPSession", -1, testCase.error }));
                EXPECT_LT(took, testCase.bound);
                EXPECT_GE(sinceDeadlineFrom, testCase.deadline)
                    << duration_cast<milliseconds>(deadlineFrom - began).count() << " ms from the attempt's start";
                {
                    std::lock_guard guard(figuresLock);
                    if (testCase.deadline > 0ms) {
                        latestPastDeadline = std::max(latestPastDeadline, took - testCase.deadline);
                        earliestPastDeadline
                            = std::min(earliestPastDeadline, sinceDeadlineFrom - testCase.deadline);
                    } else {
                        slowestAtOnce = std::max(slowestAtOnce, took);
                    }
                }
                attempt->disconnect();
            }));
        }
        for (auto& run : runs)
            run.get();
        std::cout << "figure raop_hostile_error_past_deadline_ms " << latestPastDeadline.count() << " ms\n"
                  << "figure raop_hostile_error_earliest_past_deadline_ms " << earliestPastDeadline.count() << " ms\n"
                  << "figure raop_hostile_error_at_once_ms " << slowestAtOnce.count() << " ms\n";
    }
    // Every session was released with its run; a report or a detached thread may still be ending.
    EXPECT_TRUE(eventually([] {
        return countThreadsNamed("RTSP.HOSTILE") + countThreadsNamed("NTP.HOSTILE")
            + countThreadsNamed("Ctrl.HOSTILE")
            == 0;
    }));
    EXPECT_TRUE(eventually([&] { return openDescriptorCount() == descriptorsBefore; }))
        << openDescriptorCount() << " descriptors open, " << descriptorsBefore << " before";
}

// A broken or hostile receiver's answer to OPTIONS, and what the handshake makes of it.
TEST_F(RAOPSessionBadInputTest, BrokenPlainAnswersFailWithAClearError)
{
    const std::string emsgsize = "RTSP TCP read error (errno=" + std::to_string(EMSGSIZE) + ")";
    const struct {
        std::string name;
        ScriptedAnswer answer;
        std::string error; // empty: the handshake goes on
    } cases[] = {
        { "garbage status line", ScriptedAnswer::rawText("\x01\x02\xff garbage\r\n\r\n"),
            "[LEFT] Receiver \"Kitchen\" rejected the RTSP session (HTTP 0, et=0,1)" },
        // Its "bytes" would prefix the next answer.
        { "negative length", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n"),
            "Malformed RTSP header" },
        { "huge length", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n"), emsgsize },
        { "endless header", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nX: " + std::string(20000, 'x')),
            "Malformed RTSP header" },
        { "closed in the header", ScriptedAnswer::rawText("RTSP/1.0 200 O", true),
            "RTSP connection closed before end of header" },
        { "closed in the body", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true),
            "RTSP TCP read error (errno=0)" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver broken(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        broken.script("OPTIONS", testCase.answer);
        auto attempt = makeSession(speakerAt(broken.address(), broken.rtspPort()));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        if (testCase.error.empty()) {
            EXPECT_TRUE(connected.ok());
        } else {
            ASSERT_FALSE(connected.ok());
            EXPECT_EQ(connected.error(), (Error { "RAOPSession", -1, testCase.error }));
            EXPECT_TRUE(log->contains("E " + testCase.error));
        }
        attempt->disconnect();
    }
}

TEST_F(RAOPSessionBadInputTest, BrokenEncryptedAnswersFailWithAClearError)
{
    const struct {
        std::string name;
        Bytes raw;
        std::string domain;
        std::string error;
    } cases[] = {
        { "truncated frame", { 0x20, 0x00, 1, 2, 3 }, "RAOPSession", "RTSP TCP read error (errno=0)" },
        { "frame that does not open", Bytes { 0x01, 0x00, 'x', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 },
            "Crypto", "" },
        { "plain text instead of a frame", Bytes { 'R', 'T', 'S', 'P', '/', '1', '.', '0', ' ', '2', '0', '0' },
            "RAOPSession", "RTSP TCP read error (errno=0)" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver broken(FakeRAOPReceiver::Mode::paired, "127.0.0.4");
        broken.script("ANNOUNCE", ScriptedAnswer::rawBytesThenMaybeClose(testCase.raw, true));
        auto attempt = makeSession(speakerAt(broken.address(), broken.rtspPort(), "4"));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error().domain, testCase.domain);
        if (!testCase.error.empty()) {
            EXPECT_EQ(connected.error().message, testCase.error);
        }
        attempt->disconnect();
    }
}

TEST_F(RAOPSessionBadInputTest, EncryptedAnswerSplitOverFramesIsJoined)
{
    auto& paired = pairedReceiver();
    auto split = ScriptedAnswer::withStatus(200);
    split.frameSplits = { 10, 30 };
    paired.script("RECORD", split);
    connectPaired();
    ASSERT_TRUE(session->setVolumeDB(-3).ok()); // the channel is still in step after the split answer
    EXPECT_TRUE(paired.failures().empty());
}

TEST_F(RAOPSessionBadInputTest, FloodsOfTimingAndRetransmissionRequestsLeaveTheSessionWorking)
{
    connectPlain("FLOOD");
    for (std::uint16_t seq = 1; seq <= 64; ++seq)
        session->sendRTPAudioPacket(seq, 352u * seq, seq == 1, Bytes(1412, 0));
    Bytes junk(200, 0xD5);
    for (int i = 0; i < 2000; ++i) {
        receiver.sendTimingRequest(static_cast<std::uint16_t>(i), 1);
        receiver.sendRawTiming(junk);
        receiver.sendRetransmitRequest(static_cast<std::uint16_t>(i % 64 + 1), 64);
        receiver.sendRawControl(junk);
    }
    // A flood may overflow the socket buffers, so the request that proves the responder still
    // works is repeated until one gets through.
    auto answeredBeef = [&] {
        for (const auto& reply : receiver.timingReplies()) {
            if (reply.bytes[2] == 0xBE && reply.bytes[3] == 0xEF)
                return true;
        }
        return false;
    };
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        receiver.sendTimingRequest(0xBEEF, 1);
        answered = receiver.waitUntil(answeredBeef, std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(answered);
    EXPECT_GT(session->ntpSyncExchanges(), 0);
    EXPECT_GT(session->retransmittedCount(), 0);
    ASSERT_TRUE(session->setVolumeDB(-20).ok());
    session->disconnect();
    EXPECT_EQ(countThreadsNamed("NTP.FLOOD"), 0u);
    EXPECT_EQ(countThreadsNamed("Ctrl.FLOOD"), 0u);
}

// The session's local port for `key` ("control_port", "timing_port"), from the SETUP it sent.
std::uint16_t announcedPort(const FakeRAOPReceiver& receiver, const std::string& key)
{
    for (const auto& request : receiver.requests()) {
        if (request.method != "SETUP")
            continue;
        const std::string transport = request.header("Transport").value_or("");
        const auto at = transport.find(key + "=");
        if (at != std::string::npos)
            return static_cast<std::uint16_t>(std::stoi(transport.substr(at + key.size() + 1)));
    }
    return 0;
}

// A UDP socket on another loopback address than the receiver's.
class Stranger {
public:
    explicit Stranger(const std::string& address)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Stranger() { close(fd_); }
    void send(std::uint16_t port, const Bytes& datagram) const
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    bool receivedAnything() const
    {
        std::uint8_t byte;
        return recv(fd_, &byte, 1, MSG_DONTWAIT) >= 0;
    }

private:
    int fd_ = -1;
};

Bytes timingRequest(std::uint16_t seq)
{
    Bytes request(32, 0);
    request[0] = 0x80;
    request[1] = 0xD2;
    request[2] = static_cast<std::uint8_t>(seq >> 8);
    request[3] = static_cast<std::uint8_t>(seq);
    return request;
}

Bytes retransmitRequest(std::uint16_t firstSeq, std::uint16_t count)
{
    return { 0x80, 0xD5, 0x00, 0x01, static_cast<std::uint8_t>(firstSeq >> 8), static_cast<std::uint8_t>(firstSeq),
        static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count) };
}

std::size_t resentPackets(const FakeRAOPReceiver& receiver)
{
    const auto packets = receiver.controlPackets();
    return static_cast<std::size_t>(
        std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.bytes.size() > 1 && p.bytes[1] == 0xD6; }));
}

// Retransmission and timing requests are served only to the receiver's address, and only so often:
// otherwise each 8-byte request from anyone makes the session send 64 audio packets.
TEST_F(RAOPSessionBadInputTest, UDPRequestsAreServedOnlyToTheReceiverAndWithinTheirBudgets)
{
    connectPlain("FLOOD2");
    for (std::uint16_t seq = 1; seq <= 64; ++seq)
        session->sendRTPAudioPacket(seq, 352u * seq, seq == 1, Bytes(1412, 0));
    const std::uint16_t controlPort = announcedPort(receiver, "control_port");
    const std::uint16_t timingPort = announcedPort(receiver, "timing_port");
    ASSERT_NE(controlPort, 0);
    ASSERT_NE(timingPort, 0);

    // A stranger: nothing answered, nothing resent.
    Stranger stranger("127.0.0.9");
    for (int i = 0; i < 500; ++i) {
        stranger.send(timingPort, timingRequest(static_cast<std::uint16_t>(i)));
        stranger.send(controlPort, retransmitRequest(1, 64));
    }
    // The receiver's own requests queue behind the stranger's: once one is served, the stranger's
    // have been handled. (The flood may overflow the socket buffers: the receiver asks again.)
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        receiver.sendTimingRequest(0xBEEF, 1);
        receiver.sendRetransmitRequest(1, 1);
        served = receiver.waitUntil(
            [&] { return !receiver.timingReplies().empty() && resentPackets(receiver) >= 1; }, 200ms);
    }
    ASSERT_TRUE(served);
    EXPECT_FALSE(stranger.receivedAnything());
    // The counters move just after the send.
    EXPECT_TRUE(eventually([&] {
        return session->ntpSyncExchanges() == static_cast<int>(receiver.timingReplies().size())
            && session->retransmittedCount() == static_cast<int>(resentPackets(receiver));
    }));
    const std::size_t resentBefore = resentPackets(receiver);
    const std::size_t timedBefore = receiver.timingReplies().size();

    // The receiver itself, far over the budgets for a second and a half.
    const std::size_t linesBefore = log->lines().size();
    const auto start = steady_clock::now();
    std::size_t floodRequests = 0;
    while (steady_clock::now() - start < 1500ms) {
        receiver.sendRetransmitRequest(1, 64);
        receiver.sendTimingRequest(1, 1);
        floodRequests += 2;
        std::this_thread::sleep_for(2ms);
    }
    // What is served comes within a poll of the last request.
    std::this_thread::sleep_for(100ms);
    const double seconds = duration<double>(steady_clock::now() - start).count();
    const std::size_t resent = resentPackets(receiver) - resentBefore;
    const std::size_t timed = receiver.timingReplies().size() - timedBefore;
    // A full second's worth may go at once, then the rate: never more.
    EXPECT_LE(resent, static_cast<std::size_t>(RAOPSession::kRetransmitPacketsPerSecond * (1 + seconds)));
    EXPECT_GE(resent, RAOPSession::kRetransmitPacketsPerSecond);
    EXPECT_LE(timed, static_cast<std::size_t>(RAOPSession::kTimingRepliesPerSecond * (1 + seconds)));
    EXPECT_GE(timed, RAOPSession::kTimingRepliesPerSecond);

    // The served and the dropped ones are summed up, at most once a second: the flood is a few
    // lines, not one a request.
    ASSERT_TRUE(eventually([&] { return log->contains("over the budget"); }));
    const double logged = duration<double>(steady_clock::now() - start).count();
    const auto lines = log->lines();
    const auto flood = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end(),
        [](const std::string& line) { return line.find("[FLOOD2]") != std::string::npos; });
    EXPECT_GE(log->count("UDP requests: "), 1u);
    EXPECT_LE(static_cast<std::size_t>(flood), static_cast<std::size_t>(logged) + 2);
    EXPECT_TRUE(log->contains(" from other addresses than 127.0.0.2"));
    // Every figure counts requests: served, in part or dropped, never more than were sent (the
    // flood's, and the 100 at most that asked before it). Counted in packets, the drops of requests
    // cut short would be about 60 times more.
    const auto figureBefore = [](const std::string& line, std::string_view words) -> std::size_t {
        const auto end = line.find(words);
        if (end == std::string::npos)
            return 0;
        const auto begin = line.rfind(' ', end - 1) + 1;
        return std::stoul(line.substr(begin, end - begin));
    };
    std::size_t requestsCounted = 0;
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(linesBefore); line != lines.end(); ++line) {
        if (line->find("[FLOOD2] UDP requests: ") != std::string::npos)
            requestsCounted += figureBefore(*line, " retransmission requests served,")
                + figureBefore(*line, " over the budget;");
    }
    EXPECT_LE(requestsCounted, floodRequests + 100) << floodRequests << " requests sent in the flood";
}

} // namespace
} // namespace tandrel::test
