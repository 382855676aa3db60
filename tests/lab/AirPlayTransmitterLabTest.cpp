// AirPlayTransmitter against two real receivers (shairport-sync in the network lab) as a stereo
// pair: receiver 1 plays the left side, receiver 2 the right. A stereo test signal with a tone of
// its own on each channel goes through the DSP and the transmitter the way capture sends it; each
// receiver must play its channel's tone on both of its slots and nothing of the other channel.
#include "tests/lab/support/LabPairTest.h"
#include "tests/lab/support/PlayedTone.h"
#include "tests/lab/support/ReceiverPCM.h"
#include "tests/lab/support/ReceiverReport.h"
#include "tests/lab/support/SignalEmitter.h"
#include "tests/lab/support/ToneSignal.h"

#include "capture/DSPProcessor.h"
#include "core/HostIdentity.h"
#include "tests/support/FakeHostIdentity.h"
#include "tests/support/LogLines.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "raop/RAOPSession.h"
#include "transmitter/AirPlayTransmitter.h"
#include "transmitter/RTPStreamClock.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::lab {
namespace {

using testing::FakeHostIdentity;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = ReceiverPCM::kSampleRate;

// What the DSP makes of the signal with its settings at rest: each speaker gets its channel at
// -3 dB (the centred pan law); the master volume goes to the receivers, not into the samples.
double sideAmplitude(const ToneSignal& signal)
{
    return signal.amplitude * DSPProcessor::minus3dBScalar;
}

// This thread is the main thread (its loop runs the transmitter's publications); the transmitter
// runs on the system's wall clock, as the receivers' clocks do.
class AirPlayTransmitterLabTest : public LabPairTest {
protected:
    void SetUp() override
    {
        LabPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        transmitter_ = AirPlayTransmitter::create(SimulatedAudioHardware::create());
        transmitter_->setOnTopologyStateChanged(
            [this](const StreamTopologyState& state) { topologyChanges_.push_back(state); });
    }

    void TearDown() override
    {
        if (transmitter_)
            transmitter_->stopStreamSynchronouslyForSleep();
    }

    static StreamTopologyState stereoPair()
    {
        return StreamTopologyState::stereo(leftSpeaker().displayName(), rightSpeaker().displayName());
    }

    // Starts the pair at 0 dB, where the receivers pass the samples at their level, and waits for
    // the completion and its publication.
    Result<StreamTopologyState> startPair()
    {
        auto completion = std::make_shared<std::promise<Result<StreamTopologyState>>>();
        auto completed = completion->get_future();
        transmitter_->startSynchronizedStream(leftSpeaker(), rightSpeaker(), 0.0F,
            [completion](Result<StreamTopologyState> result) { completion->set_value(std::move(result)); });
        if (completed.wait_for(20s) != std::future_status::ready)
            return Error { "test", 0, "the start did not complete within 20 s" };
        // The worker posts its publication before it completes: it is queued by now.
        loop_.runPending();
        return completed.get();
    }

    // Runs the main loop's work and asks `done` every 50 ms until it holds or `limit` passed.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            loop_.runPending();
            if (done())
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    // Expectations on what one side's receiver played: its channel's tone on both slots, whole,
    // and nothing of the other channel's.
    static void expectSidePlays(
        const ReceiverPCM& pcm, const ToneSignal& signal, double frequency, double otherFrequency)
    {
        const auto played = pcm.samplesSinceMark();
        for (int slot : { 0, 1 }) {
            const auto report = expectSlotPlaysTone(
                played, slot, { frequency, otherFrequency, sideAmplitude(signal), signal.toneSeconds });
            if (report) {
                std::cout << "figure lab_longest_dropout_ms "
                          << std::lround(static_cast<double>(report->longestDropout) * 1000.0 / kRate) << " ms\n";
            }
        }
    }

    // Milliseconds from `from` to `to`, as a figure line prints them.
    static long long millisecondsBetween(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    }

    // When the transmitter logged a line containing `fragment`, at `since` or later; fails the
    // test where it logged none.
    Clock::time_point logged(std::string_view fragment, Clock::time_point since) const
    {
        const auto at = log_->firstAt(fragment, since);
        EXPECT_TRUE(at) << "no log line with \"" << fragment << "\"";
        return at.value_or(since);
    }

    static StreamTopologyState monoFallbackOnTheLeft()
    {
        return StreamTopologyState::monoFallback("LEFT", leftSpeaker().displayName(), "RIGHT");
    }

