// RAOPSession against a real receiver (shairport-sync in the network lab): the plain session is
// accepted, the tone we stream is what the receiver plays, its timing requests get our answers,
// and TEARDOWN ends its session.
#include "tests/lab/support/LabSpeaker.h"
#include "tests/lab/support/NetworkLabTest.h"
#include "tests/lab/support/PlayedTone.h"
#include "tests/lab/support/ReceiverPCM.h"
#include "tests/lab/support/ReceiverReport.h"
#include "tests/lab/support/ReceiverVolume.h"
#include "tests/lab/support/ToneSignal.h"

#include "raop/ALACEncoder.h"
#include "raop/RAOPSession.h"
#include "transmitter/RTPStreamClock.h"
#include "transmitter/StreamPreRoll.h"

#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tandrel::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = ReceiverPCM::kSampleRate;
constexpr std::uint32_t kFramesPerPacket = ALACEncoder::kFramesPerPacket;
constexpr std::uint32_t kLatencySamples = RTPStreamClock::kLatencySamples;
constexpr std::uint16_t kFirstSeq = 1;
constexpr std::uint32_t kFirstRTP = 88200;
// What RECORD names: the pre-roll before the first real packet.
constexpr RTPPosition kRecordPosition = StreamPreRoll::start({ kFirstSeq, kFirstRTP });

double unixNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint64_t ntpNow()
{
    return unixToNTP64(unixNow());
}

// Streams ToneSignals into a connected session in real time, the way the transmitter does: one
// 352-frame packet per quantum with consecutive seq and RTP, sync packets on the transmitter's
// schedule (RTPStreamClock), NTP times from the same clock as the session's timing replies. Each
// stream() starts the way a stream starts after RECORD or FLUSH: the pre-roll (StreamPreRoll) with
// the first-marked sync and audio packets, then the real audio from the next position, anchored to
// the wall clock now. Test thread only.
class PacedToneStreamer {
public:
    explicit PacedToneStreamer(RAOPSession& session)
        : session_(session)
    {
    }

    // Sends `signal` from its frame 0 (silence after its end) until `done` (asked about every
    // quarter second) holds or `limit` has passed; true when `done` held.
    bool stream(const ToneSignal& signal, const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto start = Clock::now();
        const double anchorUnix = unixNow(); // wall time at which the first packet's RTP plays
        const auto quantum = std::chrono::duration<double>(kFramesPerPacket / kRate);
        for (std::uint64_t n = 0;; ++n) {
            sendQuantum(signal, n, anchorUnix + static_cast<double>(n * kFramesPerPacket) / kRate);
            if (hold_ && n == hold_->first)
                std::this_thread::sleep_for(hold_->second);
            if (n % 32 == 31) {
                if (done())
                    return true;
                if (Clock::now() - start > limit)
                    return false;
            }
            // Pacing of the sender, as a capture clock would pace it; nothing is asserted on it.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(quantum * (n + 1)));
        }
    }

    // The sender is held up after quantum `n` of each stream (as a busy machine holds it up) and
    // then catches up at once: what was due meanwhile goes out in a burst.
    void holdAfter(std::uint64_t n, std::chrono::milliseconds duration) { hold_.emplace(n, duration); }

