/*
 * Connects sessions to fake receivers on loopback addresses and checks three things: the requests
 * the receiver recorded, the Status that connectAndStart returned, and the log. Tests of a whole
 * session use the fixture's receiver. The table tests start a fresh receiver per row, so recorded
 * requests and leftover scripts cannot leak from one row into the next. Answers must be scripted
 * before connectAndStart, because the whole handshake runs inside that call. A scripted answer is
 * used up by one request of its method, and later requests get the receiver's normal answer.
 */
#include "tests/raop/support/RAOPSessionFixture.h"

#include "raop/RAOPPackets.h"

#include <arpa/inet.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel::test {
namespace {

// Compared byte for byte, so the order of these lines counts. They come after a request's own
// headers and before Content-Length. The keep-alive, TEARDOWN and pair-setup requests do not carry
// this block.
const std::string kClientHeaderLines = "Client-Instance: 63C75DE2BE436221\r\n"
                                       "DACP-ID: 63C75DE2BE436221\r\n"
                                       "Active-Remote: 4620381957\r\n"
                                       "User-Agent: iTunes/12.6.2 (Macintosh; OS X 10.12.6)\r\n";

using RAOPSessionHandshakeTest = RAOPSessionFixture;

// Follows one unencrypted session from connect to TEARDOWN. The URI number and the two local UDP
// ports differ from run to run, so they are first checked for their form and then reused to build
// the expected texts.
TEST_F(RAOPSessionHandshakeTest, PlainSessionSendsTheExactRequestSequence)
{
    // The connect accounts for the first five requests, OPTIONS to SET_PARAMETER. The three calls
    // after it add one each, which gives CSeq 6, 7 and 8.
    connectPlain();
    ASSERT_TRUE(session->flush(1, 88200).ok());
    session->sendKeepAliveOptions();
    session->disconnect();

    // Read after the disconnect so that TEARDOWN is included. The method list is an ASSERT because
    // the code below indexes the requests by position.
    const auto requests = receiver.requests();
    ASSERT_EQ(receiver.methods(),
        (std::vector<std::string> {
            "OPTIONS", "ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER", "FLUSH", "OPTIONS", "TEARDOWN" }));
    std::smatch match;
    const std::string announceURI = requests[1].uri;
    ASSERT_TRUE(std::regex_match(announceURI, match, std::regex(R"(rtsp://127\.0\.0\.1/(\d{9,10}))")));
    // Ten digits can exceed 32 bits: 9999999999 passes the pattern, so the number is parsed as 64
    // bits and then checked. The upper limit 3999999999 is below 4294967295, so an id within the
    // range survives the cast to 32 bits below.
    const std::uint64_t uriId = std::stoull(match[1]);
    EXPECT_GE(uriId, 100000000u);
    EXPECT_LE(uriId, 3999999999u);
    // Needs a variable of its own: smatch keeps iterators into the string it matched, and value_or
    // returns a temporary. A missing header becomes an empty string and fails the match instead of
    // throwing.
    const std::string transport = requests[2].header("Transport").value_or("");
    ASSERT_TRUE(std::regex_match(transport, match,
        std::regex(R"(RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=(\d+);timing_port=(\d+))")));
    // The receiver cannot send to port 0, so the session must have bound both sockets before it
    // wrote the SETUP request.
    EXPECT_NE(match[1], "0");
    EXPECT_NE(match[2], "0");
    // Built with the same function the production code offers, so this does not check the wording
    // of the SDP. It checks that the body carries the id from the URI and that Content-Length fits
    // it.
    const std::string sdp = RAOPPackets::announceSDP(static_cast<std::uint32_t>(uriId), "127.0.0.1");
    const std::string& uri = announceURI;

    // Addressed to * like the first OPTIONS, but with the Session header and without the client
    // lines.
    const std::string keepAlive = "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\nSession: DEADBEEF\r\n"
                                  "User-Agent: iTunes/12.6.2 (Macintosh; OS X 10.12.6)\r\n\r\n";
    // CSeq counts across all methods, from 1 to 8. The volume body is 20 bytes long: 8 for
    // "volume: ", 10 for "-30.000000" and 2 for the line end.
    const std::string expected[] = {
        "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n" + kClientHeaderLines + "\r\n",
        "ANNOUNCE " + uri + " RTSP/1.0\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n" + kClientHeaderLines
            + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
        "SETUP " + uri + " RTSP/1.0\r\nCSeq: 3\r\nTransport: " + transport + "\r\n" + kClientHeaderLines + "\r\n",
        "RECORD " + uri
            + " RTSP/1.0\r\nCSeq: 4\r\nSession: DEADBEEF\r\nRange: npt=0-\r\n"
              "RTP-Info: seq=1;rtptime=88200\r\n"
            + kClientHeaderLines + "\r\n",
        "SET_PARAMETER " + uri + " RTSP/1.0\r\nCSeq: 5\r\nSession: DEADBEEF\r\nContent-Type: text/parameters\r\n"
            + kClientHeaderLines + "Content-Length: 20\r\n\r\nvolume: -30.000000\r\n",
        "FLUSH " + uri
            + " RTSP/1.0\r\nCSeq: 6\r\nSession: DEADBEEF\r\nRange: npt=0-\r\n"
              "RTP-Info: seq=1;rtptime=88200\r\n"
            + kClientHeaderLines + "\r\n",
        keepAlive,
        "TEARDOWN " + uri
            + " RTSP/1.0\r\nCSeq: 8\r\nSession: DEADBEEF\r\n"
              "User-Agent: iTunes/12.6.2 (Macintosh; OS X 10.12.6)\r\n\r\n",
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(requests[i].rawText(), expected[i]) << "request " << i;

    // The expected text stops at "UDP ctrl=", so whatever port number follows does not matter. The
    // log texts are French and have to match to the letter, accents and quotation marks included.
    EXPECT_TRUE(log->contains(
        "I [LEFT] Connecté à « Kitchen » (127.0.0.2:" + std::to_string(receiver.rtspPort()) + "), UDP ctrl="));
    EXPECT_TRUE(log->contains("I [LEFT] Session RTSP non chiffrée (et=0) négociée avec « Kitchen »"));
    EXPECT_TRUE(log->contains("I [LEFT] Streaming RECORD actif sur « Kitchen » (server_port="
        + std::to_string(receiver.audioPort()) + ", ctrl_port=" + std::to_string(receiver.controlPort())
        + ", timing_port=" + std::to_string(receiver.timingPort()) + ", seq=1, rtptime=88200)"));
    EXPECT_TRUE(log->contains("I [LEFT] RTSP FLUSH effectué sur « Kitchen » (seq=1, rtptime=88200)"));
}

// The session id is the part of the header before the semicolon: "1A2B3C;timeout=60" gives
// "1A2B3C". The three ports come from the Transport header of the same answer.
TEST_F(RAOPSessionHandshakeTest, SetupAnswerGivesTheSessionAndThePorts)
{
    // Has to come before the connect, since SETUP is answered during it.
    receiver.setSessionHeader("1A2B3C;timeout=60");
    connectPlain();
    EXPECT_TRUE(session->isConnected());
    EXPECT_EQ(session->sessionID(), "1A2B3C");
    EXPECT_EQ(session->remoteServerPort(), receiver.audioPort());
    EXPECT_EQ(session->remoteControlPort(), receiver.controlPort());
    EXPECT_EQ(session->remoteTimingPort(), receiver.timingPort());
}

// With pairing, two pair-setup POSTs take the place of the opening OPTIONS. The later OPTIONS in
// the list is the keep-alive. Of the two SET_PARAMETER requests, the first sends the volume given
// at connect and the second comes from setVolumeDB.
TEST_F(RAOPSessionHandshakeTest, PairedSessionRunsEncryptedWithoutOptions)
{
    connectPaired();
    ASSERT_TRUE(session->setVolumeDB(-12.5).ok());
    session->sendKeepAliveOptions();
    session->disconnect();

    auto& paired = pairedReceiver();
    const auto requests = paired.requests();
    ASSERT_EQ(paired.methods(),
        (std::vector<std::string> {
            "POST", "POST", "ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER", "SET_PARAMETER", "OPTIONS", "TEARDOWN" }));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The POSTs at 0 and 1 set up the channel and so travel in the clear; everything from
        // ANNOUNCE at index 2 on is encrypted. The switch does not restart CSeq.
        EXPECT_EQ(requests[i].encrypted, i >= 2) << "request " << i;
        EXPECT_EQ(requests[i].header("CSeq"), std::to_string(i + 1)) << "request " << i;
    }
    for (int post : { 0, 1 }) {
        EXPECT_EQ(requests[post].uri, "/pair-setup");
        // The complete header list is compared, order included, so an added header fails here too.
        // Pair-setup names a different User-Agent from the RTSP requests.
        EXPECT_EQ(requests[post].headers,
            (std::vector<Header> { { "CSeq", std::to_string(post + 1) }, { "Content-Type", "application/pairing+tlv8" },
                { "X-Apple-HKP", "4" }, { "User-Agent", "AirPlay/366.0" },
                { "Content-Length", std::to_string(requests[post].body.size()) } }));
    }
    EXPECT_EQ(requests[0].body, (Bytes { 0x00, 0x01, 0x00, 0x06, 0x01, 0x01, 0x13, 0x04, 0x10, 0x00, 0x00, 0x00 }));
    const std::string volume = "volume: -12.500000\r\n";
    // Index 6 is the second SET_PARAMETER. Its body is compared after decryption, which shows that
    // the channel still works after several messages.
    EXPECT_EQ(requests[6].body, Bytes(volume.begin(), volume.end()));
    // front() is evaluated only if the check fails, when the list has an entry. The same holds for
    // the error message streamed after a failed ok() check further down.
    EXPECT_TRUE(paired.failures().empty()) << paired.failures().front();
    EXPECT_TRUE(log->contains("I [LEFT] Pair-Setup SRP-6a 3072-bit + canal ChaCha20-Poly1305 établi avec « Kitchen »"));
}

// The list is split at commas, blanks around an entry are ignored, and the entry must be exactly
// 4. So "0,1, 4" pairs, while "0,14" does not although it contains the digit.
TEST_F(RAOPSessionHandshakeTest, EncryptionTypesThatAskForPairing)
{
    const struct {
        std::string encryptionTypes;
        bool pairs;
    } cases[]
        = { { "0,1, 4", true }, { "", true }, { "4", true }, { "0,14", false }, { "0,3", false }, { "0,1", false } };
    for (const auto& testCase : cases) {
        SCOPED_TRACE("et=" + testCase.encryptionTypes);
        FakeRAOPReceiver plainReceiver(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        auto probe
            = makeSession(speakerAt(plainReceiver.address(), plainReceiver.rtspPort(), testCase.encryptionTypes));
        // A plain receiver answers pair-setup 404, so pairing shows as a POST before OPTIONS.
        ASSERT_TRUE(probe->connectAndStart(1, 88200, -30).ok());
        // The method list outlives the session. A POST in front is followed by the plain
        // handshake, which is why the connect succeeds in both kinds of row.
        probe->disconnect();
        EXPECT_EQ(plainReceiver.methods().front(), testCase.pairs ? "POST" : "OPTIONS");
    }
}

// One row of the outcome table: what the receiver is told to answer, and the result and requests
// that must follow.
struct HandshakeCase {
    // Also read by the test: rows that fall back to plain must begin with "M1 " and a three-digit
    // status, which is cut out for the log check.
    std::string name;
    std::string encryptionTypes;
    // A list and not a map, so one method can be scripted several times, in order. Methods left
    // out get the receiver's normal answer.
    std::vector<std::pair<std::string, ScriptedAnswer>> script;
    std::string error; // empty: connected
    // The exact requests up to the return of connectAndStart, so TEARDOWN never belongs here.
    std::vector<std::string> methods;
};

// Answers SETUP with status 200 and a valid Session header, so that a failure can only come from
// the Transport text under test.
ScriptedAnswer setupAnswer(const std::string& transport)
{
    auto answer = ScriptedAnswer::withStatus(200);
    answer.headers = std::vector<Header> { { "Session", "1" }, { "Transport", transport } };
    return answer;
}

// Shows which answers end a handshake and which do not. A 403 gets the long wording for OPTIONS
// and ANNOUNCE but the plain code message for SETUP. A refused volume is no error, because the
// session is already recording by then.
TEST_F(RAOPSessionHandshakeTest, OutcomesOfTheHandshake)
{
    const std::string forbidden = "[LEFT] \"Kitchen\" refused AirPlay access (HTTP 403). Check AirPlay Receiver "
                                  "permissions or ensure no PIN is set on the device.";
    const std::vector<std::string> plainSequence = { "OPTIONS", "ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER" };
    // Builds a row in which the first pair-setup request is refused and the session goes on with
    // the unencrypted sequence. A status that is not on this path, such as 500, ends the attempt
    // after the single POST.
    auto fallback = [](int status) {
        return HandshakeCase { "M1 " + std::to_string(status) + " falls back to plain", "0,4",
            { { "POST", ScriptedAnswer::withStatus(status) } }, "",
            { "POST", "OPTIONS", "ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER" } };
    };
    // Two parsing limits are pinned here: a status line that cannot be read counts as HTTP 0, and
    // server_port must be a single number, so "6000-6001" counts as no port at all.
    const std::vector<HandshakeCase> cases = {
        { "plain", "0,1", {}, "", plainSequence },
        fallback(400),
        fallback(403),
        fallback(404),
        fallback(451),
        fallback(501),
        { "M1 500", "0,4", { { "POST", ScriptedAnswer::withStatus(500) } },
            "[LEFT] Pair-Setup M1/M2 failed on Kitchen: HTTP 500", { "POST" } },
        { "M1 200 without M2", "0,4", { { "POST", ScriptedAnswer::withStatus(200) } },
            "Invalid Pair-Setup M2 response (missing Salt or public key B).", { "POST" } },
        { "OPTIONS 403", "0,1", { { "OPTIONS", ScriptedAnswer::withStatus(403) } }, forbidden, { "OPTIONS" } },
        { "OPTIONS 500", "0,1", { { "OPTIONS", ScriptedAnswer::withStatus(500) } },
            "[LEFT] Receiver \"Kitchen\" rejected the RTSP session (HTTP 500, et=0,1)", { "OPTIONS" } },
        { "OPTIONS garbage status", "0,1", { { "OPTIONS", ScriptedAnswer::rawText("HELLO THERE\r\n\r\n") } },
            "[LEFT] Receiver \"Kitchen\" rejected the RTSP session (HTTP 0, et=0,1)", { "OPTIONS" } },
        { "ANNOUNCE 403", "0,1", { { "ANNOUNCE", ScriptedAnswer::withStatus(403) } }, forbidden,
            { "OPTIONS", "ANNOUNCE" } },
        { "ANNOUNCE 415", "0,1", { { "ANNOUNCE", ScriptedAnswer::withStatus(415) } },
            "[LEFT] ANNOUNCE failed on Kitchen: code 415", { "OPTIONS", "ANNOUNCE" } },
        { "SETUP 403", "0,1", { { "SETUP", ScriptedAnswer::withStatus(403) } },
            "[LEFT] SETUP failed on Kitchen: code 403", { "OPTIONS", "ANNOUNCE", "SETUP" } },
        { "SETUP without server_port", "0,1", { { "SETUP", setupAnswer("RTP/AVP/UDP;control_port=6001") } },
            "[LEFT] Audio UDP port not returned by SETUP on Kitchen", { "OPTIONS", "ANNOUNCE", "SETUP" } },
        { "SETUP with a port range", "0,1", { { "SETUP", setupAnswer("RTP/AVP/UDP;server_port=6000-6001") } },
            "[LEFT] Audio UDP port not returned by SETUP on Kitchen", { "OPTIONS", "ANNOUNCE", "SETUP" } },
        { "RECORD refused", "0,1", { { "RECORD", ScriptedAnswer::withStatus(453) } },
            "[LEFT] RECORD failed on Kitchen: code 453", { "OPTIONS", "ANNOUNCE", "SETUP", "RECORD" } },
        { "volume refused", "0,1", { { "SET_PARAMETER", ScriptedAnswer::withStatus(400) } }, "", plainSequence },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver scripted(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        for (const auto& [method, answer] : testCase.script)
            scripted.script(method, answer);
        auto attempt = makeSession(speakerAt(scripted.address(), scripted.rtspPort(), testCase.encryptionTypes));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        // Compared before the disconnect, which would add a TEARDOWN to the rows that connected.
        EXPECT_EQ(scripted.methods(), testCase.methods);
        if (testCase.error.empty()) {
            EXPECT_TRUE(connected.ok()) << connected.error().message;
            EXPECT_TRUE(attempt->isConnected());
        } else {
            ASSERT_FALSE(connected.ok());
            EXPECT_EQ(connected.error().message, testCase.error);
            EXPECT_FALSE(attempt->isConnected());
            EXPECT_TRUE(log->contains(testCase.error));
        }
        // Selects the fallback rows: they connect and start with a POST. From "M1 404 falls back
        // to plain", substr(3, 3) yields "404", the status the log line must name.
        if (testCase.error.empty() && testCase.methods.front() == "POST") {
            EXPECT_TRUE(log->contains("I [LEFT] Pair-Setup HKP=4 indisponible sur « Kitchen » (HTTP "
                + testCase.name.substr(3, 3) + "), tentative en RTSP standard…"));
        }
        attempt->disconnect();
    }
}

// Compares the whole Error, with domain and code, where the table above looks only at the message.
TEST_F(RAOPSessionHandshakeTest, SessionErrorsAreOfTheSessionDomain)
{
    receiver.script("RECORD", ScriptedAnswer::withStatus(500));
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()));
    const Status connected = session->connectAndStart(1, 88200, -30);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error(), (Error { "RAOPSession", -1, "[LEFT] RECORD failed on Kitchen: code 500" }));
}

