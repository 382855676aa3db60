#include "tests/support/ReadOnlyView.h"
#include "tests/transmitter/TransmitterFixture.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>

namespace tandrel::test {
namespace {

// Only the transmitter changes its state; anyone else reads and observes it.
using testing::ReadOnlyView;
static_assert(ReadOnlyView<decltype(std::declval<AirPlayTransmitter&>().isStreaming())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayTransmitter&>().isConnecting())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayTransmitter&>().topologyState())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayTransmitter&>().lastError())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayTransmitter&>().telemetry())>);

class TransmitterStreamTest : public TransmitterTest {
protected:
    FakeRAOPReceiver left { FakeRAOPReceiver::Mode::plain, "127.0.0.2" };
    FakeRAOPReceiver right { FakeRAOPReceiver::Mode::plain, "127.0.0.3" };

    void startStereo()
    {
        auto result = start(receiverSpeaker(left, "Salon"), receiverSpeaker(right, "Cuisine"));
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(*result, StreamTopologyState::stereo("Salon", "Cuisine"));
    }
    // Sends in small batches, each awaited, so that a burst never overflows a receiver's socket.
    // The first quanta of a stream: the receivers get the pre-roll too.
    void sendDelivered(int count)
    {
        for (int sent = 0; sent < count; sent += 25) {
            const int batch = std::min(25, count - sent);
            sendQuanta(batch, 1 + sent);
            awaitAudio(kPreRoll + std::size_t(sent + batch));
        }
    }
    // Waits until both receivers hold `count` audio packets.
    void awaitAudio(std::size_t count)
    {
        ASSERT_TRUE(eventually([&] {
            return left.audioPackets().size() >= count && right.audioPackets().size() >= count;
        })) << left.audioPackets().size()
            << " / " << right.audioPackets().size();
    }
};

