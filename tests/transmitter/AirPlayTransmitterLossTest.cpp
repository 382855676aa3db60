#include "tests/transmitter/TransmitterFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace tandrel::test {
namespace {

using namespace std::chrono_literals;

std::string rtspTeardownRequest()
{
    return "TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
}

class TransmitterLossTest : public TransmitterTest {
protected:
    // Receivers live on the heap so that a test can bring one back later at the same address.
    std::unique_ptr<FakeRAOPReceiver> left
        = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.2");
    std::unique_ptr<FakeRAOPReceiver> right
        = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");

    ~TransmitterLossTest() override { transmitter->stopStreamSynchronouslyForSleep(); }

    void startStereo()
    {
        auto result = start(receiverSpeaker(*left, "Salon"), receiverSpeaker(*right, "Cuisine"));
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(*result, StreamTopologyState::stereo("Salon", "Cuisine"));
    }
    // Sends quanta one at a time, pumping the main loop, until `done` holds.
    bool streamUntil(const std::function<bool()>& done, int base = 500)
    {
        return eventually([&] {
            sendQuanta(1, base++);
            loop.runPending();
            return done();
        });
    }
    bool topologyIs(const StreamTopologyState& state)
    {
        return loop.runUntil([&] { return transmitter->topologyState().get() == state; });
    }
    // Takes the receiver off the network: it refuses connections and drops ours.
    static void switchOff(FakeRAOPReceiver& receiver)
    {
        receiver.stopListening();
        receiver.closeConnection();
    }
};

TEST_F(TransmitterLossTest, NetworkLossOfOneSideFallsBackToMonoOnTheOther)
{
    startStereo();
    sendQuanta(3);
    // Counted before the loss, so that none of these is still in flight when the left is counted below.
    ASSERT_TRUE(eventually([&] { return left->audioPackets().size() == kPreRoll + 3; }));
    switchOff(*right);

    const auto mono = StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT");
    ASSERT_TRUE(topologyIs(mono));
    EXPECT_EQ(callbacks.back(), mono);
    EXPECT_TRUE(transmitter->isStreaming().get());
    EXPECT_TRUE(
        log->contains("E Perte réseau sur canal RIGHT: Speaker \"Cuisine\" unreachable on the network (127.0.0.3)"));
    EXPECT_TRUE(log->contains("Enceinte Droite perdue → Bascule automatique en Mode Mono (-3 dB) sur « Salon »."));
    EXPECT_FALSE(transmitter->isRightConnected());

    // The left side goes on with its own channel at the next positions.
    const std::size_t before = left->audioPackets().size();
    sendQuanta(2, 10);
    ASSERT_TRUE(eventually([&] { return left->audioPackets().size() == before + 2; }));
    EXPECT_EQ(audioOf(*left).back().payload, alacOf(11));
    EXPECT_EQ(audioOf(*left).back().seq, 5);
}

// The owner hears of the loss of the last side, so that it can stop capture and clear its banner.
TEST_F(TransmitterLossTest, LosingBothSidesStopsAndReportsDisconnected)
{
    startStereo();
    switchOff(*right);
    ASSERT_TRUE(topologyIs(StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT")));
    switchOff(*left);
    ASSERT_TRUE(loop.runUntil([&] { return !transmitter->isStreaming().get(); }));
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::disconnected());
    EXPECT_EQ(callbacks.back(), StreamTopologyState::disconnected());
    EXPECT_TRUE(log->contains("E Les deux enceintes sont hors ligne — arrêt de la diffusion."));
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
}

// What a takeover looks like to the session, and the standby that follows: both sides stop.
TEST_F(TransmitterLossTest, TakeoverStopsBothSidesIntoStandby)
{
    struct Case {
        const char* name;
        int keepAliveStatus; // 0: no keep-alive involved
        bool pushTeardown;
        std::string detail;
    };
    const Case cases[] = {
        { "TEARDOWN from the speaker", 0, true, "RTSP TEARDOWN received from \"Salon\" (external takeover)" },
        { "keep-alive 454", 454, false, "RTSP session revoked on \"Salon\" (HTTP 454)" },
        { "keep-alive 403", 403, false, "RTSP session revoked on \"Salon\" (HTTP 403)" },
        { "keep-alive 451", 451, false, "RTSP session revoked on \"Salon\" (HTTP 451)" },
        { "connection closed, speaker reachable", 0, false, "External AirPlay takeover detected on \"Salon\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        left = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.2");
        right = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");
        makeTransmitter(c.keepAliveStatus ? std::chrono::nanoseconds(40ms) : AirPlayTransmitter::kKeepAliveInterval);
        callbacks.clear();
        if (c.keepAliveStatus) {
            left->script("OPTIONS", ScriptedAnswer::withStatus(200)); // the handshake's
            left->script("OPTIONS", ScriptedAnswer::withStatus(c.keepAliveStatus));
        }
        startStereo();
        if (c.pushTeardown)
            left->pushRequest(rtspTeardownRequest());
        else if (!c.keepAliveStatus)
            left->closeConnection();

        const auto standby = StreamTopologyState::standbyExternalTakeover("Salon", c.detail);
        ASSERT_TRUE(topologyIs(standby));
        EXPECT_EQ(callbacks.back(), standby);
        EXPECT_FALSE(transmitter->isStreaming().get());
        EXPECT_FALSE(transmitter->hasActiveConnectedSession());
        EXPECT_TRUE(log->contains("Cession de contrôle immédiate: " + c.detail));
        ASSERT_TRUE(eventually([&] { return countMethod(*right, "TEARDOWN") == 1; }));
        transmitter->stopStreamSynchronouslyForSleep();
    }
}

TEST_F(TransmitterLossTest, UnpluggedLocalSideFallsBackToMonoWithoutStandby)
{
    const AudioObjectID device = addLocalDevice("usb-left", "Desk Left");
    auto result = start(localSpeaker("usb-left"), receiverSpeaker(*right, "Cuisine"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    hardware->removeDevice(device);
    const auto mono = StreamTopologyState::monoFallback("RIGHT", "Cuisine", "LEFT");
    ASSERT_TRUE(topologyIs(mono));
    EXPECT_EQ(callbacks.back(), mono);
    EXPECT_TRUE(log->contains("E Déconnexion matérielle sur canal LEFT: Device \"Desk Left\" disconnected"));
    EXPECT_TRUE(log->contains("Enceinte Gauche perdue → Bascule automatique en Mode Mono (-3 dB) sur « Cuisine »."));
}

// A returning receiver joins at the live position; the other side's packets run on without a gap.
TEST_F(TransmitterLossTest, ReturningReceiverIsReattachedAtTheLiveAnchor)
{
    right.reset();
    auto result = start(receiverSpeaker(*left, "Salon"), unreachableSpeaker("Cuisine", "127.0.0.3"));
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(*result, StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT"));
    for (int i = 0; i < 100; i += 20) {
        sendQuanta(20, 1 + i);
        ASSERT_TRUE(eventually([&] { return left->audioPackets().size() == kPreRoll + std::size_t(i + 20); }));
    }

    right = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");
    callbacks.clear();
    transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -12);
    const auto stereo = StreamTopologyState::stereo("Salon", "Cuisine");
    ASSERT_TRUE(streamUntil([&] { return transmitter->topologyState().get() == stereo; }));
    EXPECT_EQ(callbacks, std::vector { stereo });
    EXPECT_TRUE(log->contains("Seconde enceinte détectée (« Cuisine » [RIGHT]) — synchronisation à chaud en cours…"));
    EXPECT_TRUE(log->contains("Séparation Vraie Stéréo rétablie automatiquement: G=« Salon » + D=« Cuisine » "
                              "(verrouillage NTP/RTP à chaud sans coupure)"));
    ASSERT_TRUE(streamUntil([&] { return right->audioPackets().size() >= kPreRoll + 3; }));

    // RECORD carries the pre-roll before the position the stream had reached, not 1 and 88200.
    const auto requests = right->requests();
    const auto record = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.method == "RECORD"; });
    ASSERT_NE(record, requests.end());
    const std::string rtpInfo = *record->header("RTP-Info");
    unsigned seq = 0;
    unsigned long rtp = 0;
    ASSERT_EQ(std::sscanf(rtpInfo.c_str(), "seq=%u;rtptime=%lu", &seq, &rtp), 2) << rtpInfo;
    EXPECT_GT(seq + kPreRoll, 100u);
    EXPECT_EQ(rtp, 88200u + (seq - 1) * 352u);

    // The returning receiver: its pre-roll on the positions the left side has already played, then
    // the live stream.
    const auto rightPackets = audioOf(*right);
    const AudioPacket& joined = rightPackets[kPreRoll];
    EXPECT_GE(joined.seq, seq + kPreRoll);
    EXPECT_EQ(joined.rtpTimestamp, 88200u + (joined.seq - 1u) * 352u);
    expectPreRollBefore(rightPackets, 0, { joined.seq, joined.rtpTimestamp });
    const auto rightSyncs = syncsOf(*right);
    ASSERT_FALSE(rightSyncs.empty());
    EXPECT_TRUE(rightSyncs[0].first);
    EXPECT_EQ(rightSyncs[0].currentRTP, rightPackets[0].rtpTimestamp);

    // The left side: its own pre-roll, then every sequence number once, in order, without a second
    // pre-roll, and a first-marked sync where the right joined. Both sides were sent each quantum,
    // but the left's datagrams may still be on their way.
    const std::size_t lastRightSeq = rightPackets.back().seq;
    ASSERT_TRUE(eventually([&] { return left->audioPackets().size() >= kPreRoll + lastRightSeq; }));
    const auto leftPackets = audioOf(*left);
    for (std::size_t i = kPreRoll; i < leftPackets.size(); ++i)
        ASSERT_EQ(leftPackets[i].seq, std::uint16_t(i + 1 - kPreRoll)) << "gap on the left at " << i;
    for (std::size_t seq = joined.seq - kPreRoll; seq <= joined.seq; ++seq) {
        EXPECT_NE(leftPackets[kPreRoll + seq - 1].payload, alacOf(0))
            << "the left side keeps its audio where the right side's pre-roll went, at " << seq;
    }
    const auto leftSyncs = syncsOf(*left);
    EXPECT_TRUE(std::any_of(leftSyncs.begin() + 1, leftSyncs.end(),
        [&](const SyncPacket& sync) { return sync.first && sync.currentRTP == joined.rtpTimestamp; }));
    for (std::size_t i = 0; i < rightPackets.size(); ++i) {
        ASSERT_LT(kPreRoll + rightPackets[i].seq - 1u, leftPackets.size());
        const auto& same = leftPackets[kPreRoll + rightPackets[i].seq - 1];
        EXPECT_EQ(same.rtpTimestamp, rightPackets[i].rtpTimestamp);
    }
}

// A busy machine's capture can take seconds to deliver a stall's backlog. The line waits for its
// end: it tells every quantum of it dropped, not only those of its first second. The wall clock
// stands, so of a backlog quantum offered every 20 ms for 2 s, all but the few the re-anchored
// clock allows come ahead of it and are dropped.
TEST_F(TransmitterLossTest, AStallsLineWaitsForTheEndOfABacklogThatComesSlowly)
{
    startStereo();
    sendQuanta(10);
    wallClock->advance(1500ms);
    transmitter->transmitSplitQuantum(quantumOf(11, -11)); // finds the stall, and is dropped
    ASSERT_TRUE(eventually([&] { return transmitter->anchorChanges() == 2u; })) << logText();
    constexpr int kBacklog = 100;
    for (int i = 0; i < kBacklog; ++i) {
        transmitter->transmitSplitQuantum(quantumOf(12, -12));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(eventually([&] { return log->contains("Re-anchored"); })) << logText();

    const auto sent = [&] {
        const auto packets = audioOf(*left);
        return std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.payload == alacOf(12); });
    };
    ASSERT_TRUE(eventually([&] { return sent() > 0; }));
    const long dropped = 1 + kBacklog - long(sent());
    ASSERT_GT(dropped, kBacklog / 2);
    const std::string told = std::to_string(std::lround(double(dropped) * 352 * 1000 / 44100)) + " ms of audio dropped";
    EXPECT_TRUE(log->contains(told)) << "expected \"" << told << "\" in " << logText();
}

// A 1.5 s stall while the right receiver refuses its FLUSH. The left's FLUSH answer is held, so the
// quanta offered meanwhile are dropped for certain and the wall clock stands still: the receivers'
// silence is the stall itself. One line tells the cause, the audio dropped, the silence and each
// side's result; the right, which never heard where the stream goes on, leaves the pair and comes
// back through re-attachment.
TEST_F(TransmitterLossTest, AStallIsToldInOneLineAndASideWhoseFlushFailedRejoins)
{
    startStereo();
    right->script("FLUSH", ScriptedAnswer::withStatus(500));
    left->holdAnswers("FLUSH");
    sendQuanta(10);
    wallClock->advance(1500ms);
    for (int i = 0; i < 4; ++i)
        transmitter->transmitSplitQuantum(quantumOf(11, -11)); // the first finds the stall
    ASSERT_TRUE(eventually([&] { return left->heldRequests() == 1; }));
    left->releaseHeldAnswers();
    ASSERT_TRUE(eventually([&] { return log->contains("Re-anchored"); })) << logText();

    // Stalled from the tenth quantum (9 quanta after the start) to now; 4 quanta dropped (31.9 ms);
    // The pre-roll took the eleventh position, which plays 9 quanta before now; FLUSH named the
    // position a latency (126 quanta) before it, which wraps the sequence number.
    const std::string at = " at seq=65421, rtptime=" + std::to_string(88200 + 10 * 352 - 126 * 352)
        + ", plays at 1765000000.502";
    EXPECT_EQ(log->count("Re-anchored"), 1u);
    EXPECT_TRUE(log->contains("E Re-anchored: the process or the capture stalled 1508 ms; 32 ms of audio dropped; "
                              "the receivers play 1500 ms of silence; FLUSH LEFT « Salon » done"
        + at + "; FLUSH RIGHT « Cuisine » failed ([RIGHT] FLUSH failed on Cuisine: code 500), rejoins by re-attachment"
        + at))
        << logText();
    EXPECT_TRUE(topologyIs(StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT")));

    transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -12);
    ASSERT_TRUE(streamUntil(
        [&] { return transmitter->topologyState().get() == StreamTopologyState::stereo("Salon", "Cuisine"); }));
    EXPECT_EQ(countMethod(*right, "RECORD"), 2u);
}

TEST_F(TransmitterLossTest, ReturningLocalDeviceIsReattached)
{
    const AudioObjectID device = addLocalDevice("usb-right", "Desk Right");
    const AirPlaySpeaker desk = localSpeaker("usb-right");
    hardware->removeDevice(device);
    auto result = start(receiverSpeaker(*left, "Salon"), desk);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(*result, StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT"));

    addLocalDevice("usb-right", "Desk Right");
    transmitter->tryAttachMissingSpeaker(desk, false, -6);
    ASSERT_TRUE(streamUntil(
        [&] { return transmitter->topologyState().get() == StreamTopologyState::stereo("Salon", "Desk Right"); }));
    EXPECT_TRUE(transmitter->isRightConnected());
}

TEST_F(TransmitterLossTest, ReattachRequestsThatDoNotApplyAreIgnored)
{
    // No stream.
    transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -6);
    // A channel that is connected.
    startStereo();
    transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -6);
    EXPECT_FALSE(log->contains("Seconde enceinte détectée"));
    EXPECT_EQ(right->acceptedConnections(), 1u);
}

// Pressing stop while the receivers are still answering RECORD (they hold it until the stop has
// returned): the outdated worker disconnects what it connected and publishes nothing.
TEST_F(TransmitterLossTest, StopDuringConnectLeavesNothingRunning)
{
    left->holdAnswers("RECORD");
    right->holdAnswers("RECORD");
    // Shared with the completion, which may come after a failed assertion has ended the test.
    auto done = std::make_shared<testing::Watched<std::optional<Result<StreamTopologyState>>>>();
    transmitter->startSynchronizedStream(receiverSpeaker(*left, "Salon"), receiverSpeaker(*right, "Cuisine"), -10,
        [done](Result<StreamTopologyState> r) { done->update([&](auto& v) { v = r; }); });
    ASSERT_TRUE(eventually([&] { return left->heldRequests() == 1 && right->heldRequests() == 1; })) << logText();
    transmitter->stopStream();
    left->releaseHeldAnswers();
    right->releaseHeldAnswers();

    ASSERT_TRUE(done->waitFor([](const auto& v) { return v.has_value(); }, 10s));
    const auto result = *done->get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, AirPlayTransmitter::kStartCancelledCode);
    ASSERT_TRUE(
        eventually([&] { return countMethod(*left, "TEARDOWN") == 1 && countMethod(*right, "TEARDOWN") == 1; }));
    loop.runPending();
    EXPECT_FALSE(transmitter->isStreaming().get());
    EXPECT_FALSE(transmitter->isConnecting().get());
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::disconnected());
    EXPECT_TRUE(callbacks.empty());
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
    sendQuanta(3);
    EXPECT_TRUE(left->audioPackets().empty());
}

