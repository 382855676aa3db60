#include "transmitter/CoreAudioOutputSession.h"

#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "tests/platform/audio/AudioTestSupport.h"
#include "tests/support/LogLines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel {
namespace {

using namespace audio_property;
using Session = CoreAudioOutputSession;

// Interleaved frames whose left sample is its own index (from `first`) and right the negation,
// so that what plays tells where the read position was.
std::vector<std::int16_t> ramp(int first, int count)
{
    std::vector<std::int16_t> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(std::int16_t(first + i));
        frames.push_back(std::int16_t(-(first + i)));
    }
    return frames;
}

class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
    std::shared_ptr<testing::LogLines> log = std::make_shared<testing::LogLines>();

    void SetUp() override { DiagnosticLogger::shared().setSink(log); }
    void TearDown() override
    {
        if (session) {
            // A health check that is still running may hold the last reference: let it finish,
            // so that the destructor has run before the counts are read.
            auto queue = session->hardwareMonitorQueue();
            session.reset();
            queue->sync([] {});
        }
        DiagnosticLogger::shared().setSink(nullptr);
        EXPECT_EQ(hw->listenerCount(), 0u);
        EXPECT_EQ(hw->configurationObserverCount(), 0u);
        EXPECT_EQ(hw->liveOutputStreamCount(), 0u);
    }

    // A device at the session's own rate whose cycles are one quantum: what plays is exactly
    // what the session renders, cycle by cycle.
    AudioObjectID addDevice(SimulatedDevice config)
    {
        config.sampleRate = 44100;
        config.bufferFrameSize = 352;
        if (!config.volume)
            config.volume = 1.0f;
        device = hw->addDevice(config);
        return device;
    }
    AirPlaySpeaker speakerOf(const std::string& uid)
    {
        for (auto& s : CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw))
            if (s.coreAudioDeviceUID == uid)
                return s;
        ADD_FAILURE() << "no speaker " << uid;
        return AirPlaySpeaker("", "", "", "", "", 0, "", "", "", "", "", SpeakerTransportKind::wired);
    }
    void connect(const std::string& uid, float volumeDB = 0, bool paired = false)
    {
        session = Session::create(hw, "LEFT", speakerOf(uid));
        session->setOnSessionInterrupted([this](std::shared_ptr<Session>, std::string reason) {
            reports.update([&](auto& list) { list.push_back(reason); });
        });
        const Status status = session->connectAndStart(volumeDB, paired);
        ASSERT_TRUE(status.ok()) << status.error().message;
        hw->startRecording(device);
    }
    // What the device played since the last call: left, right as written by the session.
    std::vector<float> played() { return hw->takeRecording(device).streamAudio; }
    void settleMonitor()
    {
        session->hardwareMonitorQueue()->sync([] {});
    }

    AudioObjectID device = kAudioObjectUnknown;
    std::shared_ptr<Session> session;
    testing::Watched<std::vector<std::string>> reports;
};

TEST(CoreAudioOutputSessionCurves, GainCurveAndCushions)
{
    struct GainCase {
        float dB;
        float gain;
    };
    const GainCase gains[] = {
        { -144, 0 },
        { -100, 0 },
        { -30, 0 },
        { -29.98f, 0 },
        { -15, std::pow(0.5f, 1.35f) },
        { 0, 1 },
        { 6, 1 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { -std::numeric_limits<float>::infinity(), 0 },
        { std::numeric_limits<float>::infinity(), 1 },
    };
    for (const auto& c : gains)
        EXPECT_FLOAT_EQ(Session::gainCurve(c.dB), c.gain) << c.dB;
    EXPECT_NEAR(Session::gainCurve(-15), 0.392f, 0.001f);

    using enum SpeakerTransportKind;
    EXPECT_EQ(Session::recommendedCushionFrames(bluetooth, false), 2112);
    EXPECT_EQ(Session::recommendedCushionFrames(wired, false), 1408);
    EXPECT_EQ(Session::recommendedCushionFrames(localBuiltIn, false), 1408);
    for (auto kind : kAllSpeakerTransportKinds)
        EXPECT_EQ(Session::recommendedCushionFrames(kind, true), 5280);
}

TEST_F(SessionTest, PlaysExactlyWhatWasSentInOrderAtTheVolumeGain)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1", -15);
    const float gain = Session::gainCurve(-15);
    hw->runCycles(device, 2); // nothing sent: silence
    EXPECT_EQ(played(), std::vector<float>(2 * 352 * 2, 0.0f));

    // One quantum per cycle at exactly the cushion: read one for one, no interpolation.
    int next = 1;
    for (int q = 0; q < 4; ++q, next += 352)
        session->sendPCM(ramp(next, 352));
    for (int cycle = 0; cycle < 60; ++cycle, next += 352) {
        hw->runCycles(device, 1);
        session->sendPCM(ramp(next, 352));
    }
    const std::vector<float> audio = played();
    ASSERT_EQ(audio.size(), 60u * 352 * 2);
    for (std::size_t f = 0; f < 60 * 352; ++f) {
        ASSERT_EQ(audio[2 * f], gain * (float(f + 1) / 32768.0f)) << f;
        ASSERT_EQ(audio[2 * f + 1], gain * (float(-int(f + 1)) / 32768.0f)) << f;
    }
}