TEST_F(TransmitterStreamTest, StereoStartPublishesAndBothSidesShareOneClock)
{
    startStereo();
    EXPECT_TRUE(transmitter->isStreaming().get());
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::stereo("Salon", "Cuisine"));
    EXPECT_EQ(callbacks, std::vector { StreamTopologyState::stereo("Salon", "Cuisine") });
    EXPECT_TRUE(transmitter->isLeftConnected());
    EXPECT_TRUE(transmitter->isRightConnected());
    EXPECT_TRUE(log->contains("Initializing Tandrel stream: LEFT=Salon [AirPlay] | RIGHT=Cuisine [AirPlay]"));
    EXPECT_TRUE(
        log->contains("Diffusion Stéréo active (G=« Salon » + D=« Cuisine », rtptime=88200, Δ(G/D)=0 samples)"));
    EXPECT_EQ(transmitter->telemetry().currentRTPTimestamp, 88200u);
    EXPECT_TRUE(transmitter->telemetry().isStreaming);

    // RECORD named the pre-roll's first packet, 9 before seq 1 and RTP 88200 (wrapping).
    for (auto* receiver : { &left, &right }) {
        const auto requests = receiver->requests();
        const auto record
            = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "RECORD"; });
        ASSERT_NE(record, requests.end());
        EXPECT_EQ(record->header("RTP-Info"), "seq=65528;rtptime=85032");
    }

    sendDelivered(251);
    const auto leftPackets = audioOf(left);
    const auto rightPackets = audioOf(right);
    ASSERT_EQ(leftPackets.size(), kPreRoll + 251u);
    ASSERT_EQ(rightPackets.size(), kPreRoll + 251u);
    expectPreRollBefore(leftPackets, 0, { 1, 88200 });
    expectPreRollBefore(rightPackets, 0, { 1, 88200 });
    for (std::size_t i = 0; i < leftPackets.size(); ++i) {
        SCOPED_TRACE(i);
        if (i >= kPreRoll) {
            EXPECT_EQ(leftPackets[i].seq, std::uint16_t(1 + i - kPreRoll));
            EXPECT_EQ(leftPackets[i].rtpTimestamp, 88200u + 352u * (i - kPreRoll));
            EXPECT_FALSE(leftPackets[i].marked);
        }
        EXPECT_EQ(rightPackets[i].seq, leftPackets[i].seq);
        EXPECT_EQ(rightPackets[i].rtpTimestamp, leftPackets[i].rtpTimestamp);
        EXPECT_EQ(rightPackets[i].marked, leftPackets[i].marked);
        EXPECT_EQ(leftPackets[i].ssrc, AirPlayTransmitter::kLeftSSRC);
        EXPECT_EQ(rightPackets[i].ssrc, AirPlayTransmitter::kRightSSRC);
    }
    // Each side gets only its own channel.
    EXPECT_EQ(leftPackets[kPreRoll + 7].payload, alacOf(8));
    EXPECT_EQ(rightPackets[kPreRoll + 7].payload, alacOf(-8));

    for (auto* receiver : { &left, &right }) {
        const auto syncs = syncsOf(*receiver);
        // N = 0, 8, ..., 120 (the opening second), 125, 250; the first names the pre-roll's first
        // packet.
        std::vector<std::uint32_t> expectedRTP { 88200 - 9 * 352 };
        for (std::uint32_t n = 8; n <= 120; n += 8)
            expectedRTP.push_back(88200 + n * 352);
        expectedRTP.insert(expectedRTP.end(), { 88200 + 125 * 352, 88200 + 250 * 352 });
        ASSERT_EQ(syncs.size(), expectedRTP.size());
        for (std::size_t i = 0; i < syncs.size(); ++i) {
            EXPECT_EQ(syncs[i].first, i == 0);
            EXPECT_EQ(syncs[i].currentRTP, expectedRTP[i]);
            EXPECT_EQ(syncs[i].playingRTP, expectedRTP[i] - 44100u);
        }
        // RTP 88200 plays at the wall time of the first quantum, the pre-roll just before it.
        const double start = unixSeconds(kStartTime).count();
        EXPECT_EQ(syncs[0].ntp, AirPlayTransmitter::unixToNTP64(start - 9 * 352 / 44100.0));
        EXPECT_EQ(syncs[1].ntp, AirPlayTransmitter::unixToNTP64(start + 8 * 352 / 44100.0));
    }

    ASSERT_TRUE(loop.runUntil([&] { return transmitter->telemetry().packetsSent == 251; }));
    EXPECT_EQ(transmitter->telemetry().currentRTPTimestamp, 88200u + 250u * 352u);
    EXPECT_TRUE(log->contains("Synced Stereo Pair | pkts=251 | rtpTs=" + std::to_string(88200 + 250 * 352)
        + " | Δ(G/D)=0 samples | NTP(G=0, D=0) | Retrans(G=0, D=0)"));
}

// A receiver that missed the opening asks for it again: the pre-roll sits in each session's ring
// like any other packet, across the sequence number's wrap.
TEST_F(TransmitterStreamTest, TheOpeningIsResentOnRequest)
{
    startStereo();
    sendDelivered(3);
    right.sendRetransmitRequest(65528, kPreRoll + 1);
    const auto resent = [&] {
        std::vector<Bytes> packets;
        for (const auto& datagram : right.controlPackets()) {
            if (datagram.bytes.size() > 4 && datagram.bytes[1] == 0xD6)
                packets.push_back(datagram.bytes);
        }
        return packets;
    };
    ASSERT_TRUE(eventually([&] { return resent().size() == kPreRoll + 1; }));
    const auto sent = right.audioPackets();
    const auto packets = resent();
    for (std::size_t i = 0; i <= kPreRoll; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(be16(packets[i], 2), std::uint16_t(65528 + i));
        EXPECT_EQ(Bytes(packets[i].begin() + 4, packets[i].end()), sent[i].bytes);
    }
}