// A receiver that trickles its answer holds the handshake until the exchange's deadline: the stop
// ends it at once, and the start completes as cancelled.
TEST_F(TransmitterLossTest, StopDuringATrickledHandshakeCancelsTheStartAtOnce)
{
    makeTransmitter(AirPlayTransmitter::kKeepAliveInterval, kHeldExchangeDeadlines);
    // 50 s of trickle, and a header that never ends.
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nX-Slow: " + std::string(10000, 'x');
    left->script("OPTIONS", ScriptedAnswer::trickled(Bytes(answer.begin(), answer.end()), 5ms));
    right->script("OPTIONS", ScriptedAnswer::trickled(Bytes(answer.begin(), answer.end()), 5ms));
    // Shared with the completion, which may come after a failed assertion has ended the test.
    auto done = std::make_shared<testing::Watched<std::optional<Result<StreamTopologyState>>>>();
    transmitter->startSynchronizedStream(receiverSpeaker(*left, "Salon"), receiverSpeaker(*right, "Cuisine"), -10,
        [done](Result<StreamTopologyState> r) { done->update([&](auto& v) { v = r; }); });
    ASSERT_TRUE(eventually([&] { return countMethod(*left, "OPTIONS") == 1 && countMethod(*right, "OPTIONS") == 1; }));
    // The receivers hang up only once the test ends, however it ends.
    const AtScopeExit hangUp([&] {
        left->closeConnection();
        right->closeConnection();
    });
    const auto stopped = std::chrono::steady_clock::now();
    transmitter->stopStream();

    // Behind the trickle the start would end at the exchange's deadline, a minute away, or when
    // the receivers hang up after this wait.
    ASSERT_TRUE(done->waitFor([](const auto& v) { return v.has_value(); }, 10s))
        << "the start waits behind the trickled answer";
    std::cout
        << "figure transmitter_trickled_start_stop_ms "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count()
        << " ms\n";
    const auto result = *done->get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, AirPlayTransmitter::kStartCancelledCode);
    // No session had been given yet: nothing to tear down.
    EXPECT_EQ(countMethod(*left, "TEARDOWN"), 0u);
    loop.runPending();
    EXPECT_FALSE(transmitter->isConnecting().get());
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
}