TEST_F(SessionTest, WaitsForAFullCushionAndStartsAtTheOldestFrame)
{
    addDevice(simulated_device::output("bt-1", "Boombox", audio_transport::kBluetooth));
    connect("bt-1");
    session->sendPCM(ramp(1, 2111)); // one short of the Bluetooth cushion
    hw->runCycles(device, 1);
    EXPECT_EQ(played(), std::vector<float>(352 * 2, 0.0f));
    session->sendPCM(ramp(2112, 1));
    hw->runCycles(device, 1);
    auto audio = played();
    EXPECT_EQ(audio[0], 1 / 32768.0f);
    EXPECT_EQ(audio[2 * 351], 352 / 32768.0f);

    // Beside a remote AirPlay side the next priming waits for 5280 frames.
    session->setPairedWithRemoteAirPlay(true);
    hw->runCycles(device, 10); // runs dry
    session->sendPCM(ramp(3000, 5279));
    hw->runCycles(device, 1);
    played();
    session->sendPCM(ramp(8279, 1));
    hw->runCycles(device, 1);
    audio = played();
    EXPECT_EQ(audio[0], 3000 / 32768.0f);
}

// The position read at the start of a cycle, in frames from the first frame played.
double positionAtCycle(const std::vector<float>& audio, std::size_t cycle)
{
    return double(audio[2 * 352 * cycle]) * 32768.0 - 1.0;
}

TEST_F(SessionTest, ReadRateFollowsTheFillLevelWithinAQuarterPercent)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    struct Case {
        int aboveCushion;
        double ratio;
    };
    // The average starts at the level the ring primes at (CushionRateControl has the rest).
    const Case cases[] = { { 0, 1.0 }, { 100, 1.001068 }, { 3000, 1.0025 } };
    for (const auto& c : cases) {
        connect("usb-1");
        session->sendPCM(ramp(1, 1408 + c.aboveCushion));
        hw->runCycles(device, 2);
        EXPECT_NEAR(positionAtCycle(played(), 1), 352 * c.ratio, 1e-3) << c.aboveCushion;
    }
    // A latency trim while playing: read at the limit at once, the ring four quanta above its
    // cushion, not from an average that never saw it so full.
    connect("usb-1");
    session->sendPCM(ramp(1, 1408));
    hw->runCycles(device, 1);
    session->sendPCM(ramp(1409, 7000));
    hw->runCycles(device, 2);
    const auto trimmed = played();
    EXPECT_NEAR(positionAtCycle(trimmed, 2) - positionAtCycle(trimmed, 1), 352 * 1.0025, 1e-3);
}

TEST_F(SessionTest, AProbeAndWhatIsAheadOfItPlayAtTheirOwnPaceThenTheCorrectionResumes)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    session->sendPCM(ramp(1, 1408));
    session->sendPCM(ramp(1409, 352), true);
    session->sendPCM(ramp(1761, 3000)); // 3352 above the cushion in all
    hw->runCycles(device, 7);
    const auto audio = played();
    for (std::size_t cycle = 1; cycle <= 5; ++cycle)
        EXPECT_EQ(positionAtCycle(audio, cycle), 352.0 * double(cycle)) << cycle;
    // The probe's last frame has been read: 1592 above the cushion is read at the limit.
    EXPECT_NEAR(positionAtCycle(audio, 6), 5 * 352 + 352 * 1.0025, 1e-3);

    // A probe that a latency trim drops unplayed holds nothing back.
    connect("usb-1");
    session->sendPCM(ramp(1, 1408), true);
    session->sendPCM(ramp(1409, 7000)); // trimmed to the cushion and four quanta
    hw->runCycles(device, 2);
    const auto trimmed = played();
    EXPECT_NEAR(positionAtCycle(trimmed, 1) - positionAtCycle(trimmed, 0), 352 * 1.0025, 1e-3);
}