// A receiver still releasing the session of a sender that just left answers ANNOUNCE 453: asked
// once more after a quarter of a second, and only then the side is lost.
TEST_F(RAOPSessionHandshakeTest, AnnounceRefusedAsBusyIsAskedOnceMore)
{
    const struct {
        // How many ANNOUNCE requests in a row get 453. With 1 the repeat succeeds; with 2 the
        // repeat is refused as well and no third one follows.
        int refusals;
        std::vector<std::string> methods;
        std::string error;
    } cases[] = {
        { 1, { "OPTIONS", "ANNOUNCE", "ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER" }, "" },
        { 2, { "OPTIONS", "ANNOUNCE", "ANNOUNCE" }, "[LEFT] ANNOUNCE failed on Kitchen: code 453" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.refusals);
        FakeRAOPReceiver busy(FakeRAOPReceiver::Mode::plain, "127.0.0.8");
        for (int i = 0; i < testCase.refusals; ++i)
            busy.script("ANNOUNCE", ScriptedAnswer::withStatus(453));
        auto attempt = makeSession(speakerAt(busy.address(), busy.rtspPort()));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        // Success is turned into an empty text, so one comparison covers both rows.
        EXPECT_EQ(connected.ok() ? std::string() : connected.error().message, testCase.error);
        EXPECT_EQ(busy.methods(), testCase.methods);
        const auto requests = busy.requests();
        ASSERT_GE(requests.size(), 3u);
        // In both rows index 1 is the first ANNOUNCE and index 2 its repeat. Only the minimum
        // pause is checked, so a slow machine that stretches it does no harm.
        EXPECT_GE(requests[2].arrival - requests[1].arrival, std::chrono::milliseconds(250));
        attempt->disconnect();
    }
}

