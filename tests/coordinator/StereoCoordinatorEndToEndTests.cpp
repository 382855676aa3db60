#include "calibration/CalibrationProbeSchedule.h"
#include "capture/DSPProcessor.h"
#include "coordinator/AcousticMeasurement.h"
#include "coordinator/CaptureControl.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/EngineComponents.h"
#include "coordinator/TransmitterControl.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/audio/SimulatedRoom.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "platform/process/ScriptedProcessTable.h"
#include "platform/workspace/LogindSystemEvents.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "raop/ALACEncoder.h"
#include "tests/coordinator/support/CalibrationLoopSupport.h"
#include "tests/coordinator/support/SeamDoubles.h"
#include "tests/raop/support/ALACFrameReader.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "tests/support/LogLines.h"
#include "tests/support/dbus/FakeLogind.h"
#include "tests/support/dbus/PrivateBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using test::FakeRAOPReceiver;
using test::ScriptedAnswer;

constexpr const char* kLeftService = "AA0000000001@Left Room";
constexpr const char* kRightService = "AA0000000002@Right Room";

std::vector<std::uint8_t> silentFrame()
{
    const std::vector<std::int16_t> samples(ALACEncoder::kSamplesPerPacket, 0);
    const auto frame = ALACEncoder::encodeVerbatim352(samples);
    return {frame.begin(), frame.end()};
}

// The payload of an RTP audio packet (after its 12-byte header).
std::vector<std::uint8_t> payloadOf(const test::ReceivedDatagram& datagram)
{
    return {datagram.bytes.begin() + 12, datagram.bytes.end()};
}

