// A sync through every real engine component: a simulated player's audio is tapped by the capture
// engine, goes through the DSP to the transmitter's local output sessions, whose devices play into
// a simulated room whose microphone the flow records. The hardware runs on its manual clock, in
// lockstep with the capture clock and the main queue's virtual time.
#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "capture/AudioCaptureEngine.h"
#include "capture/DSPProcessor.h"
#include "coordinator/AudioCaptureEngineControl.h"
#include "coordinator/EngineComponents.h"
#include "coordinator/TransmitterControl.h"
#include "platform/audio/SimulatedRoom.h"
#include "tests/coordinator/support/CalibrationLoopSupport.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "platform/process/ScriptedProcessTable.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/coordinator/support/SeamDoubles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr double kDeviceRate = 48000;
constexpr std::uint32_t kCycleFrames = 512;
constexpr std::chrono::nanoseconds kCycle {10'666'667};

// A room and the delay a sync must store in it.
struct LoopRoom {
    const char* name;
    SimulatedRoom::Description room;
    float delayMs;
    float toleranceMs;
};
void PrintTo(const LoopRoom& room, std::ostream* out) { *out << room.name; }

// Reflections within a millisecond or two of each direct sound, and a true delay of
// 23.37 - 141.81 = -118.44 ms, off the 0.1 ms grid.
SimulatedRoom::Description reflectiveRoom()
{
    SimulatedRoom::Description room = calibrationTestRoom();
    room.speakers[0].pathLatencyMs = 23.37;
    room.speakers[0].reflections = {{0.6, 0.5f}, {1.4, -0.6f}, {3.1, 0.7f}};
    room.speakers[1].pathLatencyMs = 141.81;
    room.speakers[1].reflections = {{0.4, 0.45f}, {2.2, 0.8f}, {3.8, -0.5f}};
    return room;
}

class CalibrationLoopTest : public ::testing::TestWithParam<LoopRoom> {
protected:
    CalibrationLoopTest()
    {
        player_ = hardware_->addDevice(simulated_device::builtInSpeaker());
        leftDevice_ = hardware_->addDevice(simulated_device::output("LeftSpeaker", "Left Speaker", audio_transport::kUSB));
        rightDevice_
            = hardware_->addDevice(simulated_device::output("RightSpeaker", "Right Speaker", audio_transport::kUSB));
        live_ = SimulatedRoom::create(hardware_, room_);
        live_->attachSpeaker(0, leftDevice_, 0);
        live_->attachSpeaker(1, rightDevice_, 0);
        // The player is silent until a test gives it something to play.
        hardware_->addProcess({5001, "org.example.player",
            [this](std::uint64_t frame, double rate) { return programSample(frame, rate); }, true});

        defaults_->set("Tandrel.LeftSpeakerID", std::string("coreaudio:LeftSpeaker"));
        defaults_->set("Tandrel.RightSpeakerID", std::string("coreaudio:RightSpeaker"));
        StereoCoordinator::Environment env;
        EnginePlatform platform {hardware_, std::make_shared<SimulatedWorkspace>(),
            std::make_shared<ScriptedProcessTable>(), std::make_shared<ScriptedDNSServiceDiscovery>(), defaults_};
        installEngineComponents(env, platform, {clock_, wallClock_, emission_});
        env.loginItem = std::make_shared<FakeLoginItemService>();
        env.notifications = std::make_shared<RecordingNotificationCenter>();
        coordinator_ = StereoCoordinator::create(std::move(env));
    }
    ~CalibrationLoopTest() override
    {
        coordinator_->stopStreaming(true);
        coordinator_.reset();
        loop_.runUntil([] { return false; }, 50ms);
        emission_->sync([] {});
        clock_->close();
    }