// An owner that lets a session go before its connect began: that connect sends nothing.
TEST_F(RAOPSessionHandshakeTest, AbandonedSessionNeverBeginsAConnect)
{
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()));
    session->abandon();
    const Status connected = session->connectAndStart(1, 88200, -30);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().message, "TCP disconnected");
    EXPECT_FALSE(session->isConnected());
    // Stricter than the empty request list: even a TCP connection without a request would fail
    // here.
    EXPECT_EQ(receiver.acceptedConnections(), 0u);
    EXPECT_TRUE(receiver.requests().empty());
}

// The same 403 on ANNOUNCE is worded by the speaker's model: a MacBookPro gets the settings path
// to follow, another device the general hint.
TEST_F(RAOPSessionHandshakeTest, ForbiddenWordingNamesAnotherMac)
{
    const struct {
        std::string model;
        std::string text;
    } cases[] = {
        { "MacBookPro18,3",
            "[LEFT] \"Kitchen\" (another Mac) refused the AirPlay connection (HTTP 403). On the other Mac: System "
            "Settings → General → AirDrop & Handoff → AirPlay Receiver → select \"Anyone on the Same Network\" (and "
            "disable the password)." },
        { "AudioAccessory5,1",
            "[LEFT] \"Kitchen\" refused AirPlay access (HTTP 403). Check AirPlay Receiver permissions or ensure no PIN "
            "is set on the device." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.model);
        FakeRAOPReceiver refusing(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        refusing.script("ANNOUNCE", ScriptedAnswer::withStatus(403));
        auto attempt = makeSession(speakerAt(refusing.address(), refusing.rtspPort(), "0,1", testCase.model));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error().message, testCase.text);
    }
}