TEST_F(SessionTest, RunningDryMidCycleGoesSilentAndPrimesAgain)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    session->sendPCM(ramp(1, 1408));
    // Read one for one, then slower as the ring empties: the last frames go early in cycle 5.
    hw->runCycles(device, 5);
    auto audio = played();
    std::size_t lastSound = 0;
    for (std::size_t f = 0; f < audio.size() / 2; ++f)
        if (audio[2 * f] != 0)
            lastSound = f;
    EXPECT_GE(lastSound, 4u * 352);
    EXPECT_LT(lastSound, 5u * 352 - 1); // the rest of that cycle is silent
    EXPECT_EQ(audio[2 * lastSound], 1408 / 32768.0f); // the last frame, played whole

    session->sendPCM(ramp(2000, 1000)); // less than a cushion: still silent
    hw->runCycles(device, 1);
    audio = played();
    EXPECT_EQ(audio, std::vector<float>(352 * 2, 0.0f));
    session->sendPCM(ramp(3000, 408));
    hw->runCycles(device, 1);
    EXPECT_EQ(played()[0], 2000 / 32768.0f);
}

TEST_F(SessionTest, OverfullRingKeepsTheNewestFramesThenTrimsToTheCushionAndFour)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    // Frame i carries i in two 15-bit halves, beyond what one 16-bit sample holds.
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 90000; ++i) {
        frames.push_back(std::int16_t(i & 0x7FFF));
        frames.push_back(std::int16_t(i >> 15));
    }
    session->sendPCM(frames);
    hw->runCycles(device, 1);
    const auto audio = played();
    const int first = int(std::lround(audio[0] * 32768.0f)) + (int(std::lround(audio[1] * 32768.0f)) << 15);
    EXPECT_EQ(first, 90000 - (1408 + 1408));
}

TEST_F(SessionTest, GainGlidesTowardTheTargetFramebyFrame)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1", 0);
    std::vector<std::int16_t> constant(2 * 1408 * 2, 16384); // 0.5 on both sides
    session->sendPCM(constant);
    session->setVolumeDB(-100);
    hw->runCycles(device, 1);
    const auto audio = played();
    // 0.8 % of what remains per frame: about 63 % of the way after 125 frames.
    EXPECT_NEAR(audio[2 * 124], 0.5 * std::pow(1 - 0.008, 125), 1e-4);
    EXPECT_NEAR(1 - audio[2 * 124] / 0.5, 0.63, 0.01);
    for (std::size_t f = 1; f < 352; ++f)
        ASSERT_LT(audio[2 * f], audio[2 * (f - 1)]) << f;
}

TEST_F(SessionTest, RendersIntoOneInterleavedOrTwoPlanarBuffers)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    session->sendPCM(ramp(1, 1408 * 2)); // rendered by hand below, not by the device

    std::vector<float> interleaved(64 * 2, 9.0f);
    AudioBuffer one[] = { { 2, 64 * 8, interleaved.data() } };
    ASSERT_EQ(session->renderAudio(64, one), kAudioStatusOK);
    std::vector<float> left(64, 9.0f), right(64, 9.0f);
    AudioBuffer two[] = { { 1, 64 * 4, left.data() }, { 1, 64 * 4, right.data() } };
    ASSERT_EQ(session->renderAudio(64, two), kAudioStatusOK);

    EXPECT_EQ(interleaved[0], 1 / 32768.0f);
    EXPECT_EQ(interleaved[1], -1 / 32768.0f);
    EXPECT_GT(left[0], interleaved[2 * 63]); // carried on where the first call stopped
    EXPECT_EQ(left[0], -right[0]);

    // A buffer smaller than the frame count is never written past its end.
    std::vector<float> small(16 + 4, 7.0f);
    AudioBuffer tooSmall[] = { { 2, 8 * 8, small.data() } };
    ASSERT_EQ(session->renderAudio(64, tooSmall), kAudioStatusOK);
    EXPECT_EQ(small[16], 7.0f);
    EXPECT_EQ(session->renderAudio(64, {}), kAudioStatusOK);
}

