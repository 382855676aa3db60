// A sync through the real DSP, recorder and analysis: the DSP's output plays into a simulated
// room whose microphone the flow records, all on one virtual timeline; then the probe, played as
// ordinary program audio through the DSP's delay, must reach the microphone aligned.
#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "capture/DSPProcessor.h"
#include "coordinator/HardwareAcousticMeasurement.h"
#include "platform/audio/SimulatedRoom.h"
#include "tests/coordinator/support/CalibrationLoopSupport.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrames = SplitStereoQuantum::kFramesPerQuantum;
constexpr double kRate = 44100;

class CalibrationRoomTest : public StreamingFixture {
public:
    CalibrationRoomTest()
    {
        live_ = SimulatedRoom::create(hardware_, room_);
        microphone_ = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hardware_, {});
        microphones_->set(microphone_);
        transmitter_->onQuantum = [this](const SplitStereoQuantum& quantum) { play(quantum); };
    }

    // The speakers play each quantum as it is emitted, at its time on the room's timeline.
    void play(const SplitStereoQuantum& quantum)
    {
        std::array<float, kFrames> left {};
        std::array<float, kFrames> right {};
        for (std::size_t i = 0; i < kFrames; ++i) {
            left[i] = float(quantum.leftSpeakerPCM[i].left) / 32768.0f;
            right[i] = float(quantum.rightSpeakerPCM[i].left) / 32768.0f;
        }
        const auto startNs = std::uint64_t(std::llround(double(emitted_) * kFrames / kRate * 1e9));
        live_->play(0, left, kRate, startNs);
        live_->play(1, right, kRate, startNs);
    }
    // One quantum of program audio: the microphone catches up with the room's clock, the quantum
    // goes through the DSP, and the main queue moves on by the quantum's duration.
    void emit(std::span<const float> program)
    {
        const double now = double(emitted_) * kFrames / kRate;
        const double micCycle = double(room_.microphone.bufferFrames) / room_.microphone.sampleRate;
        while (micTime_ + micCycle <= now) {
            hardware_->runCycles(live_->microphoneDevice(), 1);
            micTime_ += micCycle;
        }
        capture_->emitQuantum(program);
        ++emitted_;
        const auto next = std::chrono::nanoseconds(std::llround(double(emitted_) * kFrames / kRate * 1e9));
        loop_.advance(next - mainElapsed_);
        mainElapsed_ = next;
    }
    void emitSilence() { emit(std::vector<float>(2 * kFrames, 0.0f)); }

    SimulatedRoom::Description room_ = calibrationTestRoom();
    std::shared_ptr<SimulatedAudioHardware> hardware_ = SimulatedAudioHardware::create();
    std::shared_ptr<SimulatedRoom> live_;
    std::optional<PhysicalMicrophoneDevice> microphone_; // the live room's
    std::uint64_t emitted_ = 0;
    double micTime_ = 0;
    std::chrono::nanoseconds mainElapsed_ {0};
};

TEST_F(CalibrationRoomTest, TheMeasuredDelayAlignsTheSpeakersThroughTheDSP)
{
    discovery_->setSpeakers({makeSpeaker("L", SpeakerTransportKind::wired), makeSpeaker("R", SpeakerTransportKind::wired)});
    assign("L", "R");
    auto env = environment();
    env.acousticMeasurement = std::make_shared<HardwareAcousticMeasurement>(hardware_);
    coordinator_ = StereoCoordinator::create(env);
    auto& c = *coordinator_;
    loop_.runPending();
    transmitter_->leftConnected = true;
    transmitter_->rightConnected = true;
    c.dsp()->masterVolume.set(0.7f);
    startAndComplete(c);
    ASSERT_TRUE(microphone_.has_value());

    c.startAcousticCalibration();
    loop_.runPending();
    for (int i = 0; i < 2000 && c.calibrationPhase().get().isRunning(); ++i) {
        if (c.calibrationPhase().get().as<AcousticCalibrationPhase::Analyzing>())
            loop_.runUntil([&] { return !c.calibrationPhase().get().as<AcousticCalibrationPhase::Analyzing>(); }, 5s);
        else
            emitSilence();
    }
    const auto* succeeded = c.calibrationPhase().get().as<AcousticCalibrationPhase::Succeeded>();
    ASSERT_NE(succeeded, nullptr) << "phase index " << c.calibrationPhase().get().value().index();
    EXPECT_NEAR(succeeded->delayMs, -194.5f, 0.05f);
    EXPECT_NEAR(c.dsp()->interSpeakerDelayMs.get(), -194.5f, 0.05f);
    EXPECT_EQ(c.calibratedProfiles().get().at("L||R").delayMs, succeeded->delayMs);
    const auto& latencies = c.measuredSpeakerLatenciesMs().get();
    EXPECT_NEAR(latencies.at("R") - latencies.at("L"), 194.5, 0.1);

    // The probe bypasses the delay, so the residual is measured on program audio: the probe as
    // captured sound, delayed by the DSP like any other.
    for (int i = 0; i < 200; ++i) // the fade-in back to the program
        emitSilence();
    const CalibrationProbeSchedule schedule(false, 0.58f, CalibrationChannelTarget::stereoPair);
    auto recorder = CoreAudioMicRecorder::create(hardware_, *microphone_);
    ASSERT_TRUE(recorder->start().ok());
    for (int i = 0; i < 20; ++i)
        emitSilence();
    const auto& probe = schedule.interleavedStereo44k1;
    const double listenSec = schedule.totalCaptureDurationSec() + 0.3;
    for (std::size_t frame = 0; double(frame) / kRate < listenSec; frame += kFrames) {
        std::vector<float> quantum(2 * kFrames, 0.0f);
        for (std::size_t i = 0; i < 2 * kFrames && 2 * frame + i < probe.size(); ++i)
            quantum[i] = probe[2 * frame + i];
        if (frame == 0)
            recorder->markScheduleEmissionStart();
        emit(quantum);
    }
    const auto recording = recorder->stop();
    const auto residual = AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, schedule.warmupDurationSec, schedule.separationSec, schedule.chirpDurationSec,
        schedule.maxPathLatencySec + 0.25, microphone_->inputHardwareLatencyMs);
    ASSERT_TRUE(residual.ok()) << residual.error().message;
    EXPECT_NEAR(residual->rightArrivalMs - residual->leftArrivalMs, 0.0, 0.1);
}

} // namespace
} // namespace tandrel::testing