// Once the second pair-setup request has failed, there is no fallback: a 403 that would lead to
// the plain handshake at M1 ends the attempt at M3.
TEST_F(RAOPSessionHandshakeTest, PairingFailuresOfTheSecondStep)
{
    const struct {
        std::string name;
        // Without a value, the pairing server itself answers M3.
        std::optional<ScriptedAnswer> m3Answer;
        // The PIN set on the receiver. In the last row it differs from the one the session uses,
        // so the proof in M3 does not match.
        std::string pin;
        // An HTTP refusal is an error of the session with code -1. A failed proof comes from the
        // crypto domain and keeps the code that M4 carried.
        Error error;
    } cases[] = {
        { "M3 403", ScriptedAnswer::withStatus(403), "3939",
            Error { "RAOPSession", -1,
                "[LEFT] \"Kitchen\" refused AirPlay access (HTTP 403). Check AirPlay Receiver permissions or ensure "
                "no PIN is set on the device." } },
        { "M3 470", ScriptedAnswer::withStatus(470), "3939",
            Error { "RAOPSession", -1, "[LEFT] Pair-Setup M3/M4 failed on Kitchen: HTTP 470" } },
        { "wrong PIN", std::nullopt, "1111",
            Error { "RAOPCrypto", 2, "Pair-Setup M4 authentication failed (code 2)." } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver pairing(FakeRAOPReceiver::Mode::paired, "127.0.0.4");
        pairing.setPairingPIN(testCase.pin);
        // Holds the first place in the queue of POST answers. Without it, the answer meant for M3
        // would be used up by M1.
        pairing.script("POST", ScriptedAnswer::withStatus(200)); // M1 answered by the pairing server
        if (testCase.m3Answer)
            pairing.script("POST", *testCase.m3Answer);
        auto attempt = makeSession(speakerAt(pairing.address(), pairing.rtspPort(), "4"));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error(), testCase.error);
        EXPECT_EQ(pairing.methods(), (std::vector<std::string> { "POST", "POST" }));
    }
}