// A second start while the first is connecting: the first one's sessions are released (the
// receivers see TEARDOWN) and only the second pair streams.
TEST_F(TransmitterLossTest, StartDuringStartKeepsOnlyTheNewerPair)
{
    // The first pair holds its RECORD answers until the second start has been asked for.
    left->holdAnswers("RECORD");
    right->holdAnswers("RECORD");
    FakeRAOPReceiver newLeft { FakeRAOPReceiver::Mode::plain, "127.0.0.4" };
    FakeRAOPReceiver newRight { FakeRAOPReceiver::Mode::plain, "127.0.0.5" };

    // Shared with the completions, which may come after a failed assertion has ended the test.
    using Outcome = testing::Watched<std::optional<Result<StreamTopologyState>>>;
    auto first = std::make_shared<Outcome>();
    transmitter->startSynchronizedStream(receiverSpeaker(*left, "Salon"), receiverSpeaker(*right, "Cuisine"), -10,
        [first](Result<StreamTopologyState> r) { first->update([&](auto& v) { v = r; }); });
    ASSERT_TRUE(eventually([&] { return left->heldRequests() == 1 && right->heldRequests() == 1; })) << logText();
    auto secondDone = std::make_shared<Outcome>();
    transmitter->startSynchronizedStream(receiverSpeaker(newLeft, "Bureau"), receiverSpeaker(newRight, "Chambre"), -10,
        [secondDone](Result<StreamTopologyState> r) { secondDone->update([&](auto& v) { v = r; }); });
    left->releaseHeldAnswers();
    right->releaseHeldAnswers();
    ASSERT_TRUE(secondDone->waitFor([](const auto& v) { return v.has_value(); }, 20s));
    const auto second = *secondDone->get();
    ASSERT_TRUE(second.ok()) << second.error().message;

    ASSERT_TRUE(first->waitFor([](const auto& v) { return v.has_value(); }, 10s));
    ASSERT_FALSE(first->get()->ok());
    EXPECT_EQ(first->get()->error().code, AirPlayTransmitter::kStartCancelledCode);
    ASSERT_TRUE(
        eventually([&] { return countMethod(*left, "TEARDOWN") == 1 && countMethod(*right, "TEARDOWN") == 1; }));

    loop.runPending();
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::stereo("Bureau", "Chambre"));
    EXPECT_EQ(callbacks, std::vector { StreamTopologyState::stereo("Bureau", "Chambre") });
    sendQuanta(5);
    ASSERT_TRUE(eventually([&] {
        return newLeft.audioPackets().size() == kPreRoll + 5 && newRight.audioPackets().size() == kPreRoll + 5;
    }));
    EXPECT_TRUE(left->audioPackets().empty());
    EXPECT_TRUE(right->audioPackets().empty());
}

