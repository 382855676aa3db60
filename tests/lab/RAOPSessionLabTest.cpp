// RAOPSession against a real receiver (shairport-sync in the network lab): the plain session is
// accepted, the tone we stream is what the receiver plays, its timing requests get our answers,
// and TEARDOWN ends its session.
#include "tests/lab/support/LabSpeaker.h"
#include "tests/lab/support/NetworkLabTest.h"
#include "tests/lab/support/PlayedTone.h"
#include "tests/lab/support/ReceiverPCM.h"
#include "tests/lab/support/ToneSignal.h"

#include "raop/ALACEncoder.h"
#include "raop/RAOPSession.h"

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace tandrel::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = ReceiverPCM::kSampleRate;
constexpr std::uint32_t kFramesPerPacket = ALACEncoder::kFramesPerPacket;
constexpr std::uint32_t kLatencySamples = 44100; // told in every sync packet: one second
constexpr std::uint16_t kFirstSeq = 1;
constexpr std::uint32_t kFirstRTP = 88200;

// Seconds since 1970 as a 64-bit NTP time: seconds since 1900 above, binary fraction below.
std::uint64_t ntpFromUnix(double unixSeconds)
{
    const double t = unixSeconds + 2208988800.0;
    const double whole = std::floor(t);
    return (static_cast<std::uint64_t>(whole) << 32) | static_cast<std::uint64_t>((t - whole) * 4294967296.0);
}

double unixNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint64_t ntpNow()
{
    return ntpFromUnix(unixNow());
}

// Streams a ToneSignal into a connected session in real time, the way the transmitter does: one
// 352-frame packet per quantum with consecutive seq and RTP, a sync packet every 125 quanta (first
// ones marked), NTP times from the same clock as the session's timing replies. Test thread only.
class PacedToneStreamer {
public:
    PacedToneStreamer(RAOPSession& session, ToneSignal signal)
        : session_(session)
        , signal_(signal)
    {
    }

    // Sends until `done` (asked about every quarter second) holds or `limit` has passed; true
    // when `done` held.
    bool streamUntil(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto start = Clock::now();
        const double anchorUnix = unixNow(); // wall time at which kFirstRTP plays
        const auto quantum = std::chrono::duration<double>(kFramesPerPacket / kRate);
        for (std::uint64_t n = 0;; ++n) {
            sendQuantum(n, anchorUnix);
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

private:
    void sendQuantum(std::uint64_t n, double anchorUnix)
    {
        const auto seq = static_cast<std::uint16_t>(kFirstSeq + n);
        const auto rtp = static_cast<std::uint32_t>(kFirstRTP + n * kFramesPerPacket);
        std::array<std::int16_t, ALACEncoder::kSamplesPerPacket> pcm {};
        for (std::uint32_t i = 0; i < kFramesPerPacket; ++i) {
            const std::uint64_t frame = n * kFramesPerPacket + i;
            pcm[2 * i] = signal_.sample(frame, 0);
            pcm[2 * i + 1] = signal_.sample(frame, 1);
        }
        if (n % 125 == 0) {
            const double elapsed = static_cast<double>(rtp - kFirstRTP) / kRate;
            session_.sendRTPSyncPacket(n == 0, rtp, kLatencySamples, ntpFromUnix(anchorUnix + elapsed));
        }
        const auto frame = ALACEncoder::encodeVerbatim352(pcm);
        session_.sendRTPAudioPacket(seq, rtp, n == 0, frame);
    }

    RAOPSession& session_;
    const ToneSignal signal_;
};

class RAOPSessionLabTest : public NetworkLabTest {
protected:
    std::shared_ptr<RAOPSession> connect(const LabReceiver& receiver, std::uint32_t ssrc)
    {
        auto session = RAOPSession::create("LEFT", speakerFor(receiver), ssrc, ntpNow);
        // 0 dB: the receiver's software volume passes the samples at their level.
        auto started = session->connectAndStart(kFirstSeq, kFirstRTP, 0.0F);
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        return started ? session : nullptr;
    }
};

// The receiver has played the whole tone on the left slot and some quiet after it.
bool playedPastTone(const ReceiverPCM& pcm, const ToneSignal& signal)
{
    const auto left = slotSignal(pcm.samplesSinceMark(), 0);
    const auto sound = findSound(left, signal.amplitude / 10.0, kRate);
    return sound && sound->frames() >= static_cast<std::size_t>(signal.toneSeconds * kRate * 0.9)
        && left.size() >= sound->end + static_cast<std::size_t>(0.3 * kRate);
}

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

    // shairport-sync buffers about two seconds: keep the stream going (silence after the tone)
    // until the whole tone has come out of it.
    PacedToneStreamer streamer(*session, signal);
    const bool played = streamer.streamUntil([&] { return playedPastTone(pcm, signal); }, 20s);
    // It asked for our clock and got answers: without them it would not have played at all.
    EXPECT_GT(session->ntpSyncExchanges(), 0);
    EXPECT_EQ(session->retransmittedCount(), 0) << "nothing is lost inside the lab";
    session->disconnect();
    ASSERT_TRUE(played) << "the receiver did not play the tone within 20 s; see " << receiver.logPath;

    const auto samples = pcm.samplesSinceMark();
    const auto left = expectSlotPlaysTone(
        samples, 0, { signal.leftFrequency, signal.rightFrequency, signal.amplitude, signal.toneSeconds });
    const auto right = expectSlotPlaysTone(
        samples, 1, { signal.rightFrequency, signal.leftFrequency, signal.amplitude, signal.toneSeconds });
    ASSERT_TRUE(left && right);
    // Both slots start together: one stream, not two.
    EXPECT_NEAR(static_cast<double>(left->sound.begin), static_cast<double>(right->sound.begin), kRate * 0.01);
}

TEST_F(RAOPSessionLabTest, TeardownEndsTheReceiversSession)
{
    const auto& receiver = lab().receiver(2);
    ReceiverPCM pcm(receiver.pcmPath);
    auto session = connect(receiver, 0x5A17E402);
    ASSERT_TRUE(session);

    PacedToneStreamer streamer(*session, ToneSignal {});
    ASSERT_TRUE(streamer.streamUntil([&] { return pcm.framesSinceMark() > 0; }, 10s))
        << "the receiver played nothing; see " << receiver.logPath;

    // While our session runs, the receiver is busy: a second sender is turned away. This is what
    // makes the acceptance after TEARDOWN below mean something.
    auto intruder = RAOPSession::create("RIGHT", speakerFor(receiver), 0x5A17E403, ntpNow);
    auto refused = intruder->connectAndStart(kFirstSeq, kFirstRTP, 0.0F);
    ASSERT_FALSE(refused) << "a busy receiver took a second session";
    EXPECT_NE(refused.error().message.find("ANNOUNCE failed on " + receiver.name + ": code 453"), std::string::npos)
        << refused.error().message;
    intruder->disconnect();

    session->disconnect();
    EXPECT_FALSE(session->isConnected());

    // The receiver is free at once for the next sender: no retry, so a session that lingered
    // (no TEARDOWN sent, or not taken) fails here with the 453 above.
    auto next = RAOPSession::create("LEFT", speakerFor(receiver), 0x5A17E404, ntpNow);
    auto started = next->connectAndStart(kFirstSeq, kFirstRTP, 0.0F);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    next->disconnect();
}

} // namespace
} // namespace tandrel::lab