// Every engine component real behind its seam: the transmitter sends to two fake receivers found
// through scripted DNS-SD; capture taps a simulated process playing a tone on its right channel
// only, on the simulator's real-time clock (the transmitter keeps its RTP clock on the wall clock
// and flushes when the two part by more than half a second).
class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest()
    {
        hardware_->addDevice(simulated_device::builtInSpeaker());
        hardware_->addProcess({5001, "org.example.player",
            [](std::uint64_t frame, double rate) {
                return StereoSample{0.0f, 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * double(frame) / rate))};
            },
            true});
        defaults_->set("Tandrel.LeftSpeakerID", std::string("AA0000000001"));
        defaults_->set("Tandrel.RightSpeakerID", std::string("AA0000000002"));
        announce(kLeftService, "left.local", *left_);
        announce(kRightService, "right.local", *right_);

    }
    void SetUp() override { createCoordinator(nullptr); }
    void createCoordinator(std::shared_ptr<SystemEvents> systemEvents)
    {
        StereoCoordinator::Environment env;
        installEngineComponents(env, {hardware_, std::make_shared<SimulatedWorkspace>(),
                                         std::make_shared<ScriptedProcessTable>(), dnssd_, defaults_});
        env.loginItem = std::make_shared<FakeLoginItemService>();
        env.notifications = notifications_;
        env.systemEvents = std::move(systemEvents);
        adjust(env);
        coordinator_ = StereoCoordinator::create(std::move(env));
    }
    // What a test changes in the environment before the coordinator is made.
    virtual void adjust(StereoCoordinator::Environment&) { }
    ~EndToEndTest() override
    {
        coordinator_.reset();
        loop_.runUntil([] { return false; }, 50ms);
    }

    void announce(const std::string& name, const std::string& host, const FakeRAOPReceiver& receiver)
    {
        dnssd_->setHostAddresses(host, {receiver.address()});
        ScriptedDNSServiceDiscovery::Service service;
        service.endpoint = BonjourServiceEndpoint{name, "_raop._tcp", "local.", NetworkInterface{"eth0", 2, InterfaceType::other}};
        service.hostTarget = host;
        service.port = receiver.rtspPort();
        service.txtRecord
            = ScriptedDNSServiceDiscovery::txtRecordBytes({"am=AudioAccessory5,1", "cn=0,1,2", "et=0,1", "sf=0x4"});
        dnssd_->publish(std::move(service));
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
    {
        return pumpMainQueueUntil(loop_, done, limit);
    }
    // Real and virtual time move on together, 5 ms at a time, until `done` holds: the flows'
    // waits run on virtual time while the engine streams in real time.
    bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            loop_.runUntil(done, 5ms);
            loop_.advance(5ms);
        }
        return true;
    }
    // Audio packets that arrived at `receiver` from index `from` on.
    static std::vector<std::vector<std::uint8_t>> payloads(const FakeRAOPReceiver& receiver, std::size_t from = 0)
    {
        std::vector<std::vector<std::uint8_t>> out;
        const auto packets = receiver.audioPackets();
        for (std::size_t i = from; i < packets.size(); ++i)
            out.push_back(payloadOf(packets[i]));
        return out;
    }
    // The RTP time of the first sample that arrived at `receiver` louder than `level` (of full
    // scale); none before such a sample.
    static std::optional<std::uint32_t> firstLoudSample(const FakeRAOPReceiver& receiver, double level)
    {
        for (const auto& packet : receiver.audioPackets()) {
            const auto& bytes = packet.bytes;
            if (bytes.size() < 12)
                continue;
            const auto decoded = test::parseVerbatimFrame(std::span(bytes).subspan(12));
            if (!decoded)
                continue;
            const std::uint32_t rtpTime = std::uint32_t(bytes[4]) << 24 | std::uint32_t(bytes[5]) << 16
                | std::uint32_t(bytes[6]) << 8 | bytes[7];
            for (std::size_t i = 0; i < decoded->samples.size(); ++i) {
                if (std::abs(decoded->samples[i]) > level * 32768)
                    return rtpTime + std::uint32_t(i / 2);
            }
        }
        return std::nullopt;
    }
    bool heardTone(const FakeRAOPReceiver& receiver, std::size_t from)
    {
        for (const auto& payload : payloads(receiver, from)) {
            if (payload != silent_)
                return true;
        }
        return false;
    }
    bool onlySilence(const FakeRAOPReceiver& receiver, std::size_t from)
    {
        const auto all = payloads(receiver, from);
        return !all.empty() && std::all_of(all.begin(), all.end(), [&](const auto& p) { return p == silent_; });
    }
    // What the receivers got and what the engine logged, for a failure's message.
    std::string describe() const
    {
        std::string text;
        for (const auto* receiver : {left_.get(), right_.get()}) {
            const auto all = payloads(*receiver);
            const auto silent = std::count(all.begin(), all.end(), silent_);
            text += receiver->address() + ": " + std::to_string(all.size()) + " packets, "
                + std::to_string(silent) + " silent; requests:";
            for (const auto& method : receiver->methods())
                text += " " + method;
            text += "\n";
        }
        text += "capturing: " + std::string(coordinator_->capture().isCapturing().get() ? "yes" : "no")
            + ", taps: " + std::to_string(hardware_->liveTapCount()) + "\n";
        for (const auto& line : log_->lines())
            text += line + "\n";
        return text;
    }
    // No capture, no tap, no session, and no datagram to either receiver for a while.
    void expectNothingRuns()
    {
        StereoCoordinator& c = *coordinator_;
        ASSERT_TRUE(pumpUntil([&] { return !c.capture().isCapturing().get() && hardware_->liveTapCount() == 0; }));
        EXPECT_FALSE(c.transmitter().hasActiveConnectedSession());
        // What was sent before the stop may still wait in the receivers' queues.
        ASSERT_TRUE(left_->drainAudioPort());
        ASSERT_TRUE(right_->drainAudioPort());
        const auto leftCount = left_->audioPackets().size();
        const auto rightCount = right_->audioPackets().size();
        loop_.runUntil([] { return false; }, 300ms);
        EXPECT_EQ(left_->audioPackets().size(), leftCount) << describe();
        EXPECT_EQ(right_->audioPackets().size(), rightCount) << describe();
    }

    ManualMainLoop loop_;
    LogSinkReset sinkReset_;
    std::shared_ptr<LogLines> log_ = LogLines::install();
    const std::vector<std::uint8_t> silent_ = silentFrame();
    std::shared_ptr<SimulatedAudioHardware> hardware_
        = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    std::shared_ptr<ScriptedDNSServiceDiscovery> dnssd_ = std::make_shared<ScriptedDNSServiceDiscovery>();
    std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<RecordingNotificationCenter> notifications_ = std::make_shared<RecordingNotificationCenter>();
    // Declared before the coordinator, so that they outlive its teardown.
    std::unique_ptr<FakeRAOPReceiver> left_ = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.2");
    std::unique_ptr<FakeRAOPReceiver> right_ = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");
    std::shared_ptr<StereoCoordinator> coordinator_;
};