    // A restart after a stall: the pre-roll takes the next unsent position and the real audio
    // goes on after it; the FLUSH names the position returned, a latency before the pre-roll.
    RTPPosition restartAfterStall()
    {
        const RTPPosition preRoll { seq_, rtp_ };
        const RTPPosition firstReal = StreamPreRoll::firstRealAfter(preRoll);
        seq_ = firstReal.seq;
        rtp_ = firstReal.rtpTimestamp;
        opening_ = StreamPreRoll::Opening::flush;
        return StreamPreRoll::flushNamed(preRoll);
    }

private:
    // Quantum n of `signal`, whose first frame plays at `playsAtUnix`.
    void sendQuantum(const ToneSignal& signal, std::uint64_t n, double playsAtUnix)
    {
        std::array<std::int16_t, ALACEncoder::kSamplesPerPacket> pcm {};
        for (std::size_t i = 0; i < kFramesPerPacket; ++i) {
            const std::uint64_t frame = n * kFramesPerPacket + i;
            pcm[2 * i] = signal.sample(frame, 0);
            pcm[2 * i + 1] = signal.sample(frame, 1);
        }
        if (n == 0)
            StreamPreRoll::open(session_, { seq_, rtp_ }, UnixSeconds(playsAtUnix), opening_);
        else if (RTPStreamClock::isSyncDue(sent_, n))
            session_.sendRTPSyncPacket(false, rtp_, kLatencySamples, unixToNTP64(playsAtUnix));
        const auto frame = ALACEncoder::encodeVerbatim352(pcm);
        session_.sendRTPAudioPacket(seq_, rtp_, false, frame);
        ++seq_;
        rtp_ += kFramesPerPacket;
        ++sent_;
    }

    RAOPSession& session_;
    std::uint16_t seq_ = kFirstSeq;
    std::uint32_t rtp_ = kFirstRTP;
    std::uint64_t sent_ = 0; // quanta of the session, over every stream()
    StreamPreRoll::Opening opening_ = StreamPreRoll::Opening::record; // of the next stream()
    std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> hold_;
};

class RAOPSessionLabTest : public NetworkLabTest {
protected:
    void SetUp() override
    {
        NetworkLabTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            settleFreshReceivers(lab());
    }

    std::shared_ptr<RAOPSession> connect(const LabReceiver& receiver, std::uint32_t ssrc)
    {
        auto session = RAOPSession::create("LEFT", speakerFor(receiver), ssrc, ntpNow);
        // 0 dB: the receiver's software volume passes the samples at their level.
        auto started = session->connectAndStart(kRecordPosition.seq, kRecordPosition.rtpTimestamp, 0.0F);
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        return started ? session : nullptr;
    }
};

TEST_F(RAOPSessionLabTest, ReceiverPlaysOurThreeSecondToneOnBothSlotsAndAnswersTiming)
{
    const auto& receiver = lab().receiver(1);
    const ToneSignal signal;
    ReceiverPCM pcm(receiver.pcmPath);

    auto session = connect(receiver, 0x5A17E401);
    ASSERT_TRUE(session);
    EXPECT_NE(session->remoteServerPort(), 0);
    EXPECT_NE(session->remoteControlPort(), 0);
    EXPECT_NE(session->remoteTimingPort(), 0);

    // The receiver buffers before it plays: keep the stream going (silence after the tone) until
    // the whole tone has come out of it.
    PacedToneStreamer streamer(*session);
    const bool played = streamer.stream(
        signal, [&] { return playedPastTone(pcm, signal); }, 20s);
    // It asked for our clock and got answers. They count: answers 5 s off the clock of our sync
    // packets keep this receiver from playing anything.
    EXPECT_GT(session->ntpSyncExchanges(), 0);
    EXPECT_EQ(session->retransmittedCount(), 0) << "nothing is lost inside the lab";
    session->disconnect();
    ASSERT_TRUE(played) << "the receiver did not play the tone within 20 s" << receiverReport(receiver, pcm);

    const auto samples = pcm.samplesSinceMark();
    const auto left = expectSlotPlaysTone(
        samples, 0, { signal.leftFrequency, signal.rightFrequency, signal.amplitude, signal.toneSeconds });
    const auto right = expectSlotPlaysTone(
        samples, 1, { signal.rightFrequency, signal.leftFrequency, signal.amplitude, signal.toneSeconds });
    ASSERT_TRUE(left && right);
    // Both slots start together: one stream, not two.
    EXPECT_NEAR(static_cast<double>(left->sound.begin), static_cast<double>(right->sound.begin), kRate * 0.01);
}