TEST_F(SessionTest, FramesSentAfterDisconnectAreDroppedAndNothingIsLeftBehind)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    EXPECT_TRUE(session->isConnected());
    EXPECT_GT(hw->listenerCount(), 0u);
    session->disconnect();
    EXPECT_FALSE(session->isConnected());
    session->sendPCM(ramp(1, 4000));
    hw->runCycles(device, 2);
    EXPECT_TRUE(played().empty()); // the stream stopped: the device plays nothing of ours
    EXPECT_EQ(hw->listenerCount(), 0u);
    EXPECT_EQ(hw->configurationObserverCount(), 0u);
    session->disconnect(); // again: harmless
    const auto lines = log->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "I [LEFT] Sortie CoreAudio (« USB DAC ») arrêtée."), 1);
    EXPECT_EQ(lines.front(),
        "I [LEFT] Sortie CoreAudio activée sur « USB DAC » [USB / USB-C] (devID=" + std::to_string(device)
            + ", 44.1 kHz, coussin=1408 éch.)");
}

TEST_F(SessionTest, UnpluggingReportsOnceAndADisconnectReportsNothing)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    hw->removeDevice(device); // alive listener and configuration change: two health checks
    ASSERT_TRUE(reports.waitFor([](const auto& r) { return !r.empty(); }));
    hw->changeProperty(device, { kDeviceIsAlive }, PropertyValue { std::uint32_t { 0 } }); // gone: no effect
    settleMonitor();
    EXPECT_THAT(reports.get(), ::testing::ElementsAre("Device \"USB DAC\" disconnected"));
    EXPECT_TRUE(session->isConnected()); // the transmitter decides what follows
    session->disconnect();

    // A fresh connection that is disconnected before its device goes reports nothing, even from
    // an event that was already queued.
    reports.update([](auto& r) { r.clear(); });
    addDevice(simulated_device::output("usb-2", "USB DAC 2", audio_transport::kUSB));
    connect("usb-2");
    std::mutex gate;
    std::unique_lock hold(gate);
    session->hardwareMonitorQueue()->async([&] { std::lock_guard wait(gate); });
    hw->changeProperty(device, { kDeviceIsAlive }, PropertyValue { std::uint32_t { 0 } });
    session->disconnect();
    hold.unlock();
    hw->removeDevice(device);
    settleMonitor();
    EXPECT_TRUE(reports.get().empty());
}

TEST_F(SessionTest, ConfigurationChangeRestartsTheStreamOrReportsWhenItCannot)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    connect("usb-1");
    session->sendPCM(ramp(1, 1408));
    hw->postConfigurationChange(device);
    settleMonitor();
    hw->runCycles(device, 1);
    EXPECT_EQ(played()[0], 1 / 32768.0f); // playing again, from where it was
    EXPECT_TRUE(reports.get().empty());

    hw->failNext(SimulatedOperation::startOutputStream, kAudioStatusUnknownError);
    hw->postConfigurationChange(device);
    settleMonitor();
    EXPECT_THAT(reports.get(),
        ::testing::ElementsAre("Device \"USB DAC\" disconnected (The output stream could not start (code "
            + std::to_string(kAudioStatusUnknownError) + ").)"));
}

TEST_F(SessionTest, EmptyHeadphoneJackCannotBeConnected)
{
    const AudioObjectID jack = addDevice(simulated_device::builtInHeadphoneJack(true));
    const AirPlaySpeaker headphones = speakerOf("BuiltInHeadphoneOutputDevice");
    hw->changeProperty(jack, { kJackIsConnected, AudioScope::output }, PropertyValue { std::uint32_t { 0 } });
    session = Session::create(hw, "RIGHT", headphones);
    const Status status = session->connectAndStart(0, false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
        (Error { "CoreAudioOutputSession", -2, "Device \"External Headphones\" disconnected or not found." }));
    EXPECT_FALSE(session->isConnected());
}

TEST_F(SessionTest, PluggedHeadphoneJackIsWatchedForUnplugging)
{
    const AudioObjectID jack = addDevice(simulated_device::builtInHeadphoneJack(true));
    connect("BuiltInHeadphoneOutputDevice");
    hw->changeProperty(jack, { kJackIsConnected, AudioScope::output }, PropertyValue { std::uint32_t { 0 } });
    ASSERT_TRUE(reports.waitFor([](const auto& r) { return !r.empty(); }));
    EXPECT_THAT(reports.get(), ::testing::ElementsAre("Device \"External Headphones\" disconnected"));
}