    // The player's program: the probe from `probeStartFrame_` on, carried to the device's rate.
    StereoSample programSample(std::uint64_t frame, double rate) const
    {
        if (!probe_ || frame < probeStartFrame_)
            return {0.0f, 0.0f};
        const double at = double(frame - probeStartFrame_) / rate * 44100;
        const auto index = std::size_t(at);
        const auto& samples = probe_->interleavedStereo44k1;
        if (2 * index + 3 >= samples.size())
            return {0.0f, 0.0f};
        const auto fraction = float(at - double(index));
        auto channel = [&](std::size_t c) {
            return samples[2 * index + c] + fraction * (samples[2 * index + 2 + c] - samples[2 * index + c]);
        };
        return {channel(0), channel(1)};
    }

    // One IO cycle of every device: the player into the tap, the quanta through the DSP to the
    // local sessions, the speakers into the room, the microphone up to the speakers' time; then
    // the main queue's virtual time moves on by the cycle.
    void tick()
    {
        hardware_->runCycles(player_, 1);
        clock_->advance(kCycle);
        clock_->setLimit(clock_->now());
        wallClock_->advance(kCycle);
        // While the calibration isolates the capture, the engine's own clock thread paces quanta.
        if (engine().isHighPrecisionGeneratorActive())
            clock_->waitForWaiterPastLimit();
        emission_->sync([] {});
        hardware_->runCycles(leftDevice_, 1);
        hardware_->runCycles(rightDevice_, 1);
        ++cycles_;
        const double outputTime = double(cycles_) * kCycleFrames / kDeviceRate;
        const double micCycle = double(room_.microphone.bufferFrames) / room_.microphone.sampleRate;
        while (micTime_ + micCycle <= outputTime) {
            hardware_->runCycles(live_->microphoneDevice(), 1);
            micTime_ += micCycle;
        }
        loop_.advance(kCycle);
    }