    // Starts receiver 2 again when destroyed: tests that stop it leave the lab whole.
    struct RightReceiverRestart {
        RightReceiverRestart() = default;
        RightReceiverRestart(const RightReceiverRestart&) = delete;
        RightReceiverRestart& operator=(const RightReceiverRestart&) = delete;
        ~RightReceiverRestart()
        {
            const Status restarted = lab().startReceiver(2);
            EXPECT_TRUE(restarted) << (restarted ? "" : restarted.error().message);
            if (restarted)
                leaveAtZeroDB(rightReceiver());
        }
    };

    // While a stream of `signal` runs: once receiver 2 has played two seconds of its tone, stops
    // it (`restart` then starts it again) and expects mono fallback on the left. The DSP stays in
    // stereo: switching it to its mono mix is the owner's answer to the fallback, not the
    // transmitter's.
    void loseRightReceiverMidTone(const ToneSignal& signal, std::optional<RightReceiverRestart>& restart)
    {
        ASSERT_TRUE(pumpUntil(
            [&] {
                const auto right
                    = findSound(slotSignal(rightPCM().samplesSinceMark(), 0), signal.amplitude / 10.0, kRate);
                return right && right->frames() > static_cast<std::size_t>(2.0 * kRate);
            },
            15s))
            << "receiver 2 did not play; " << logsOfBoth();
        restart.emplace();
        // Lost, not shut down: a receiver that closes its session while its port still answers
        // counts as taken over by another sender.
        const auto lost = Clock::now();
        const Status stopped = lab().loseReceiver(2);
        ASSERT_TRUE(stopped) << stopped.error().message;

        // How soon the loss shows is a figure; the limit only ends a wait for a fallback that
        // never comes.
        ASSERT_TRUE(pumpUntil([&] { return transmitter_->topologyState().get() == monoFallbackOnTheLeft(); }, 30s))
            << "no mono fallback after receiver 2 stopped";
        // The session's report of the loss (after its probe), and the mono line that answers it.
        const auto reported = logged("Perte réseau sur canal RIGHT", lost);
        const auto mono = logged("Bascule automatique en Mode Mono", lost);
        std::cout << "figure lab_loss_reported_ms " << millisecondsBetween(lost, reported) << " ms\n"
                  << "figure lab_loss_to_fallback_ms " << millisecondsBetween(reported, mono) << " ms\n";
        EXPECT_EQ(topologyChanges_, (std::vector { stereoPair(), monoFallbackOnTheLeft() }));
        EXPECT_TRUE(transmitter_->isStreaming().get());
        EXPECT_TRUE(transmitter_->isLeftConnected());
        EXPECT_FALSE(transmitter_->isRightConnected());
    }

    std::string logsOfBoth() const
    {
        return receiverReport(leftReceiver(), leftPCM()) + receiverReport(rightReceiver(), rightPCM());
    }

    // What the transmitter wrote, for a failure that its own account explains.
    std::string transmitterLog() const
    {
        std::string text = "transmitter log:\n";
        for (const std::string& line : log_->lines())
            text += "  " + line + "\n";
        return text;
    }