TEST_F(EndToEndTest, StereoMonoFallbackRecoveryAndStop)
{
    StereoCoordinator& c = *coordinator_;
    ASSERT_TRUE(pumpUntil([&] { return c.hasBothSpeakersSelected(); }));

    c.startStreaming(false);
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();
    ASSERT_TRUE(pumpUntil([&] { return heardTone(*right_, 0) && left_->audioPackets().size() > 20; })) << describe();
    EXPECT_TRUE(onlySilence(*left_, 0)) << describe();

    // The right receiver goes off the network: the left plays both channels mixed.
    right_->stopListening();
    right_->closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return c.topologyState().get().as<StreamTopologyState::MonoFallback>(); }))
        << describe();
    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Mono on Left Room • Waiting for right");
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::monoFallback);
    const auto monoFrom = left_->audioPackets().size();
    ASSERT_TRUE(pumpUntil([&] { return heardTone(*left_, monoFrom); })) << describe();

    // It comes back elsewhere: withdrawn, then announced again on another port. Discovery's
    // report attaches it without waiting for the 5 s timer (virtual time stands still here).
    right_.reset();
    dnssd_->withdraw(kRightService);
    // Gone from the list once its probe finds nothing; only then is a new announcement resolved.
    ASSERT_TRUE(pumpUntil([&] {
        const auto& listed = c.discovery().speakers().get();
        return std::none_of(listed.begin(), listed.end(), [](const auto& s) { return s.id() == "AA0000000002"; });
    })) << describe();
    right_ = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::plain, "127.0.0.3");
    announce(kRightService, "right.local", *right_);
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);
    ASSERT_FALSE(notifications_->added.empty());
    EXPECT_EQ(notifications_->added.back().title, "Stereo Restored");
    ASSERT_TRUE(pumpUntil([&] { return heardTone(*right_, 0); })) << describe();
    // The left goes back to silence for good. Mono packets already on their way still arrive, the
    // more of them the busier the machine: allow a few hundred milliseconds of them.
    const auto stereoFrom = left_->audioPackets().size();
    ASSERT_TRUE(pumpUntil([&] { return left_->audioPackets().size() > stereoFrom + 80; })) << describe();
    const auto after = payloads(*left_, stereoFrom);
    const auto firstSilent = std::find(after.begin(), after.end(), silent_);
    EXPECT_LT(firstSilent - after.begin(), 50) << describe();
    EXPECT_TRUE(std::all_of(firstSilent, after.end(), [&](const auto& p) { return p == silent_; })) << describe();

    c.stopStreaming(true);
    EXPECT_EQ(c.statusBanner().get(), "Paused");
    expectNothingRuns();
}

TEST_F(EndToEndTest, StopWhileConnectingLeavesNothingAndTheNextStartWorks)
{
    StereoCoordinator& c = *coordinator_;
    ASSERT_TRUE(pumpUntil([&] { return c.hasBothSpeakersSelected(); }));
    ScriptedAnswer held;
    held.delay = 1500ms;
    right_->script("SETUP", held);

    c.startStreaming(false);
    ASSERT_TRUE(right_->waitUntil([&] {
        for (const auto& method : right_->methods()) {
            if (method == "SETUP")
                return true;
        }
        return false;
    }));
    c.stopStreaming(true);
    loop_.runUntil([] { return false; }, 2s); // the held answer and the start's completion come and go
    EXPECT_EQ(c.statusBanner().get(), "Paused");
    expectNothingRuns();

    c.startStreaming(false);
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();
    ASSERT_TRUE(pumpUntil([&] { return heardTone(*right_, 0); })) << describe();
}