    AudioCaptureEngine& engine() const
    {
        return *dynamic_cast<AudioCaptureEngineControl&>(coordinator_->capture()).engine();
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
    {
        return pumpMainQueueUntil(loop_, done, limit);
    }

    ManualMainLoop loop_;
    std::shared_ptr<SimulatedAudioHardware> hardware_ = SimulatedAudioHardware::create();
    std::shared_ptr<ManualCaptureClock> clock_ = std::make_shared<ManualCaptureClock>();
    std::shared_ptr<ManualWallClock> wallClock_
        = std::make_shared<ManualWallClock>(WallTime(std::chrono::seconds(1'800'000'000)));
    std::shared_ptr<SerialQueue> emission_ = SerialQueue::create("com.quillmarsh.Tandrel.AudioEmission");
    std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
    AudioObjectID player_ = kAudioObjectUnknown; // the default output, where the tap hears the player
    AudioObjectID leftDevice_ = kAudioObjectUnknown;
    AudioObjectID rightDevice_ = kAudioObjectUnknown;
    SimulatedRoom::Description room_ = GetParam().room;
    std::shared_ptr<SimulatedRoom> live_;
    std::optional<CalibrationProbeSchedule> probe_;
    std::uint64_t probeStartFrame_ = 0;
    std::uint64_t cycles_ = 0;
    double micTime_ = 0;
    std::shared_ptr<StereoCoordinator> coordinator_;
};

TEST_P(CalibrationLoopTest, SyncOnLocalSpeakersMeasuresTheRoomAndAlignsProgramAudio)
{
    StereoCoordinator& c = *coordinator_;
    ASSERT_TRUE(pumpUntil([&] { return c.hasBothSpeakersSelected(); }));
    c.dsp()->masterVolume.set(0.7f);
    c.startStreaming(false);
    ASSERT_TRUE(pumpUntil([&] { return c.statusBanner().get() == "Streaming stereo"; })) << c.statusBanner().get();
    // The sessions prime their cushions, then read up to 0.25 % off pace until their averaged
    // fill levels settle on them (a few seconds).
    for (int i = 0; i < 1000; ++i)
        tick();

    c.startAcousticCalibration();
    loop_.runPending();
    // The analysis runs on a worker in real time; the phase stays "analysing" through the
    // retry pause too, which needs virtual time.
    const auto analysing = [&] { return c.calibrationPhase().get().as<AcousticCalibrationPhase::Analyzing>() != nullptr; };
    for (int i = 0; i < 3000 && c.calibrationPhase().get().isRunning(); ++i) {
        if (analysing())
            pumpUntil([&] { return !analysing(); }, 300ms);
        tick();
    }
    const auto* succeeded = c.calibrationPhase().get().as<AcousticCalibrationPhase::Succeeded>();
    ASSERT_NE(succeeded, nullptr) << "phase index " << c.calibrationPhase().get().value().index() << ", "
                                  << c.statusBanner().get();
    // The capture's hand-over to its own quantum clock leaves the sessions' fill levels off their
    // cushions, which they win back at 0.25 % off pace; the probe is read at its own pace all the
    // same, or its chirps would arrive a millisecond further apart.
    EXPECT_NEAR(succeeded->delayMs, GetParam().delayMs, GetParam().toleranceMs);
    EXPECT_FLOAT_EQ(succeeded->delayMs, std::round(succeeded->delayMs * 10) / 10);
    EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), succeeded->delayMs);
    EXPECT_EQ(c.calibratedProfiles().get().at("coreaudio:LeftSpeaker||coreaudio:RightSpeaker").delayMs,
        succeeded->delayMs);
    const auto& latencies = c.measuredSpeakerLatenciesMs().get();
    EXPECT_NEAR(latencies.at("coreaudio:RightSpeaker") - latencies.at("coreaudio:LeftSpeaker"),
        -double(succeeded->delayMs), 0.1);

    // The probe bypasses the delay, so the residual is measured on program audio: the player
    // plays the probe, which the DSP delays like any other sound.
    for (int i = 0; i < 1000; ++i) // the fade-in back to the program, the fill levels settled again
        tick();
    const auto microphone = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hardware_, {});
    ASSERT_TRUE(microphone.has_value());
    auto recorder = CoreAudioMicRecorder::create(hardware_, *microphone);
    ASSERT_TRUE(recorder->start().ok());
    for (int i = 0; i < 20; ++i)
        tick();
    probe_.emplace(false, 0.58f, CalibrationChannelTarget::stereoPair);
    probeStartFrame_ = cycles_ * kCycleFrames;
    recorder->markScheduleEmissionStart();
    const double listenSec = probe_->totalCaptureDurationSec() + 0.6;
    for (std::uint64_t i = 0; double(i * kCycleFrames) / kDeviceRate < listenSec; ++i)
        tick();
    const auto recording = recorder->stop();
    // The arrivals include the capture and the sessions' cushions, well within the window.
    const auto residual = AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, probe_->warmupDurationSec, probe_->separationSec, probe_->chirpDurationSec,
        probe_->maxPathLatencySec + 0.5, microphone->inputHardwareLatencyMs);
    ASSERT_TRUE(residual.ok()) << residual.error().message;
    // Program audio is read at the sessions' corrected pace, which stays within a few parts in
    // 100000 of 44.1 kHz once settled, though quanta arrive one or two a cycle: a chirp read
    // 0.01 % off pace would already be timed a few hundredths of a millisecond off.
    EXPECT_NEAR(residual->rightArrivalMs - residual->leftArrivalMs, 0.0, 0.1);
}

// The plain room's delay is on the grid (18.0 - 212.5 ms). In the reflective one the raw delay
// may be off by up to 0.1 ms and is then rounded to the grid; what the DSP applies leaves a
// residual that the second measurement, through the same reflections, sees within 0.1 ms.
INSTANTIATE_TEST_SUITE_P(Rooms, CalibrationLoopTest,
    ::testing::Values(LoopRoom{"plain", calibrationTestRoom(), -194.5f, 0.05f},
        LoopRoom{"reflective", reflectiveRoom(), -118.44f, 0.15f}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tandrel::testing