// A stall between two quanta, with receivers up: strictly more than 0.5 s flushes both at the
// position the late quantum would have taken, and the stream resumes there with first-marked packets.
TEST_F(TransmitterStreamTest, StallFlushesOnlyAboveHalfASecond)
{
    struct Case {
        std::chrono::milliseconds gap;
        bool flushes;
    };
    for (const Case c :
        { Case { std::chrono::milliseconds(500), false }, Case { std::chrono::milliseconds(600), true } }) {
        SCOPED_TRACE(c.gap.count());
        FakeRAOPReceiver l { FakeRAOPReceiver::Mode::plain, "127.0.0.4" };
        FakeRAOPReceiver r { FakeRAOPReceiver::Mode::plain, "127.0.0.5" };
        ASSERT_TRUE(start(receiverSpeaker(l, "A"), receiverSpeaker(r, "B")).ok());
        transmitter->transmitSplitQuantum(quantumOf(1, -1));
        for (int i = 2; i <= 10; ++i) {
            wallClock->advance(std::chrono::microseconds(7982));
            transmitter->transmitSplitQuantum(quantumOf(std::int16_t(i), std::int16_t(-i)));
        }
        const std::uint64_t anchorsBefore = transmitter->anchorChanges();
        wallClock->advance(c.gap);
        transmitter->transmitSplitQuantum(quantumOf(11, -11));
        const std::uint32_t lateRTP = 88200u + 10u * 352u;
        const RTPPosition named = StreamPreRoll::flushNamed({ 11, lateRTP });

        if (!c.flushes) {
            const std::size_t all = kPreRoll + 11;
            ASSERT_TRUE(eventually([&] { return l.audioPackets().size() == all && r.audioPackets().size() == all; }));
            EXPECT_EQ(audioOf(l).back().seq, 11);
            EXPECT_FALSE(audioOf(l).back().marked);
            EXPECT_EQ(countMethod(l, "FLUSH"), 0u);
            EXPECT_EQ(transmitter->anchorChanges(), anchorsBefore);
        } else {
            for (auto* receiver : { &l, &r }) {
                ASSERT_TRUE(eventually([&] { return countMethod(*receiver, "FLUSH") == 1; }));
                const auto requests = receiver->requests();
                const auto flush = std::find_if(
                    requests.begin(), requests.end(), [](const auto& request) { return request.method == "FLUSH"; });
                EXPECT_EQ(flush->header("RTP-Info"),
                    "seq=" + std::to_string(named.seq) + ";rtptime=" + std::to_string(named.rtpTimestamp));
            }
            // Offered again until the flush has re-anchored; the restart's pre-roll then takes the
            // position the late quantum would have had, behind a first-marked packet where the
            // FLUSH named, and the quantum goes out 9 positions later, where the receivers never
            // had a packet. (An offer may cross the first packet's delivery: later ones follow.)
            const std::size_t restarted = kPreRoll + 10 + 1 + kPreRoll + 1;
            ASSERT_TRUE(eventually([&] {
                transmitter->transmitSplitQuantum(quantumOf(11, -11));
                return l.audioPackets().size() >= restarted && r.audioPackets().size() >= restarted;
            }));
            for (auto* receiver : { &l, &r }) {
                const auto packets = audioOf(*receiver);
                expectPreRollBefore(packets, kPreRoll + 10, { 20, lateRTP + 9 * 352 }, StreamPreRoll::Opening::flush);
                EXPECT_EQ(packets[restarted - 1].payload, alacOf(receiver == &l ? 11 : -11));
                EXPECT_EQ(transmitter->anchorChanges(), anchorsBefore + 2); // the cut and the re-anchor
                const auto syncs = syncsOf(*receiver);
                ASSERT_FALSE(syncs.empty());
                const auto restart
                    = std::find_if(syncs.begin() + 1, syncs.end(), [](const auto& sync) { return sync.first; });
                ASSERT_NE(restart, syncs.end());
                EXPECT_EQ(restart->currentRTP, named.rtpTimestamp);
                // The quantum plays now; what the FLUSH named, on the same clock, before it.
                EXPECT_EQ(restart->ntp,
                    AirPlayTransmitter::unixToNTP64(unixSeconds(wallClock->now()).count()
                        - (9 + StreamPreRoll::kFlushLookBack) * 352 / 44100.0));
            }
        }
        transmitter->stopStreamSynchronouslyForSleep();
    }
}