// Quitting while a receiver sits on an exchange for 10 s: the TEARDOWNs get their own second,
// then the program goes on ending; the hung side closes on its own.
TEST_F(EndToEndTest, QuitDoesNotWaitForAHungReceiver)
{
    StereoCoordinator& c = *coordinator_;
    ASSERT_TRUE(pumpUntil([&] { return c.hasBothSpeakersSelected(); }));
    c.startStreaming(false);
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();
    ScriptedAnswer hung;
    hung.delay = 10s;
    left_->script("SET_PARAMETER", hung);
    auto volumes = [&] {
        const auto methods = left_->methods();
        return std::count(methods.begin(), methods.end(), "SET_PARAMETER");
    };
    const auto volumesBefore = volumes();
    c.transmitter().updateHardwareVolumes(-20, -20);
    ASSERT_TRUE(pumpUntil([&] { return volumes() == volumesBefore + 1; }));

    const auto quitting = std::chrono::steady_clock::now();
    coordinator_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, 3s);
    EXPECT_TRUE(right_->waitUntil([&] {
        const auto methods = right_->methods();
        return std::count(methods.begin(), methods.end(), "TEARDOWN") == 1;
    }));
}

// The coordinator on logind's notices (a fake logind on a private bus) with the real transmitter.
class SleepEndToEndTest : public EndToEndTest {
protected:
    static constexpr std::chrono::microseconds kSleepDelay {1'000'000}; // the stop waits 0.5 s at most

    void SetUp() override
    {
        if (!bus_.skipReason().empty())
            GTEST_SKIP() << bus_.skipReason();
        logind_.emplace(bus_, kSleepDelay);
        ASSERT_EQ(logind_->error(), "");
        auto events = std::make_shared<LogindSystemEvents>(LogindSystemEvents::Options{bus_.address()});
        ASSERT_TRUE(logind_->waitForHeldInhibitors(1));
        ASSERT_TRUE(pumpUntil([&] { return events->sleepDelay() == kSleepDelay; }));
        createCoordinator(std::move(events));
    }
    std::size_t count(const FakeRAOPReceiver& receiver, const std::string& method) const
    {
        const auto methods = receiver.methods();
        return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
    }

    PrivateBus bus_;
    std::optional<FakeLogind> logind_;
};

// A receiver sits on an exchange when the machine goes to sleep: its TEARDOWN waits behind it,
// but the other side closes at once and logind gets its inhibitor back before the delay is over.
TEST_F(SleepEndToEndTest, AHungReceiverDoesNotHoldTheSleepBack)
{
    StereoCoordinator& c = *coordinator_;
    ASSERT_TRUE(pumpUntil([&] { return c.hasBothSpeakersSelected(); }));
    c.startStreaming(false);
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();

    // Shorter than the session's own 4 s exchange time-out, which would count as a loss.
    ScriptedAnswer hung;
    hung.delay = 3s;
    left_->script("SET_PARAMETER", hung);
    const auto volumesBefore = count(*left_, "SET_PARAMETER");
    c.transmitter().updateHardwareVolumes(-20, -20);
    ASSERT_TRUE(pumpUntil([&] { return count(*left_, "SET_PARAMETER") == volumesBefore + 1; }));

    ASSERT_TRUE(logind_->emitPrepareForSleep(true));
    ASSERT_TRUE(pumpUntil([&] { return logind_->heldInhibitors() == 0u; }));
    // Released while the left side still waits for its exchange.
    EXPECT_EQ(count(*left_, "TEARDOWN"), 0u);
    EXPECT_EQ(count(*right_, "TEARDOWN"), 1u);
    EXPECT_EQ(c.statusBanner().get(), "Sleeping");
    EXPECT_FALSE(c.capture().isCapturing().get());

    ASSERT_TRUE(pumpUntil([&] { return count(*left_, "TEARDOWN") == 1u; }));
    ASSERT_TRUE(logind_->emitPrepareForSleep(false));
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Searching for speakers…"; }));
    ASSERT_TRUE(logind_->waitForHeldInhibitors(1));
    EXPECT_FALSE(c.transmitter().hasActiveConnectedSession());
    EXPECT_FALSE(c.isStreaming().get());
}