// The receiver takes no sync packet before its first timing exchange with us, which begins at
// RECORD, so it usually ignores the one sent with the first packet; a later sync fixes when the
// stream plays. Were the next one due only a second later, a sender held up around then would
// deliver it after the first packet was due, and the receiver would drop the stream's first half
// second ("First packet is ... late! Flushing 0.5 seconds"): here the lead-in and the tone's
// first 0.9 s, as measured with syncs a second apart.
TEST_F(RAOPSessionLabTest, AStreamWhoseSenderIsHeldUpInItsFirstSecondPlaysWhole)
{
    const auto& receiver = lab().receiver(1);
    ToneSignal signal;
    signal.toneSeconds = 1.5;
    ReceiverPCM pcm(receiver.pcmPath);

    auto session = connect(receiver, 0x5A17E409);
    ASSERT_TRUE(session);
    PacedToneStreamer streamer(*session);
    streamer.holdAfter(100, 500ms); // from 0.8 s to 1.3 s after the anchor
    const bool played = streamer.stream(
        signal, [&] { return playedPastTone(pcm, signal); }, 20s);
    session->disconnect();
    ASSERT_TRUE(played) << "the receiver did not play the tone whole within 20 s" << receiverReport(receiver, pcm);
    const auto samples = pcm.samplesSinceMark();
    for (int slot : { 0, 1 })
        expectSlotPlaysTone(samples, slot,
            { slot == 0 ? signal.leftFrequency : signal.rightFrequency,
                slot == 0 ? signal.rightFrequency : signal.leftFrequency, signal.amplitude, signal.toneSeconds });
}

// A stream starts audibly: the receiver plays our first quantum from its first frame, at a start
// and at the restart after a stall and a FLUSH. This receiver never plays the first 9 packets it
// gets of a stream (docs/network-lab.md): the pre-roll before the first quantum takes their place.
TEST_F(RAOPSessionLabTest, ReceiverPlaysTheFirstQuantumOfAStreamAndOfItsRestart)
{
    const auto& receiver = lab().receiver(1);
    ToneSignal signal;
    signal.toneSeconds = 1.0;
    signal.rampFirstQuantum = true;
    ReceiverPCM started(receiver.pcmPath);

    auto session = connect(receiver, 0x5A17E408);
    ASSERT_TRUE(session);
    PacedToneStreamer streamer(*session);
    ASSERT_TRUE(streamer.stream(
        signal, [&] { return playedPastTone(started, signal); }, 20s))
        << receiverReport(receiver, started);
    {
        SCOPED_TRACE("start");
        const auto samples = started.samplesSinceMark();
        expectPlayBeginsWithFirstQuantumRamp(samples, 0);
        expectPlayBeginsWithFirstQuantumRamp(samples, 1);
    }

    // The stall itself is part of the scenario: nothing is asserted on its length.
    std::this_thread::sleep_for(600ms);
    const RTPPosition restart = streamer.restartAfterStall();
    auto flushed = session->flush(restart.seq, restart.rtpTimestamp);
    ASSERT_TRUE(flushed) << flushed.error().message;
    ReceiverPCM restarted(receiver.pcmPath);
    const bool played = streamer.stream(
        signal, [&] { return playedPastTone(restarted, signal); }, 20s);
    session->disconnect();
    ASSERT_TRUE(played) << receiverReport(receiver, restarted);
    SCOPED_TRACE("restart after a FLUSH");
    const auto samples = restarted.samplesSinceMark();
    expectPlayBeginsWithFirstQuantumRamp(samples, 0);
    expectPlayBeginsWithFirstQuantumRamp(samples, 1);
}

// How many TEARDOWN requests the receiver's log says it received.
std::size_t receivedTeardowns(const LabReceiver& receiver)
{
    return receiverLogCount(receiver, "Received an RTSP Packet of type \"TEARDOWN\"");
}