TEST_F(TransmitterStreamTest, FailedStartsReportTheFirstSideErrorOrNoSpeaker)
{
    auto none = start(std::nullopt, std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().domain, "AirPlayTransmitter");
    EXPECT_EQ(none.error().code, -1);
    EXPECT_EQ(none.error().message, "None of the selected speakers are reachable.");
    EXPECT_EQ(transmitter->lastError().get(), "None of the selected speakers are reachable.");

    left.stopListening();
    right.stopListening();
    auto both = start(receiverSpeaker(left, "Salon"), receiverSpeaker(right, "Cuisine"));
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().domain, "RAOPSession");
    EXPECT_NE(both.error().message.find("TCP connection to Salon refused"), std::string::npos);
    EXPECT_FALSE(transmitter->isStreaming().get());
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::disconnected());
    EXPECT_TRUE(callbacks.empty());
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
}

TEST_F(TransmitterStreamTest, OnlyTheRightReachableFallsBackToMonoOnTheRight)
{
    auto result = start(unreachableSpeaker("Salon", "127.0.0.9"), receiverSpeaker(right, "Cuisine"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, StreamTopologyState::monoFallback("RIGHT", "Cuisine", "LEFT"));
    EXPECT_EQ(callbacks, std::vector { StreamTopologyState::monoFallback("RIGHT", "Cuisine", "LEFT") });
    EXPECT_TRUE(log->contains(
        "Une seule enceinte disponible (« Cuisine ») → Bascule automatique en Mode Mono (-3 dB). En attente de "
        "l'enceinte Gauche…"));
    EXPECT_FALSE(transmitter->isLeftConnected());

    // The right side keeps its own channel; nothing is mixed by the transmitter.
    sendQuanta(3, 40);
    ASSERT_TRUE(eventually([&] { return right.audioPackets().size() == kPreRoll + 3; }));
    EXPECT_EQ(audioOf(right).back().payload, alacOf(-42));
}

TEST_F(TransmitterStreamTest, VerificationOverrideDrivesALocalKindThroughRAOP)
{
    transmitter->forceRemoteRAOPForVerification = true;
    auto result = start(receiverSpeaker(left, "Buds", SpeakerTransportKind::bluetooth),
        receiverSpeaker(right, "Mac", SpeakerTransportKind::localBuiltIn));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, StreamTopologyState::stereo("Buds", "Mac"));
    EXPECT_EQ(countMethod(left, "RECORD"), 1u);
    EXPECT_EQ(countMethod(right, "RECORD"), 1u);
}

TEST_F(TransmitterStreamTest, VolumesGoToEachReceiverInOrder)
{
    startStereo();
    transmitter->updateHardwareVolumes(-5, -20.5f);
    ASSERT_TRUE(eventually(
        [&] { return countMethod(left, "SET_PARAMETER") == 2 && countMethod(right, "SET_PARAMETER") == 2; }));
    auto lastBody = [](const FakeRAOPReceiver& receiver) {
        const auto requests = receiver.requests();
        return std::string(requests.back().body.begin(), requests.back().body.end());
    };
    EXPECT_EQ(lastBody(left), "volume: -5.000000\r\n");
    EXPECT_EQ(lastBody(right), "volume: -20.500000\r\n");
}