TEST_F(TransmitterLossTest, StopDuringReattachReleasesTheNewSession)
{
    right.reset();
    ASSERT_TRUE(start(receiverSpeaker(*left, "Salon"), unreachableSpeaker("Cuisine", "127.0.0.3")).ok());
    right = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");
    right->holdAnswers("RECORD");
    callbacks.clear();
    transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -12);
    ASSERT_TRUE(eventually([&] { return right->heldRequests() == 1; })) << logText();
    // Only one re-attachment at a time: a second request while it runs is dropped, not queued.
    transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -12);
    EXPECT_EQ(log->count("Seconde enceinte détectée"), 1u);
    transmitter->stopStream();
    right->releaseHeldAnswers();

    ASSERT_TRUE(eventually([&] { return countMethod(*right, "TEARDOWN") == 1; }));
    loop.runPending();
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::disconnected());
    EXPECT_TRUE(callbacks.empty());
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
}

// The emission thread keeps sending while the main thread starts, stops, re-attaches and loses
// sides: no send ever meets a destroyed session (run under ThreadSanitizer too).
TEST_F(TransmitterLossTest, QuantaKeepFlowingThroughStartsStopsAndLosses)
{
    std::atomic<bool> running { true };
    std::jthread emission([&] {
        std::int16_t value = 1;
        while (running) {
            transmitter->transmitSplitQuantum(quantumOf(value, std::int16_t(-value)));
            ++value;
            wallClock->advance(std::chrono::microseconds(7982));
            std::this_thread::sleep_for(1ms);
        }
    });
    // A failed assertion returns early: the thread still stops and joins instead of aborting.
    struct StopEmission {
        std::atomic<bool>& running;
        ~StopEmission() { running = false; }
    } stopEmission { running };
    for (int round = 0; round < 3; ++round) {
        startStereo();
        switchOff(*right);
        ASSERT_TRUE(topologyIs(StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT")));
        right = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");
        transmitter->tryAttachMissingSpeaker(receiverSpeaker(*right, "Cuisine"), false, -12);
        transmitter->updateHardwareVolume(-8);
        transmitter->resyncClockAndRefreshVolume(-8);
        ASSERT_TRUE(topologyIs(StreamTopologyState::stereo("Salon", "Cuisine")));
        ASSERT_TRUE(eventually([&] { return !right->audioPackets().empty(); }));
        transmitter->stopStream();
        // The TEARDOWN goes out on a worker: once it is in, the next round's switch-off closes
        // the connection of the new session, not that of this one.
        ASSERT_TRUE(eventually([&] { return countMethod(*right, "TEARDOWN") == 1; }));
    }
    running = false;
    emission.join();
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
}

} // namespace
} // namespace tandrel::test
