#pragma once

#include "core/AirPlaySpeaker.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/clock/WallClock.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "raop/ALACEncoder.h"
#include "tests/platform/audio/AudioTestSupport.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "tests/support/LogLines.h"
#include "transmitter/AirPlayTransmitter.h"
#include "transmitter/StreamPreRoll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::test {

inline std::uint16_t be16(const Bytes& b, std::size_t at)
{
    return std::uint16_t((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8)
        | b[at + 3];
}
inline std::uint64_t be64(const Bytes& b, std::size_t at)
{
    return (std::uint64_t(be32(b, at)) << 32) | be32(b, at + 4);
}

// An RTP audio packet as a receiver reads it.
struct AudioPacket {
    bool marked = false; // first packet of a stream
    std::uint16_t seq = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t ssrc = 0;
    Bytes payload;

    static AudioPacket parse(const Bytes& b)
    {
        EXPECT_GE(b.size(), 12u);
        return { b[1] == 0xE0, be16(b, 2), be32(b, 4), be32(b, 8), Bytes(b.begin() + 12, b.end()) };
    }
};

// A sync packet (payload type 84) as a receiver reads it.
struct SyncPacket {
    bool first = false;
    std::uint32_t playingRTP = 0; // RTP heard now: the current one minus the latency
    std::uint64_t ntp = 0;
    std::uint32_t currentRTP = 0;
};

inline std::vector<AudioPacket> audioOf(const FakeRAOPReceiver& receiver)
{
    std::vector<AudioPacket> packets;
    for (const auto& datagram : receiver.audioPackets())
        packets.push_back(AudioPacket::parse(datagram.bytes));
    return packets;
}

inline std::vector<SyncPacket> syncsOf(const FakeRAOPReceiver& receiver)
{
    std::vector<SyncPacket> syncs;
    for (const auto& datagram : receiver.controlPackets()) {
        const Bytes& b = datagram.bytes;
        if (b.size() == 20 && b[1] == 0xD4)
            syncs.push_back({ b[0] == 0x90, be32(b, 4), be64(b, 8), be32(b, 16) });
    }
    return syncs;
}

inline std::vector<std::uint16_t> seqsOf(const std::vector<AudioPacket>& packets)
{
    std::vector<std::uint16_t> seqs;
    for (const auto& packet : packets)
        seqs.push_back(packet.seq);
    return seqs;
}

inline Bytes alacOf(std::int16_t value)
{
    std::vector<std::int16_t> samples(ALACEncoder::kSamplesPerPacket, value);
    const auto frame = ALACEncoder::encodeVerbatim352(samples);
    return Bytes(frame.begin(), frame.end());
}

// Silent packets that open each stream on a receiver, before its first real packet.
inline constexpr std::size_t kPreRoll = StreamPreRoll::kPackets;

// Expectations on a stream's opening at packets[at...]: silent packets on the positions just
// before `firstReal`, in order, then `firstReal` itself, unmarked. After RECORD the first silent
// packet is marked first; after FLUSH none is, and a silent packet marked first on the position
// the FLUSH named comes before them.
inline void expectPreRollBefore(const std::vector<AudioPacket>& packets, std::size_t at, RTPPosition firstReal,
    StreamPreRoll::Opening opening = StreamPreRoll::Opening::record)
{
    const bool afterFlush = opening == StreamPreRoll::Opening::flush;
    ASSERT_GT(packets.size(), at + kPreRoll + (afterFlush ? 1 : 0));
    if (afterFlush) {
        const RTPPosition named = StreamPreRoll::flushNamed(StreamPreRoll::start(firstReal));
        const AudioPacket& head = packets[at++];
        EXPECT_EQ(head.seq, named.seq);
        EXPECT_EQ(head.rtpTimestamp, named.rtpTimestamp);
        EXPECT_TRUE(head.marked);
        EXPECT_EQ(head.payload, alacOf(0));
    }
    for (std::size_t i = 0; i <= kPreRoll; ++i) {
        SCOPED_TRACE("packet " + std::to_string(at + i));
        const AudioPacket& packet = packets[at + i];
        EXPECT_EQ(packet.seq, std::uint16_t(firstReal.seq - kPreRoll + i));
        EXPECT_EQ(packet.rtpTimestamp, firstReal.rtpTimestamp - 352u * (kPreRoll - i));
        EXPECT_EQ(packet.marked, i == 0 && !afterFlush);
        if (i < kPreRoll) {
            EXPECT_EQ(packet.payload, alacOf(0));
        }
    }
}

// Polls `condition` until it holds or the deadline passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::size_t countMethod(const FakeRAOPReceiver& receiver, const std::string& method)
{
    std::size_t count = 0;
    for (const auto& m : receiver.methods())
        count += m == method;
    return count;
}

// A quantum whose every left-speaker sample is `leftValue` and every right one `rightValue`, so
// that what a side receives tells which channel and which quantum it was.
inline SplitStereoQuantum quantumOf(std::int16_t leftValue, std::int16_t rightValue)
{
    SplitStereoQuantum quantum;
    quantum.leftSpeakerPCM.fill({ leftValue, leftValue });
    quantum.rightSpeakerPCM.fill({ rightValue, rightValue });
    return quantum;
}

// RAOP deadlines far beyond every wait of a test: an exchange a receiver holds ends only when the
// test lets it go, so that what the product does meanwhile is an event, not a race with 4 s.
inline constexpr RAOPDeadlines kHeldExchangeDeadlines { std::chrono::minutes(1), std::chrono::minutes(2) };

// Runs `action` when the test leaves the scope, however it leaves (a failed assertion too): a
// receiver lets go of what it holds before anything waits for it.
class AtScopeExit {
public:
    explicit AtScopeExit(std::function<void()> action) : action_(std::move(action)) {}
    ~AtScopeExit() { action_(); }
    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;

private:
    std::function<void()> action_;
};

// A transmitter on a hand-driven wall clock and main loop, with fake receivers on 127.0.0.2 and up
// and simulated local devices.
class TransmitterTest : public ::testing::Test {
protected:
    static constexpr double kQuantumSeconds = 352.0 / 44100.0;
    static constexpr WallTime kStartTime = WallTime(std::chrono::seconds(1'765'000'000));

    TransmitterTest() { makeTransmitter(AirPlayTransmitter::kKeepAliveInterval); }
    ~TransmitterTest() override
    {
        if (transmitter)
            transmitter->stopStreamSynchronouslyForSleep();
        transmitter.reset();
    }

    void makeTransmitter(std::chrono::nanoseconds keepAlive, RAOPDeadlines raopDeadlines = {})
    {
        transmitter = AirPlayTransmitter::create(hardware, wallClock, keepAlive, raopDeadlines);
        transmitter->setOnTopologyStateChanged(
            [this](const StreamTopologyState& state) { callbacks.push_back(state); });
    }

    static AirPlaySpeaker receiverSpeaker(const FakeRAOPReceiver& receiver, const std::string& name,
        SpeakerTransportKind kind = SpeakerTransportKind::airPlay)
    {
        return AirPlaySpeaker(name, "AABBCC@" + name, name, name + ".local", receiver.address(), receiver.rtspPort(),
            "AudioAccessory5,1", "366.0", "0,1,2", "0,1", "0x4", kind);
    }
    // A speaker at an address where nothing listens.
    static AirPlaySpeaker unreachableSpeaker(const std::string& name, const std::string& address)
    {
        return AirPlaySpeaker(name, "DDEEFF@" + name, name, name + ".local", address, 9, "AudioAccessory5,1", "366.0",
            "0,1,2", "0,1", "0x4", SpeakerTransportKind::airPlay);
    }

    // A local output whose IO cycles are exactly one quantum, so that cycles count quanta.
    AudioObjectID addLocalDevice(const std::string& uid, const std::string& name)
    {
        SimulatedDevice config = simulated_device::output(uid, name, audio_transport::kUSB);
        config.sampleRate = 44100;
        config.bufferFrameSize = 352;
        config.volume = 1.0f;
        return hardware->addDevice(config);
    }
    AirPlaySpeaker localSpeaker(const std::string& uid)
    {
        for (auto& speaker : CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hardware))
            if (speaker.coreAudioDeviceUID == uid)
                return speaker;
        ADD_FAILURE() << "no local speaker " << uid;
        return unreachableSpeaker("missing", "127.0.0.9");
    }

    // Starts and waits for the completion and for the main-thread publication.
    Result<StreamTopologyState> start(
        std::optional<AirPlaySpeaker> left, std::optional<AirPlaySpeaker> right, float volumeDB = -10)
    {
        auto done = std::make_shared<testing::Watched<std::optional<Result<StreamTopologyState>>>>();
        transmitter->startSynchronizedStream(std::move(left), std::move(right), volumeDB,
            [done](Result<StreamTopologyState> result) { done->update([&](auto& value) { value = result; }); });
        EXPECT_TRUE(done->waitFor([](const auto& value) { return value.has_value(); }, std::chrono::seconds(20)));
        // The worker posts its publication before it completes: it is queued by now.
        loop.runPending();
        EXPECT_FALSE(transmitter->isConnecting().get());
        auto result = done->get();
        if (!result)
            return Error { "test", 0, "no completion" };
        return *result;
    }

    // Sends quanta at the nominal rate; quantum i carries left value base + i, right -(base + i).
    void sendQuanta(int count, int base = 1)
    {
        for (int i = 0; i < count; ++i) {
            transmitter->transmitSplitQuantum(quantumOf(std::int16_t(base + i), std::int16_t(-(base + i))));
            wallClock->advance(
                std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(kQuantumSeconds)));
        }
    }

    // What the transmitter and its sessions logged, for a failure's message.
    std::string logText() const
    {
        std::string text = "log:\n";
        for (const auto& line : log->lines())
            text += line + "\n";
        return text;
    }

    std::shared_ptr<tandrel::testing::LogLines> log = tandrel::testing::LogLines::install();
    tandrel::testing::LogSinkReset logReset;
    ManualMainLoop loop;
    std::shared_ptr<SimulatedAudioHardware> hardware = SimulatedAudioHardware::create();
    std::shared_ptr<ManualWallClock> wallClock = std::make_shared<ManualWallClock>(kStartTime);
    std::shared_ptr<AirPlayTransmitter> transmitter;
    std::vector<StreamTopologyState> callbacks;
};

} // namespace tandrel::test
