// Cost of transmitSplitQuantum per quantum: two RAOP sides (ALAC framing and two RTP sends, a sync
// packet every 125 quanta) against in-process receivers on loopback, and two local sides.
// Budget: a quantum lasts 352 / 44100 s = 7.98 ms. "allocs_per_quantum" counts the heap
// allocations on the sending thread; the only expected ones are the main-queue telemetry item
// every 250 quanta (0.004 per quantum) and the progress log line at quantum 250 and every 1250.

#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/capture/AllocationCounter.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "transmitter/AirPlayTransmitter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <future>
#include <memory>

namespace tandrel {
namespace {

constexpr double kQuantumMicroseconds = 352.0 / 44100.0 * 1e6;

class SilentLogSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

SplitStereoQuantum musicLikeQuantum()
{
    SplitStereoQuantum quantum;
    for (std::size_t i = 0; i < SplitStereoQuantum::kFramesPerQuantum; ++i) {
        const auto left = static_cast<std::int16_t>(12000 * std::sin(0.0627 * double(i)));
        const auto right = static_cast<std::int16_t>(9000 * std::sin(0.0941 * double(i)));
        quantum.leftSpeakerPCM[i] = { left, left };
        quantum.rightSpeakerPCM[i] = { right, right };
    }
    return quantum;
}

AirPlaySpeaker receiverSpeaker(const test::FakeRAOPReceiver& receiver, const std::string& name)
{
    return AirPlaySpeaker(name, "AABBCC@" + name, name, name + ".local", receiver.address(), receiver.rtspPort(),
        "AudioAccessory5,1", "366.0", "0,1,2", "0,1", "0x4", SpeakerTransportKind::airPlay);
}

bool startAndWait(
    AirPlayTransmitter& transmitter, std::optional<AirPlaySpeaker> left, std::optional<AirPlaySpeaker> right)
{
    std::promise<bool> started;
    transmitter.startSynchronizedStream(std::move(left), std::move(right), 0,
        [&](const Result<StreamTopologyState>& result) { started.set_value(result.ok()); });
    return started.get_future().get();
}

// Sends quanta at the nominal rate of a hand-moved wall clock, so the RTP clock stays in step.
void sendQuanta(benchmark::State& state, AirPlayTransmitter& transmitter, ManualWallClock& clock)
{
    const SplitStereoQuantum quantum = musicLikeQuantum();
    const auto step = std::chrono::nanoseconds(7'981'859);
    std::size_t allocations = 0;
    for (auto _ : state) {
        testing::AllocationScope scope;
        transmitter.transmitSplitQuantum(quantum);
        allocations += scope.count();
        clock.advance(step);
    }
    state.counters["allocs_per_quantum"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.counters["budget_us"] = kQuantumMicroseconds;
}

void BM_TransmitSplitQuantumTwoReceivers(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<SilentLogSink>());
    ManualMainLoop loop; // collects the telemetry items; never run
    test::FakeRAOPReceiver left(test::FakeRAOPReceiver::Mode::plain, "127.0.0.2");
    test::FakeRAOPReceiver right(test::FakeRAOPReceiver::Mode::plain, "127.0.0.3");
    auto clock = std::make_shared<ManualWallClock>(WallTime(std::chrono::seconds(1'765'000'000)));
    auto transmitter = AirPlayTransmitter::create(SimulatedAudioHardware::create(), clock);
    if (!startAndWait(*transmitter, receiverSpeaker(left, "L"), receiverSpeaker(right, "R"))) {
        state.SkipWithError("the receivers did not start");
        return;
    }
    sendQuanta(state, *transmitter, *clock);
    transmitter->stopStreamSynchronouslyForSleep();
    DiagnosticLogger::shared().setSink(nullptr);
}
// Bounded: the receivers keep every datagram.
BENCHMARK(BM_TransmitSplitQuantumTwoReceivers)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_TransmitSplitQuantumTwoLocalOutputs(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<SilentLogSink>());
    ManualMainLoop loop;
    auto hardware = SimulatedAudioHardware::create();
    for (const char* uid : { "usb-l", "usb-r" }) {
        SimulatedDevice device = simulated_device::output(uid, uid, audio_transport::kUSB);
        device.sampleRate = 44100;
        device.bufferFrameSize = 352;
        hardware->addDevice(device);
    }
    const auto speakers = CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hardware);
    auto clock = std::make_shared<ManualWallClock>(WallTime(std::chrono::seconds(1'765'000'000)));
    auto transmitter = AirPlayTransmitter::create(hardware, clock);
    if (speakers.size() < 2 || !startAndWait(*transmitter, speakers[0], speakers[1])) {
        state.SkipWithError("the local outputs did not start");
        return;
    }
    sendQuanta(state, *transmitter, *clock);
    transmitter->stopStreamSynchronouslyForSleep();
    DiagnosticLogger::shared().setSink(nullptr);
}
BENCHMARK(BM_TransmitSplitQuantumTwoLocalOutputs)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tandrel