// A sync from no stream opens a temporary stream to the receivers, plays the probe over it, and
// a cancel while listening tears the stream down: nothing reaches either receiver afterwards.
// (The receivers have no speakers: the flows that measure are below, in a replayed room.)
TEST_F(EndToEndTest, CalibrationCancelledWhileListeningStopsItsTemporaryStream)
{
    StereoCoordinator& c = *coordinator_;
    hardware_->addDevice(simulated_device::microphone("RoomMicrophone", "Room Microphone", audio_transport::kBuiltIn));
    ASSERT_TRUE(pumpUntil([&] { return c.hasBothSpeakersSelected(); }));

    // Read before the flow starts: nothing can have moved the probe yet.
    const auto anchorsBefore = c.transmitter().anchorChanges();
    c.startAcousticCalibration();
    const auto& phase = c.calibrationPhase();
    ASSERT_TRUE(stepUntil([&] { return phase.get().as<AcousticCalibrationPhase::ListeningRight>() != nullptr; }))
        << c.statusBanner().get() << "\n" << describe();
    EXPECT_TRUE(c.transmitter().hasActiveConnectedSession());
    // The left chirp went to the left receiver and the right one, the schedule's 1.35 s later on
    // the pair's RTP clock, to the right receiver (above the 0.01 warm-up tone both hear).
    ASSERT_TRUE(pumpUntil([&] { return firstLoudSample(*left_, 0.1) && firstLoudSample(*right_, 0.1); }))
        << describe();
    const auto gap = std::int32_t(*firstLoudSample(*right_, 0.1) - *firstLoudSample(*left_, 0.1));
    // With no stall since before the flow, the chirps went out on one anchor of the pair's clock.
    // A stall (the log's "Re-anchored" line and the FLUSH requests say so) before the probe leaves
    // the gap as it is; one under the probe moves the clock on between the chirps: the gap then
    // means nothing, and the flow must not analyse the pass but run the next one.
    const bool stalled = anchorsBefore % 2 != 0 || c.transmitter().anchorChanges() != anchorsBefore;
    if (!stalled || std::abs(gap - 1.35 * 44100) <= 22) {
        EXPECT_NEAR(gap, 1.35 * 44100, 22) << describe(); // half a millisecond
    } else {
        ASSERT_TRUE(stepUntil([&] {
            return log_->contains("1re passe acoustique incertaine (The audio stalled during the measurement.)")
                && phase.get().as<AcousticCalibrationPhase::ListeningLeft>() != nullptr;
        })) << "gap " << gap << "\n" << describe();
    }

    c.cancelAcousticCalibration();
    EXPECT_TRUE(phase.get().as<AcousticCalibrationPhase::Idle>() != nullptr);
    // The flow's cleanup runs on a later main-queue turn.
    EXPECT_TRUE(stepUntil([&] { return c.statusBanner().get() == "Ready to stream"; }, 5s)) << c.statusBanner().get();
    EXPECT_EQ(defaults_->boolForKey(StereoCoordinator::wasStreamingLastSessionKey), false);
    EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
    EXPECT_TRUE(c.calibratedProfiles().get().empty());
    expectNothingRuns();
}

// The receivers have no speakers, so the room's microphone replays an offline render of the
// probe: the real recorder runs and the DSP marks the probe's first frame in it, and from that
// mark on its samples are those of the room hearing the probe played at that instant. The real
// analysis then measures the room's paths at the end of a flow that ran against the receivers.
class RoomReplayMeasurement final : public AcousticMeasurement {
public:
    RoomReplayMeasurement(std::shared_ptr<AcousticMeasurement> inner, SimulatedRoom::Description room)
        : inner_(std::move(inner))
        , room_(std::move(room))
    {
    }