// With a callback, the position passed to connectAndStart gives way to the one the callback
// returns. It is asked once per connect, so sequence number and timestamp belong together.
TEST_F(RAOPSessionHandshakeTest, LiveAnchorReplacesTheInitialPosition)
{
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()));
    int calls = 0;
    ASSERT_TRUE(session
                    ->connectAndStart(1, 88200, -30,
                        [&] {
                            ++calls;
                            return std::pair<std::uint16_t, std::uint32_t> { 4242, 1323000 };
                        })
                    .ok());
    EXPECT_EQ(calls, 1);
    // Index 3 is RECORD, after OPTIONS, ANNOUNCE and SETUP. Without the callback it would say
    // seq=1;rtptime=88200.
    EXPECT_EQ(receiver.requests()[3].header("RTP-Info"), "seq=4242;rtptime=1323000");
}

TEST_F(RAOPSessionHandshakeTest, ConnectFailuresNameTheAddressAndTheError)
{
    // A port that was just listened on and then closed refuses connections at once, which gives
    // ECONNREFUSED without any wait.
    FakeRAOPReceiver closed(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
    const std::uint16_t closedPort = closed.rtspPort();
    closed.stopListening();
    const struct {
        std::string address;
        std::uint16_t port;
        int error;
    } cases[] = {
        { "127.0.0.4", closedPort, ECONNREFUSED },
        { "not-an-address", 5000, EINVAL }, // never a connect to 0.0.0.0, which is this machine
        { "", 5000, EINVAL },
        { "127.0.0.256", 5000, EINVAL },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.address);
        auto attempt = makeSession(speakerAt(testCase.address, testCase.port));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        ASSERT_FALSE(connected.ok());
        const std::string text = "TCP connection to Kitchen refused or offline (" + testCase.address + ":"
            + std::to_string(testCase.port) + ", errno=" + std::to_string(testCase.error) + ")";
        // The address appears as it was given, even when it cannot be parsed, and the errno value
        // tells a refusal from a malformed address.
        EXPECT_EQ(connected.error(), (Error { "RAOPSession", -1, text }));
        EXPECT_TRUE(log->contains("E " + text));
    }
}