TEST_F(SessionTest, ConnectFailuresLeaveTheSessionIdleAndNothingBehind)
{
    addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
    const AirPlaySpeaker speaker = speakerOf("usb-1");
    struct Case {
        SimulatedOperation operation;
        Error expected;
    };
    const Case cases[] = {
        { SimulatedOperation::createOutputStream,
            Error { "CoreAudioOutputSession", -3, "Output AudioUnit unavailable for \"USB DAC\"." } },
        { SimulatedOperation::setOutputStreamDevice,
            Error { kAudioStatusErrorDomain, kAudioStatusBadDevice,
                "Unable to route audio output to \"USB DAC\" (code " + std::to_string(kAudioStatusBadDevice) + ")." } },
        { SimulatedOperation::startOutputStream,
            Error { kAudioStatusErrorDomain, kAudioStatusUnknownError,
                "The output stream could not start (code " + std::to_string(kAudioStatusUnknownError) + ")." } },
    };
    for (const auto& c : cases) {
        hw->failNext(c.operation, c.expected.code);
        session = Session::create(hw, "LEFT", speaker);
        const Status status = session->connectAndStart(0, false);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.expected);
        EXPECT_FALSE(session->isConnected());
        session.reset();
        EXPECT_EQ(hw->liveOutputStreamCount(), 0u);
        EXPECT_EQ(hw->listenerCount(), 0u);
    }
}

class BuiltInAudibleTest : public SessionTest {
protected:
    void connectBuiltIn(float volume, std::vector<AudioElement> muted, bool settable = true)
    {
        auto config = simulated_device::builtInSpeaker("MacBook Pro Speakers");
        config.volume = volume;
        config.volumeSettable = settable;
        config.muteSettable = settable;
        addDevice(config);
        for (AudioElement element : muted)
            hw->changeProperty(device, { kMute, AudioScope::output, element }, PropertyValue { std::uint32_t { 1 } });
        connect("BuiltInSpeakerDevice");
    }
    float volume() { return hw->getFloat32(device, { kVirtualMainVolume, AudioScope::output }).value(); }
    std::uint32_t mute(AudioElement element)
    {
        return hw->getUInt32(device, { kMute, AudioScope::output, element }).value();
    }
    // An information line, exactly.
    bool logged(const std::string& line)
    {
        const auto lines = log->lines();
        return std::find(lines.begin(), lines.end(), "I " + line) != lines.end();
    }
};

TEST_F(BuiltInAudibleTest, QuietBuiltInSpeakersAreRaisedToSeventyPercent)
{
    connectBuiltIn(0.05f, {});
    EXPECT_EQ(volume(), 0.7f);
    EXPECT_TRUE(logged("[LEFT] Volume matériel du Mac relevé de 5% à 70% pour « This Mac (MacBook Pro) »"));
}

TEST_F(BuiltInAudibleTest, TwelvePercentOrMoreIsLeftAlone)
{
    connectBuiltIn(0.12f, {});
    EXPECT_EQ(volume(), 0.12f);
}

TEST_F(BuiltInAudibleTest, MutedElementsAreUnmuted)
{
    connectBuiltIn(0.5f, { 0, 2 });
    EXPECT_EQ(mute(0), 0u);
    EXPECT_EQ(mute(2), 0u);
    EXPECT_TRUE(logged("[LEFT] Silence matériel levé sur « This Mac (MacBook Pro) » (élément 0)"));
    EXPECT_TRUE(logged("[LEFT] Silence matériel levé sur « This Mac (MacBook Pro) » (élément 2)"));
    EXPECT_FALSE(logged("[LEFT] Silence matériel levé sur « This Mac (MacBook Pro) » (élément 1)"));
}

TEST_F(BuiltInAudibleTest, FailuresAreIgnored)
{
    connectBuiltIn(0.05f, { 0 }, false);
    EXPECT_EQ(volume(), 0.05f);
    EXPECT_EQ(mute(0), 1u);
    EXPECT_TRUE(session->isConnected());
}

TEST_F(BuiltInAudibleTest, OnlyTheBuiltInSpeakersAreTouched)
{
    auto config = simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB);
    config.volume = 0.05f;
    config.muteElements = { 0 };
    addDevice(config);
    hw->changeProperty(device, { kMute, AudioScope::output, 0 }, PropertyValue { std::uint32_t { 1 } });
    connect("usb-1");
    EXPECT_EQ(volume(), 0.05f);
    EXPECT_EQ(mute(0), 1u);
}

} // namespace
} // namespace tandrel