    // The receivers share this program's namespace, so their addresses are this machine's: the
    // sender is made another machine, or its speakers would be taken for local outputs.
    testing::LogSinkReset sinkReset_;
    std::shared_ptr<testing::LogLines> log_ = testing::LogLines::install();
    HostIdentity::Override sender_ { std::make_shared<FakeHostIdentity>(
        FakeHostIdentity::Facts { .ipv4Addresses = { "10.213.9.1" }, .hostName = "tandrel-sender" }) };
    ManualMainLoop loop_;
    DSPProcessor dsp_;
    std::shared_ptr<AirPlayTransmitter> transmitter_;
    std::vector<StreamTopologyState> topologyChanges_;
};

// True once `receiver` takes a new sender, asked every 100 ms until `limit`: a receiver still
// holding a session answers its ANNOUNCE with 453.
bool acceptsNewSender(const LabReceiver& receiver, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto next = RAOPSession::create(
            "LEFT", speakerFor(receiver), 0x5A17E501, [] { return AirPlayTransmitter::masterNTPTimestamp64(); });
        const auto started = next->connectAndStart(1, 88200, 0.0F);
        next->disconnect();
        if (started)
            return true;
        if (started.error().message.find("code 453") == std::string::npos) {
            ADD_FAILURE() << started.error().message;
            return false;
        }
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(AirPlayTransmitterLabTest, EachReceiverPlaysOnlyItsOwnChannelOnBothSlotsAndStopFreesBoth)
{
    const ToneSignal signal; // 1 kHz left, 1.5 kHz right, 3 s
    const auto started = startPair();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(*started, stereoPair());
    EXPECT_EQ(transmitter_->topologyState().get(), stereoPair());
    EXPECT_TRUE(transmitter_->isLeftConnected() && transmitter_->isRightConnected());

    // The receivers buffer before they play: the stream goes on (silence after the tone) until
    // both have played the whole tone.
    bool played = false;
    {
        SignalEmitter emitter(*transmitter_, dsp_, signal);
        played
            = pumpUntil([&] { return playedPastTone(leftPCM(), signal) && playedPastTone(rightPCM(), signal); }, 25s);
    }
    loop_.runPending();
    const SyncTelemetry telemetry = transmitter_->telemetry();
    transmitter_->stopStream();
    ASSERT_TRUE(played) << "the receivers did not both play the tone within 25 s; " << logsOfBoth();

    {
        SCOPED_TRACE("left receiver");
        expectSidePlays(leftPCM(), signal, signal.leftFrequency, signal.rightFrequency);
    }
    {
        SCOPED_TRACE("right receiver");
        expectSidePlays(rightPCM(), signal, signal.rightFrequency, signal.leftFrequency);
    }
    // Both receivers asked for our clock and lost nothing inside the lab.
    std::cout << "figure lab_retransmits " << telemetry.retransmitsLeft + telemetry.retransmitsRight << " packets\n";
    EXPECT_TRUE(telemetry.isStreaming);
    EXPECT_GT(telemetry.packetsSent, 250u);
    EXPECT_GT(telemetry.ntpExchangesLeft, 0);
    EXPECT_GT(telemetry.ntpExchangesRight, 0);
    EXPECT_EQ(telemetry.retransmitsLeft, 0);
    EXPECT_EQ(telemetry.retransmitsRight, 0);

    // The stop publishes the end of the stream and tears both sessions down (TEARDOWN on the
    // global queue): each receiver takes the next sender at once, where a session left behind
    // would hold it for its 20 s session timeout.
    ASSERT_TRUE(pumpUntil([&] { return !transmitter_->isStreaming().get(); }, 5s));
    EXPECT_EQ(transmitter_->topologyState().get(), StreamTopologyState::disconnected());
    EXPECT_FALSE(transmitter_->hasActiveConnectedSession());
    EXPECT_TRUE(acceptsNewSender(leftReceiver(), 5s)) << "receiver 1 still held by the stopped stream";
    EXPECT_TRUE(acceptsNewSender(rightReceiver(), 5s)) << "receiver 2 still held by the stopped stream";
    EXPECT_EQ(topologyChanges_, std::vector { stereoPair() }) << "a plain stop calls no topology handler";
}

// A stream starts audibly on both receivers: each plays its side of our first quantum from its
// first frame. These receivers never play the first 9 packets of a stream (docs/network-lab.md);
// the transmitter's pre-roll takes their place.
TEST_F(AirPlayTransmitterLabTest, EachReceiverPlaysItsSideOfTheFirstQuantum)
{
    ToneSignal signal;
    signal.toneSeconds = 1.0;
    signal.rampFirstQuantum = true;
    const auto started = startPair();
    ASSERT_TRUE(started) << started.error().message;

    bool played = false;
    {
        SignalEmitter emitter(*transmitter_, dsp_, signal);
        played
            = pumpUntil([&] { return playedPastTone(leftPCM(), signal) && playedPastTone(rightPCM(), signal); }, 25s);
    }
    transmitter_->stopStream();
    ASSERT_TRUE(played) << "the receivers did not both play the tone within 25 s; " << logsOfBoth();
    for (const ReceiverPCM* pcm : { &leftPCM(), &rightPCM() }) {
        SCOPED_TRACE(pcm == &leftPCM() ? "left receiver" : "right receiver");
        const auto samples = pcm->samplesSinceMark();
        for (int slot : { 0, 1 })
            expectPlayBeginsWithFirstQuantumRamp(samples, slot);
    }
}

// Stops receiver 2 (the right side) in the middle of a long tone: the transmitter falls back to
// mono on the left side and receiver 1 plays on, the whole tone without a break.
TEST_F(AirPlayTransmitterLabTest, ALostReceiverGivesMonoFallbackAndTheOtherPlaysOnWithoutABreak)
{
    const ToneSignal signal { 1000.0, 1500.0, 0.5, 8.0, 0.5 };
    const auto started = startPair();
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(*started, stereoPair());

    std::optional<RightReceiverRestart> restart;
    bool playedOn = false;
    {
        SignalEmitter emitter(*transmitter_, dsp_, signal);
        loseRightReceiverMidTone(signal, restart);
        if (HasFatalFailure())
            return;
        playedOn = pumpUntil([&] { return playedPastTone(leftPCM(), signal); }, 25s);
    }
    transmitter_->stopStream();
    ASSERT_TRUE(playedOn) << "receiver 1 did not play the tone to its end; " << logsOfBoth();

    // Receiver 1's tone spans the loss of its partner: all 8 s of it, without a quiet 10 ms.
    SCOPED_TRACE("left receiver");
    expectSidePlays(leftPCM(), signal, signal.leftFrequency, signal.rightFrequency);
}

// Receiver 2 goes away and comes back in the middle of a long tone. Re-attached to the running
// stream, it plays its channel's tone from the transmitter's rejoin position to the tone's end,
// and receiver 1 plays the whole tone without a break through the loss and the return, although
// the re-attachment sends it first-marked packets in mid-stream. This receiver plays from the
// first packet it gets whatever position RECORD names, so the rejoin is judged on the packets the
// transmitter opened it with (RECORD's position is checked against the fake receiver in the unit
// tests). However long the receiver took to come back, the tone ends a fixed time after that
// position; how long it took is a figure, not a bound.
TEST_F(AirPlayTransmitterLabTest, AReturningReceiverRejoinsAtTheLivePositionWhileTheOtherPlaysOn)
{
    // Longer than the test may run: the tone is cut once the rejoin position is known.
    ToneSignal signal { 1000.0, 1500.0, 0.5, 600.0, 0.5 };
    constexpr double kToneAfterRejoin = 4.0; // seconds
    constexpr auto kRecoveryInterval = 5s; // the coordinator's attempts while mono
    const auto started = startPair();
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(*started, stereoPair());
    // Nothing has gone out yet: frame f of the signal goes out at RTP 88200 + f.
    ASSERT_EQ(transmitter_->lastRAOPOpeningRTP(false), std::nullopt);

    std::optional<RightReceiverRestart> restart;
    std::optional<ReceiverPCM> rejoined;
    // The rejoined receiver has played its part of the tone and some quiet after it.
    const auto rejoinedPlayedToTheEnd = [&] {
        const auto left = slotSignal(rejoined->samplesSinceMark(), 0);
        const auto sound = findSound(left, signal.amplitude / 10.0, kRate);
        return sound && left.size() >= sound->end + static_cast<std::size_t>(0.3 * kRate);
    };
    bool played = false;
    std::uint32_t rejoinRTP = 0;
    std::uint64_t toneEnd = 0; // frame
    std::string sendingStall;
    {
        SignalEmitter emitter(*transmitter_, dsp_, signal);
        loseRightReceiverMidTone(signal, restart);
        if (HasFatalFailure())
            return;
        const auto lost = Clock::now();
        // Where the right side last opened: the start, or the pre-roll after a flush that a
        // stall of the sending thread caused (its line is in the log). The rejoin opens later.
        const auto openedBefore = transmitter_->lastRAOPOpeningRTP(false);
        ASSERT_TRUE(openedBefore) << "the right side never opened; " << transmitterLog();
        restart.reset(); // receiver 2 runs again, answers and is announced
        if (HasFailure())
            return;
        rejoined.emplace(rightReceiver().pcmPath);
        const auto asked = Clock::now();
        transmitter_->tryAttachMissingSpeaker(rightSpeaker(), false, 0.0F);
        // Asked again every 5 s while mono, as the coordinator's recovery does: a loaded receiver
        // can still be ending the lost session when it answers, and refuses the first attempts.
        auto askAgain = asked + kRecoveryInterval;
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (transmitter_->topologyState().get() == stereoPair()
                    && transmitter_->lastRAOPOpeningRTP(false) != openedBefore)
                    return true;
                if (Clock::now() >= askAgain) {
                    transmitter_->tryAttachMissingSpeaker(rightSpeaker(), false, 0.0F);
                    askAgain += kRecoveryInterval;
                }
                return false;
            },
            30s))
            << "receiver 2 was not re-attached; " << logsOfBoth();
        rejoinRTP = *transmitter_->lastRAOPOpeningRTP(false);
        EXPECT_GT(static_cast<std::int32_t>(rejoinRTP - *openedBefore), 0)
            << "the rejoin opened at " << rejoinRTP << ", not past the right side's last opening at " << *openedBefore;
        // From the receiver's return (the transmitter asked at once) to the new session's
        // RECORD, and from there to the stereo line; from the fallback to the stereo pair seen
        // here, the lab's restart of the receiver included.
        const auto recorded = logged("[RIGHT] Streaming RECORD actif", asked);
        const auto stereo = logged("Séparation Vraie Stéréo rétablie", asked);
        std::cout << "figure lab_reattach_ms " << millisecondsBetween(asked, recorded) << " ms\n"
                  << "figure lab_reattach_to_stereo_ms " << millisecondsBetween(recorded, stereo) << " ms\n"
                  << "figure lab_rejoin_ms " << millisecondsBetween(lost, Clock::now()) << " ms\n";
        const std::uint64_t rejoinFrame = rejoinRTP - RTPStreamClock::kInitialRTP;
        toneEnd = rejoinFrame + static_cast<std::uint64_t>(kToneAfterRejoin * kRate);
        ASSERT_LT(rejoinFrame, SignalEmitter::toneEndFrame(signal)) << "receiver 2 came back after the tone";
        emitter.endToneAt(toneEnd);
        // The cut lies ahead of what went out, or the tone would not end where the test says.
        ASSERT_LT(emitter.framesEmitted(), toneEnd) << "the emission ran past the tone's end before the cut";
        EXPECT_EQ(topologyChanges_, (std::vector { stereoPair(), monoFallbackOnTheLeft(), stereoPair() }));
        EXPECT_TRUE(transmitter_->isLeftConnected() && transmitter_->isRightConnected());