    std::shared_ptr<CoreAudioMicRecorder> makeRecorder(const PhysicalMicrophoneDevice& device) override
    {
        return inner_->makeRecorder(device);
    }
    Result<AcousticSyncCalibrator::StereoAnalysis> analyzeRecording(const Recording& recording,
        const CalibrationProbeSchedule& schedule, double inputHardwareLatencyMs) const override
    {
        return inner_->analyzeRecording(
            replayed(recording, schedule, inputHardwareLatencyMs), schedule, inputHardwareLatencyMs);
    }
    Result<AcousticSyncCalibrator::SingleChannelAnalysis> analyzeSingleChannelRecording(const Recording& recording,
        const CalibrationProbeSchedule& schedule, bool isLeftChannel, double inputHardwareLatencyMs) const override
    {
        return inner_->analyzeSingleChannelRecording(
            replayed(recording, schedule, inputHardwareLatencyMs), schedule, isLeftChannel, inputHardwareLatencyMs);
    }

private:
    // A recording that was never marked has nothing to line the probe up with: it stays as taken.
    // The flow hands its probe's samples to the DSP and analyses with the timing alone, so the
    // probe is built again from that timing (these receivers are AirPlay speakers).
    Recording replayed(const Recording& recorded, const CalibrationProbeSchedule& schedule, double latencyMs) const
    {
        const CalibrationProbeSchedule played(true, schedule.chirpAmplitude, schedule.target);
        if (recorded.scheduleStartSample == 0 || recorded.sampleRate <= 0
            || played.separationSec != schedule.separationSec || played.warmupDurationSec != schedule.warmupDurationSec)
            return recorded;
        auto room = room_;
        room.microphone.sampleRate = recorded.sampleRate;
        room.microphone.adcLatencyMs = latencyMs;
        const double rate = recorded.sampleRate;
        auto heard = SimulatedRoom::render(room, SimulatedRoom::splitStereo(played.interleavedStereo44k1), 44100,
            double(recorded.scheduleStartSample) / rate, double(recorded.samples.size()) / rate);
        Recording replay = recorded;
        replay.samples = std::move(heard.samples);
        replay.samples.resize(recorded.samples.size(), 0.0f);
        return replay;
    }

    const std::shared_ptr<AcousticMeasurement> inner_;
    const SimulatedRoom::Description room_;
};

struct AirPlayFlowCase {
    const char* name;
    bool streaming;
    bool singleSpeaker; // only the left receiver assigned: a latency measurement
    struct Wait {
        AcousticCalibrationPhase from;
        AcousticCalibrationPhase to;
        long ms;
    };
    std::vector<Wait> waits; // those on virtual time only (a running stream fades out first)
};
void PrintTo(const AirPlayFlowCase& test, std::ostream* out)
{
    *out << test.name;
}

// The settle and listening waits run on virtual time (5 ms steps here), the receivers'
// connections and the probe's packets in real time.
class AirPlayCalibrationTest : public EndToEndTest, public ::testing::WithParamInterface<AirPlayFlowCase> {
protected:
    void adjust(StereoCoordinator::Environment& env) override
    {
        if (GetParam().singleSpeaker) { // nothing on the right, nor a speaker to fill it with
            defaults_->remove("Tandrel.RightSpeakerID");
            dnssd_->withdraw(kRightService);
        }
        hardware_->addDevice(
            simulated_device::microphone("RoomMicrophone", "Room Microphone", audio_transport::kBuiltIn));
        env.acousticMeasurement = std::make_shared<RoomReplayMeasurement>(env.acousticMeasurement, room_);
    }

    SimulatedRoom::Description room_ = calibrationTestRoom();
};

using Phase = AcousticCalibrationPhase;
const AirPlayFlowCase kAirPlayFlowCases[] = {
    { "sync from no stream", false, false,
        { { Phase::preparingStream(), Phase::listeningLeft(), 480 + 70 },
            { Phase::listeningLeft(), Phase::listeningRight(), 1550 },
            { Phase::listeningRight(), Phase::analyzing(), 2530 } } },
    { "sync on a running stream", true, false,
        { { Phase::listeningLeft(), Phase::listeningRight(), 1550 },
            { Phase::listeningRight(), Phase::analyzing(), 2530 } } },
    { "latency of a single speaker", false, true,
        { { Phase::preparingStream(), Phase::listeningLeft(), 480 + 70 },
            { Phase::listeningLeft(), Phase::analyzing(), 2730 } } },
};