// From the stalled quantum until its FLUSH re-anchors (here held on one receiver) the count of
// anchor changes is odd: what a reader sees then is not one stream. A stop that overtakes the
// flush ends the cut as well, or no later reading would ever be even again.
TEST_F(TransmitterStreamTest, TheAnchorCountIsOddWhileAStallsFlushIsUnderWay)
{
    startStereo();
    sendDelivered(10);
    ASSERT_EQ(transmitter->anchorChanges(), 0u);
    left.holdAnswers("FLUSH");
    AtScopeExit release([&] { left.releaseHeldAnswers(); });

    wallClock->advance(std::chrono::milliseconds(600));
    transmitter->transmitSplitQuantum(quantumOf(11, -11));
    EXPECT_EQ(transmitter->anchorChanges(), 1u);
    ASSERT_TRUE(eventually([&] { return left.heldRequests() == 1 && countMethod(right, "FLUSH") == 1; }));
    EXPECT_EQ(transmitter->anchorChanges(), 1u);
    left.releaseHeldAnswers();
    ASSERT_TRUE(eventually([&] { return transmitter->anchorChanges() == 2u; })) << logText();

    // Re-anchored: the next stall cuts again, and the stop comes before its FLUSH is answered.
    left.holdAnswers("FLUSH");
    wallClock->advance(std::chrono::milliseconds(600));
    transmitter->transmitSplitQuantum(quantumOf(12, -12));
    ASSERT_TRUE(eventually([&] { return left.heldRequests() == 1; }));
    EXPECT_EQ(transmitter->anchorChanges(), 3u);
    transmitter->stopStream();
    EXPECT_EQ(transmitter->anchorChanges(), 4u);
    left.releaseHeldAnswers();
    ASSERT_TRUE(eventually([&] { return countMethod(left, "TEARDOWN") == 1; }));
    EXPECT_EQ(transmitter->anchorChanges(), 4u); // the late answer re-anchors nothing
}

TEST_F(TransmitterStreamTest, ResyncBeforeTheFirstQuantumOnlySetsVolumes)
{
    startStereo();
    transmitter->resyncClockAndRefreshVolume(-7);
    ASSERT_TRUE(eventually(
        [&] { return countMethod(left, "SET_PARAMETER") == 2 && countMethod(right, "SET_PARAMETER") == 2; }));
    EXPECT_EQ(countMethod(left, "FLUSH"), 0u);
    sendQuanta(1);
    awaitAudio(kPreRoll + 1);
    EXPECT_TRUE(syncsOf(left).at(0).first);
}

// Capture paused 2 s: each receiver gets FLUSH at the current position, then its volume; the next
// quantum restarts there with first-marked packets.
TEST_F(TransmitterStreamTest, ResyncAfterAPauseFlushesThenSetsTheVolume)
{
    startStereo();
    sendQuanta(20);
    awaitAudio(kPreRoll + 20);
    wallClock->advance(std::chrono::seconds(2));
    transmitter->resyncClockAndRefreshVolumes(-3, -9);
    for (auto* receiver : { &left, &right }) {
        ASSERT_TRUE(eventually([&] { return countMethod(*receiver, "SET_PARAMETER") == 2; }));
        const auto methods = receiver->methods();
        ASSERT_GE(methods.size(), 2u);
        EXPECT_EQ(methods[methods.size() - 2], "FLUSH");
        EXPECT_EQ(methods.back(), "SET_PARAMETER");
        const RTPPosition named = StreamPreRoll::flushNamed({ 21, 88200 + 20 * 352 });
        EXPECT_EQ(receiver->requests()[methods.size() - 2].header("RTP-Info"),
            "seq=" + std::to_string(named.seq) + ";rtptime=" + std::to_string(named.rtpTimestamp));
    }
    const auto body = left.requests().back().body;
    EXPECT_EQ(std::string(body.begin(), body.end()), "volume: -3.000000\r\n");
    const std::size_t restarted = kPreRoll + 20 + 1 + kPreRoll + 1;
    ASSERT_TRUE(eventually([&] {
        transmitter->transmitSplitQuantum(quantumOf(21, -21));
        return left.audioPackets().size() >= restarted && right.audioPackets().size() >= restarted;
    }));
    for (auto* receiver : { &left, &right })
        expectPreRollBefore(
            audioOf(*receiver), kPreRoll + 20, { 30, 88200u + 29u * 352u }, StreamPreRoll::Opening::flush);
}