TEST_F(RAOPSessionLabTest, TeardownEndsTheReceiversSession)
{
    const auto& receiver = lab().receiver(2);
    ReceiverPCM pcm(receiver.pcmPath);
    auto session = connect(receiver, 0x5A17E402);
    ASSERT_TRUE(session);

    PacedToneStreamer streamer(*session);
    ASSERT_TRUE(streamer.stream(
        ToneSignal {}, [&] { return pcm.framesSinceMark() > 0; }, 10s))
        << "the receiver played nothing" << receiverReport(receiver, pcm);

    // While our session runs, the receiver is busy: a second sender is turned away. This is what
    // makes the acceptance after TEARDOWN below mean something.
    auto intruder = RAOPSession::create("RIGHT", speakerFor(receiver), 0x5A17E403, ntpNow);
    auto refused = intruder->connectAndStart(kFirstSeq, kFirstRTP, 0.0F);
    ASSERT_FALSE(refused) << "a busy receiver took a second session";
    EXPECT_NE(refused.error().message.find("ANNOUNCE failed on " + receiver.name + ": code 453"), std::string::npos)
        << refused.error().message;
    intruder->disconnect();

    const auto teardownsBefore = receivedTeardowns(receiver);
    session->disconnect();
    EXPECT_FALSE(session->isConnected());
    // The receiver also ends a session whose connection closes, so only its own log tells that the
    // TEARDOWN reached it. disconnect() returns after the exchange: the line is there already.
    EXPECT_EQ(receivedTeardowns(receiver), teardownsBefore + 1) << receiverReport(receiver, pcm);

    // The receiver is free for the next sender soon after: it ends a session on its own threads,
    // so the very first attempts may still meet it, and a freed receiver takes one in milliseconds.
    // 5 s is a liveness limit: the lab's session timeout, for a session that lingers, is 20 s.
    auto next = RAOPSession::create("LEFT", speakerFor(receiver), 0x5A17E404, ntpNow);
    const auto tornDown = std::chrono::steady_clock::now();
    auto started = next->connectAndStart(kFirstSeq, kFirstRTP, 0.0F);
    while (!started && std::chrono::steady_clock::now() < tornDown + 5s) {
        std::this_thread::sleep_for(100ms);
        started = next->connectAndStart(kFirstSeq, kFirstRTP, 0.0F);
    }
    const auto freedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tornDown);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    std::cout << "figure lab_receiver_free_after_teardown_ms " << freedMs.count() << " ms\n";
    next->disconnect();
}

TEST_F(RAOPSessionLabTest, VolumeMutesAtMinus144AndAMidStreamChangeTakesEffect)
{
    const auto& receiver = lab().receiver(1);
    ReceiverPCM pcm(receiver.pcmPath);
    auto session = RAOPSession::create("LEFT", speakerFor(receiver), 0x5A17E406, ntpNow);
    auto started = session->connectAndStart(kRecordPosition.seq, kRecordPosition.rtpTimestamp, -144.0F);
    ASSERT_TRUE(started) << started.error().message;
    // The receiver remembers the last volume it was given and applies it when its player starts,
    // which can land just after our first SET_PARAMETER: the mute is said again once the player
    // runs, and the test leaves the receiver at the 0 dB every other lab test starts with.

    const ToneSignal signal { 1000.0, 1500.0, 0.5, 8.0, 0.5 };
    PacedToneStreamer streamer(*session);
    std::size_t mutedFrames = 0;
    bool muteRepeated = false;
    Status raised = Error { "test", -1, "volume not raised yet" };
    // Muted until the receiver has put out 4 s (its own lead-in of about 1.3 s, ours, and some
    // two seconds of the tone), then -15 dB, as the transmitter's volume queue would set it.
    const bool played = streamer.stream(
        signal,
        [&] {
            if (!muteRepeated && pcm.framesSinceMark() > 0) {
                muteRepeated = true;
                (void)session->setVolumeDB(-144.0F);
            }
            if (mutedFrames == 0 && pcm.framesSinceMark() > static_cast<std::size_t>(4.0 * kRate)) {
                mutedFrames = pcm.framesSinceMark();
                raised = session->setVolumeDB(-15.0F);
            }
            return mutedFrames > 0 && pcm.framesSinceMark() > mutedFrames + static_cast<std::size_t>(2.5 * kRate);
        },
        20s);
    (void)session->setVolumeDB(0.0F);
    session->disconnect();
    ASSERT_TRUE(played) << receiverReport(receiver, pcm);
    ASSERT_TRUE(raised) << raised.error().message;

    const auto left = slotSignal(pcm.samplesSinceMark(), 0);
    const auto muted = std::span<const double>(left).first(mutedFrames);
    // It played (frames came out) but nothing of the tone: below -80 dBFS, dither aside.
    EXPECT_LT(toneAmplitude(muted, signal.leftFrequency, kRate), 1e-4);
    EXPECT_LT(rms(muted), 1e-4);

    // A second after the change the tone is there, attenuated by the receiver's own volume curve.
    const auto raisedPart = std::span<const double>(left).subspan(mutedFrames + static_cast<std::size_t>(kRate));
    const double levelDB = 20.0 * std::log10(toneAmplitude(raisedPart, signal.leftFrequency, kRate) / signal.amplitude);
    EXPECT_LT(levelDB, -6.0);
    EXPECT_GT(levelDB, -60.0);
    EXPECT_NEAR(zeroCrossingFrequency(raisedPart, kRate), signal.leftFrequency, signal.leftFrequency * 0.005);
}