TEST_P(AirPlayCalibrationTest, AFlowOverTheReceiversMeasuresTheRoomAndStoresIt)
{
    const auto& test = GetParam();
    StereoCoordinator& c = *coordinator_;
    ASSERT_TRUE(pumpUntil([&] {
        return test.singleSpeaker ? c.resolvedSpeaker(StereoChannelSide::left).has_value()
                                  : c.hasBothSpeakersSelected();
    }));
    if (test.streaming) {
        c.startStreaming(false);
        ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();
    }
    std::vector<std::pair<std::size_t, DispatchTime>> timeline; // phase index, virtual time entered
    auto watch = c.calibrationPhase().subscribe([&](const Phase& phase) {
        if (timeline.empty() || timeline.back().first != phase.value().index())
            timeline.emplace_back(phase.value().index(), loop_.now());
    });
    const auto& phase = c.calibrationPhase();

    test.singleSpeaker ? c.startLatencyMeasurement() : c.startAcousticCalibration();
    ASSERT_TRUE(stepUntil([&] { return !phase.get().isRunning() && !c.hasCalibrationTask(); }, 60s))
        << c.statusBanner().get() << "\n"
        << describe();
    const auto* succeeded = phase.get().as<Phase::Succeeded>();
    ASSERT_NE(succeeded, nullptr) << "phase index " << phase.get().value().index() << "\n" << describe();
    // Each wait every time the flow went straight from one phase to the other: a stall on a busy
    // machine voids a pass, which is then tried again, with the same waits.
    for (const auto& wait : test.waits) {
        const auto from = wait.from.value().index();
        const auto to = wait.to.value().index();
        int seen = 0;
        for (std::size_t i = 1; i < timeline.size(); ++i) {
            if (timeline[i - 1].first != from || timeline[i].first != to)
                continue;
            ++seen;
            const auto waited = timeline[i].second - timeline[i - 1].second;
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), wait.ms)
                << from << " to " << to;
        }
        EXPECT_GE(seen, 1) << from << " to " << to << " never seen";
    }

    const auto& latencies = c.measuredSpeakerLatenciesMs().get();
    EXPECT_NEAR(latencies.at("AA0000000001"), 18.0, 0.1);
    EXPECT_TRUE(defaults_->contains(StereoCoordinator::measuredLatenciesKey));
    if (test.singleSpeaker) {
        EXPECT_EQ(succeeded->delayMs, 0.0f);
        EXPECT_EQ(latencies.size(), 1u);
        EXPECT_TRUE(c.calibratedProfiles().get().empty());
        EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
    } else {
        EXPECT_NEAR(succeeded->delayMs, -194.5f, 0.05f);
        EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), succeeded->delayMs);
        EXPECT_NEAR(latencies.at("AA0000000002"), 212.5, 0.1);
        const auto& profile = c.calibratedProfiles().get().at("AA0000000001||AA0000000002");
        EXPECT_EQ(profile.delayMs, succeeded->delayMs);
        EXPECT_EQ(profile.micName, "Room Microphone");
        EXPECT_TRUE(defaults_->contains(StereoCoordinator::calibratedPairProfilesKey));
    }
    EXPECT_EQ(c.activeMicRecorder(), nullptr);
    EXPECT_EQ(hardware_->liveIOProcCount(), test.streaming ? 1u : 0u) << "the capture's only";

    if (test.streaming) {
        EXPECT_EQ(c.statusBanner().get(), "Streaming stereo • Synced");
        const auto from = right_->audioPackets().size();
        EXPECT_TRUE(pumpUntil([&] { return right_->audioPackets().size() > from + 20; })) << describe();
    } else {
        // The temporary stream was stopped before the result.
        EXPECT_EQ(c.statusBanner().get(), "Ready to stream");
        EXPECT_EQ(defaults_->boolForKey(StereoCoordinator::wasStreamingLastSessionKey), false);
        expectNothingRuns();
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, AirPlayCalibrationTest, ::testing::ValuesIn(kAirPlayFlowCases),
    [](const ::testing::TestParamInfo<AirPlayFlowCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

} // namespace
} // namespace tandrel::testing