TEST_F(TransmitterStreamTest, SleepStopTearsDownBeforeReturningWithoutACallback)
{
    startStereo();
    callbacks.clear();
    transmitter->stopStreamSynchronouslyForSleep();
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
    ASSERT_TRUE(eventually([&] { return countMethod(left, "TEARDOWN") == 1 && countMethod(right, "TEARDOWN") == 1; }));
    loop.runPending();
    EXPECT_FALSE(transmitter->isStreaming().get());
    EXPECT_FALSE(transmitter->telemetry().isStreaming);
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::disconnected());
    EXPECT_TRUE(callbacks.empty());
    EXPECT_FALSE(log->contains("Sessions RAOP fermées proprement"));
}

TEST_F(TransmitterStreamTest, SleepStopWithALimitDoesNotWaitBehindAHungExchange)
{
    makeTransmitter(AirPlayTransmitter::kKeepAliveInterval, kHeldExchangeDeadlines);
    startStereo();
    // The left receiver sits on its volume answer until the test lets it go, and the session does
    // not give up on it before: the left TEARDOWN queues behind that exchange.
    left.holdAnswers("SET_PARAMETER");
    transmitter->updateHardwareVolumes(-20, -20);
    ASSERT_TRUE(eventually([&] { return left.heldRequests() == 1; }));

    constexpr auto kLimit = std::chrono::milliseconds(100);
    std::chrono::steady_clock::duration waited {};
    auto stop = std::async(std::launch::async, [&] {
        const auto begun = std::chrono::steady_clock::now();
        const bool done = transmitter->stopStreamSynchronouslyForSleep(kLimit);
        waited = std::chrono::steady_clock::now() - begun;
        return done;
    });
    // Declared after the stop, so that the answer goes before the stop is joined, however the test ends.
    const AtScopeExit release([&] { left.releaseHeldAnswers(); });
    // The answer is let go only after this wait: a stop behind the exchange cannot return within it.
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the stop waits behind the held exchange";
    // Returned with the left side still closing.
    EXPECT_FALSE(stop.get());
    std::cout << "figure transmitter_limited_sleep_stop_ms "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
    EXPECT_GE(waited, kLimit);
    // The right side closed beside it, not after it.
    ASSERT_TRUE(eventually([&] { return countMethod(right, "TEARDOWN") == 1; }));
    EXPECT_EQ(countMethod(left, "TEARDOWN"), 0u);
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
    EXPECT_TRUE(log->contains("Mise en veille : une enceinte se ferme encore, la veille n'attend plus."));
    // The left one still goes, on its own, once its exchange is over.
    left.releaseHeldAnswers();
    ASSERT_TRUE(eventually([&] { return countMethod(left, "TEARDOWN") == 1; }));
    loop.runPending();
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::disconnected());

    // Nothing to wait for: true at once.
    EXPECT_TRUE(transmitter->stopStreamSynchronouslyForSleep(std::chrono::milliseconds(0)));
}

TEST_F(TransmitterStreamTest, PlainStopTearsDownAndStandbyStopCallsBackOnce)
{
    startStereo();
    callbacks.clear();
    transmitter->stopStream();
    ASSERT_TRUE(eventually([&] { return countMethod(left, "TEARDOWN") == 1 && countMethod(right, "TEARDOWN") == 1; }));
    loop.runPending();
    EXPECT_TRUE(log->contains("Sessions RAOP fermées proprement (TEARDOWN envoyé)."));
    EXPECT_TRUE(callbacks.empty());

    const auto standby = StreamTopologyState::standbyExternalTakeover("Salon", "taken");
    transmitter->stopStream(standby);
    loop.runPending();
    EXPECT_EQ(transmitter->topologyState().get(), standby);
    EXPECT_EQ(callbacks, std::vector { standby });
}