        signal.toneSeconds = static_cast<double>(toneEnd) / kRate - signal.leadInSeconds;
        played = pumpUntil([&] { return playedPastTone(leftPCM(), signal) && rejoinedPlayedToTheEnd(); }, 30s);
        sendingStall = "the sending thread woke up to " + std::to_string(emitter.longestLateWakeUs() / 1000)
            + " ms late; one call held it up to " + std::to_string(emitter.longestCallUs() / 1000) + " ms";
    }
    loop_.runPending();
    const SyncTelemetry telemetry = transmitter_->telemetry();
    transmitter_->stopStream();
    ASSERT_TRUE(played) << "the receivers did not play the tone to its end; " << logsOfBoth();
    // No flush moved the RTP clock off the signal's frames (it would have cut the tone on both).
    EXPECT_EQ(telemetry.currentRTPTimestamp - RTPStreamClock::kInitialRTP,
        (telemetry.packetsSent - 1) * RTPStreamClock::kFramesPerQuantum)
        << "the stream was flushed: the RTP position no longer counts the signal's frames; " << sendingStall << "; "
        << transmitterLog();
    std::cout << "figure lab_sending_stall " << sendingStall << "\n";
    std::cout << "figure lab_retransmits " << telemetry.retransmitsLeft + telemetry.retransmitsRight
              << " packets\n";

    {
        SCOPED_TRACE("left receiver");
        expectSidePlays(leftPCM(), signal, signal.leftFrequency, signal.rightFrequency);
    }
    SCOPED_TRACE("rejoined right receiver");
    const double fromRejoin = static_cast<double>(toneEnd - (rejoinRTP - RTPStreamClock::kInitialRTP)) / kRate;
    const auto samples = rejoined->samplesSinceMark();
    for (int slot : { 0, 1 }) {
        const auto report = expectSlotPlaysTone(
            samples, slot, { signal.rightFrequency, signal.leftFrequency, sideAmplitude(signal), fromRejoin });
        if (report && slot == 0) {
            std::cout << "figure lab_rejoin_tone_offset_ms "
                      << std::lround((static_cast<double>(report->sound.frames()) / kRate - fromRejoin) * 1000.0)
                      << " ms\n";
        }
    }
}

} // namespace
} // namespace tandrel::lab