// A port whose accept queue is full drops further SYNs: a connect to it hangs like one to a
// receiver that was switched off. Closes its sockets when it goes.
class SilentPort {
public:
    // The order matters: the port is known only after bind, and the filler can connect only after
    // listen. When the constructor returns, the queue is full.
    SilentPort()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.8", &address.sin_addr);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // With a backlog of 0, Linux still queues one connection, which is why a single filler is
        // enough.
        listen(listener_, 0);
        socklen_t size = sizeof address;
        // Overwrites address with the port the kernel chose; the filler's connect below needs it
        // too.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // The one connection the queue holds; it is never accepted.
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Succeeds without an accept, because the kernel completes the handshake for the queue by
        // itself.
        connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~SilentPort()
    {
        close(filler_);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// A dropped SYN brings no refusal, so both the probe and the connect have to end by their own time
// limits. The connect then reports ETIMEDOUT in the same wording as other connect failures.
TEST_F(RAOPSessionHandshakeTest, ConnectToASilentReceiverGivesUpWithETIMEDOUT)
{
    SilentPort silent;
    EXPECT_FALSE(RAOPSession::probeSpeakerReachable("127.0.0.8", silent.port(), std::chrono::milliseconds(400)));
    auto attempt = makeSession(speakerAt("127.0.0.8", silent.port()));
    const Status connected = attempt->connectAndStart(1, 88200, -30);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().message,
        "TCP connection to Kitchen refused or offline (127.0.0.8:" + std::to_string(silent.port())
            + ", errno=" + std::to_string(ETIMEDOUT) + ")");
}

// The counter belongs to the session and not to the connection. The failed attempt sends OPTIONS
// and ANNOUNCE as 1 and 2, and the second attempt's five requests go on from 3 to 7.
TEST_F(RAOPSessionHandshakeTest, ReconnectingKeepsCountingCSeq)
{
    // Scripted once, so it stops the first attempt, and the second ANNOUNCE is accepted.
    receiver.script("ANNOUNCE", ScriptedAnswer::withStatus(500));
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()));
    ASSERT_FALSE(session->connectAndStart(1, 88200, -30).ok());
    ASSERT_TRUE(session->connectAndStart(1, 88200, -30).ok());
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 7u);
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].header("CSeq"), std::to_string(i + 1));
    EXPECT_EQ(requests[2].connection, 1); // the second attempt opened a new connection
}

} // namespace
} // namespace tandrel::test