TEST_F(TransmitterStreamTest, KeepAliveSendsOptionsToReceiversUntilTheStop)
{
    makeTransmitter(std::chrono::milliseconds(40));
    startStereo();
    // The handshake's OPTIONS, then at least two keep-alives each.
    ASSERT_TRUE(eventually([&] { return countMethod(left, "OPTIONS") >= 3 && countMethod(right, "OPTIONS") >= 3; }));
    EXPECT_EQ(left.requests().back().uri, "*");
    transmitter->stopStreamSynchronouslyForSleep();
    const std::size_t optionsAtStop = countMethod(left, "OPTIONS");
    // Several intervals later, nothing more has come.
    ASSERT_TRUE(eventually([&] { return countMethod(left, "TEARDOWN") == 1; }));
    wallClock->advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(countMethod(left, "OPTIONS"), optionsAtStop);
}

// The local sides: each device plays its own channel, and a local-only pair re-anchors silently
// after a stall instead of dropping the quantum.
TEST_F(TransmitterStreamTest, LocalPairPlaysEachChannelAndReanchorsSilently)
{
    const AudioObjectID leftDevice = addLocalDevice("usb-left", "Desk Left");
    const AudioObjectID rightDevice = addLocalDevice("usb-right", "Desk Right");
    auto result = start(localSpeaker("usb-left"), localSpeaker("usb-right"), 0);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, StreamTopologyState::stereo("Desk Left", "Desk Right"));
    hardware->startRecording(leftDevice);
    hardware->startRecording(rightDevice);

    sendQuanta(4, 1000);
    EXPECT_EQ(transmitter->anchorChanges(), 0u);
    wallClock->advance(std::chrono::milliseconds(600));
    transmitter->transmitSplitQuantum(quantumOf(2000, -2000)); // late, but a local ring takes it
    EXPECT_EQ(transmitter->anchorChanges(), 2u); // re-anchored without a cut in between
    hardware->runCycles(leftDevice, 5);
    hardware->runCycles(rightDevice, 5);
    const auto leftPlayed = hardware->takeRecording(leftDevice).streamAudio;
    const auto rightPlayed = hardware->takeRecording(rightDevice).streamAudio;
    auto plays = [](const std::vector<float>& audio, int value) {
        return std::any_of(audio.begin(), audio.end(),
            [&](float sample) { return std::abs(sample - float(value) / 32768.0f) < 1e-6f; });
    };
    EXPECT_TRUE(plays(leftPlayed, 1000));
    EXPECT_TRUE(plays(leftPlayed, 2000));
    EXPECT_FALSE(plays(leftPlayed, -2000));
    EXPECT_TRUE(plays(rightPlayed, -2000));
    EXPECT_FALSE(plays(rightPlayed, 2000));

    transmitter->stopStream();
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
    EXPECT_FALSE(log->contains("Sessions RAOP fermées")); // no receiver, no TEARDOWN line
}

// Beside a receiver, a local side waits for the larger cushion (15 quanta) before it plays.
TEST_F(TransmitterStreamTest, LocalSideBesideAReceiverPrimesTheLargerCushion)
{
    const AudioObjectID device = addLocalDevice("usb-left", "Desk Left");
    auto result = start(localSpeaker("usb-left"), receiverSpeaker(right, "Cuisine"), 0);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, StreamTopologyState::stereo("Desk Left", "Cuisine"));
    hardware->startRecording(device);
    sendQuanta(10, 100);
    hardware->runCycles(device, 1);
    auto recording = hardware->takeRecording(device).streamAudio;
    EXPECT_TRUE(std::all_of(recording.begin(), recording.end(), [](float s) { return s == 0.0f; }))
        << "played before a 15-quantum cushion";
    sendQuanta(5, 110);
    hardware->runCycles(device, 1);
    recording = hardware->takeRecording(device).streamAudio;
    EXPECT_TRUE(std::any_of(recording.begin(), recording.end(), [](float s) { return s != 0.0f; }));
}

} // namespace
} // namespace tandrel::test
