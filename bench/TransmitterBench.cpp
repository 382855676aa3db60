// Cost of transmitSplitQuantum per quantum: two RAOP sides (ALAC framing and two RTP sends, a sync
// packet every 125 quanta) against in-process receivers on loopback, and two local sides.
// Budget: a quantum lasts 352 / 44100 s = 7.98 ms. "allocs" counts the heap allocations per
// quantum on every thread but the receivers' (the telemetry and the progress line included, which
// the main thread builds); one fails the benchmark and the program's exit status.

#include "bench/support/AllocationWatch.h"
#include "bench/support/SilentLogSink.h"
#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "transmitter/AirPlayTransmitter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <future>
#include <memory>

namespace tandrel {
namespace {

constexpr double kQuantumMicroseconds = 352.0 / 44100.0 * 1e6;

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
// Every 250 quanta the main loop runs what the transmitter posted (untimed, its allocations left
// out: the main thread formats the telemetry and the progress line).
void sendQuanta(benchmark::State& state, AirPlayTransmitter& transmitter, ManualWallClock& clock, ManualMainLoop& loop)
{
    const SplitStereoQuantum quantum = musicLikeQuantum();
    const auto step = std::chrono::nanoseconds(7'981'859);
    bench::AllocationWatch allocations;
    long sent = 0;
    for (auto _ : state) {
        transmitter.transmitSplitQuantum(quantum);
        clock.advance(step);
        if (++sent % 250 == 0) {
            state.PauseTiming();
            allocations.pause();
            loop.runPending();
            allocations.resume();
            state.ResumeTiming();
        }
    }
    allocations.report(state);
    state.counters["budget_us"] = kQuantumMicroseconds;
}

void BM_TransmitSplitQuantumTwoReceivers(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
    ManualMainLoop loop; // the telemetry, run between measured stretches
    test::FakeRAOPReceiver left(test::FakeRAOPReceiver::Mode::plain, "127.0.0.2", test::FakeRAOPReceiver::Datagrams::count);
    test::FakeRAOPReceiver right(test::FakeRAOPReceiver::Mode::plain, "127.0.0.3", test::FakeRAOPReceiver::Datagrams::count);
    auto clock = std::make_shared<ManualWallClock>(WallTime(std::chrono::seconds(1'765'000'000)));
    auto transmitter = AirPlayTransmitter::create(SimulatedAudioHardware::create(), clock);
    if (!startAndWait(*transmitter, receiverSpeaker(left, "L"), receiverSpeaker(right, "R"))) {
        state.SkipWithError("the receivers did not start");
        return;
    }
    sendQuanta(state, *transmitter, *clock, loop);
    transmitter->stopStreamSynchronouslyForSleep();
    DiagnosticLogger::shared().setSink(nullptr);
}
// A fixed count: the receivers only count, but the hand-moved clock runs ahead of real time.
BENCHMARK(BM_TransmitSplitQuantumTwoReceivers)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_TransmitSplitQuantumTwoLocalOutputs(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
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
    sendQuanta(state, *transmitter, *clock, loop);
    transmitter->stopStreamSynchronouslyForSleep();
    DiagnosticLogger::shared().setSink(nullptr);
}
BENCHMARK(BM_TransmitSplitQuantumTwoLocalOutputs)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tandrel