// The transmitter's answer to a stall: no packets for 0.6 s, FLUSH at the position it would
// have sent next, then first-marked packets from there on a new anchor. The receiver must take
// the FLUSH and play the new audio whole: a FLUSH whose RTP-Info names another position leaves it
// waiting for packets that never come. (This receiver's stdout output runs barely behind what it
// is sent, so there is too little queued to see the flush drop it.)
TEST_F(RAOPSessionLabTest, AfterAStallAndAFlushTheStreamGoesOnFromTheAnnouncedPosition)
{
    const auto& receiver = lab().receiver(1);
    ReceiverPCM beforeFlush(receiver.pcmPath);
    auto session = connect(receiver, 0x5A17E407);
    ASSERT_TRUE(session);

    PacedToneStreamer streamer(*session);
    const ToneSignal interrupted { 1000.0, 1500.0, 0.5, 30.0, 0.5 };
    ASSERT_TRUE(streamer.stream(
        interrupted,
        [&] {
            const auto sound = findSound(slotSignal(beforeFlush.samplesSinceMark(), 0), 0.05, kRate);
            return sound && sound->frames() > static_cast<std::size_t>(0.5 * kRate);
        },
        10s))
        << receiverReport(receiver, beforeFlush);

    // The stall itself is part of the scenario: nothing is asserted on its length.
    std::this_thread::sleep_for(600ms);
    const RTPPosition restart = streamer.restartAfterStall();
    auto flushed = session->flush(restart.seq, restart.rtpTimestamp);
    ASSERT_TRUE(flushed) << flushed.error().message;

    ReceiverPCM afterFlush(receiver.pcmPath);
    const ToneSignal resumed { 2000.0, 2500.0, 0.5, 1.5, 0.5 };
    const bool played = streamer.stream(
        resumed, [&] { return playedPastTone(afterFlush, resumed); }, 20s);
    session->disconnect();
    ASSERT_TRUE(played) << receiverReport(receiver, afterFlush);

    // The new tone, whole, and nothing of the old one in it.
    const auto samples = afterFlush.samplesSinceMark();
    expectSlotPlaysTone(
        samples, 0, { resumed.leftFrequency, interrupted.leftFrequency, resumed.amplitude, resumed.toneSeconds });
    expectSlotPlaysTone(
        samples, 1, { resumed.rightFrequency, interrupted.rightFrequency, resumed.amplitude, resumed.toneSeconds });
}

} // namespace
} // namespace tandrel::lab
