// How long the stream's ends take against in-process receivers on loopback:
// - QuitWithAHungReceiver: quitting while one receiver sits on a volume exchange for 10 s: the
//   parallel TEARDOWNs with their one-second limit, then the transmitter let go. Goal: 1 s.
// - StopDuringStart: from a stop pressed while the receivers are still answering to the start's
//   completion as cancelled (the receivers' TEARDOWNs run behind it). Goal: under 0.5 s.

#include "bench/support/SilentLogSink.h"
#include "core/DiagnosticLogger.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "transmitter/AirPlayTransmitter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What quitting gives the TEARDOWNs.
constexpr auto kQuitTeardownLimit = 1s;

AirPlaySpeaker speakerAt(const test::FakeRAOPReceiver& receiver, const std::string& name)
{
    return AirPlaySpeaker(name, "AABBCC@" + name, name, name + ".local", receiver.address(), receiver.rtspPort(),
        "AudioAccessory5,1", "366.0", "0,1,2", "0,1", "0x4", SpeakerTransportKind::airPlay);
}

std::size_t countOf(const test::FakeRAOPReceiver& receiver, const std::string& method)
{
    const auto methods = receiver.methods();
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
}

double secondsSince(Clock::time_point begun)
{
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

void QuitWithAHungReceiver(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
    ManualMainLoop loop;
    for (auto _ : state) {
        test::FakeRAOPReceiver left(test::FakeRAOPReceiver::Mode::plain, "127.0.0.2");
        test::FakeRAOPReceiver right(test::FakeRAOPReceiver::Mode::plain, "127.0.0.3");
        auto transmitter = AirPlayTransmitter::create(SimulatedAudioHardware::create());
        std::promise<bool> started;
        transmitter->startSynchronizedStream(speakerAt(left, "L"), speakerAt(right, "R"), 0,
            [&](const Result<StreamTopologyState>& result) { started.set_value(result.ok()); });
        if (!started.get_future().get()) {
            state.SkipWithError("the start failed");
            return;
        }
        test::ScriptedAnswer hung;
        hung.delay = 10s;
        left.script("SET_PARAMETER", hung);
        const auto volumes = countOf(left, "SET_PARAMETER");
        transmitter->updateHardwareVolumes(-20, -20);
        left.waitUntil([&] { return countOf(left, "SET_PARAMETER") == volumes + 1; });

        const auto begun = Clock::now();
        transmitter->stopStreamSynchronouslyForSleep(kQuitTeardownLimit);
        transmitter.reset();
        state.SetIterationTime(secondsSince(begun));
        loop.runPending();
    }
}
BENCHMARK(QuitWithAHungReceiver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void StopDuringStart(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
    ManualMainLoop loop;
    test::FakeRAOPReceiver left(test::FakeRAOPReceiver::Mode::plain, "127.0.0.2");
    test::FakeRAOPReceiver right(test::FakeRAOPReceiver::Mode::plain, "127.0.0.3");
    auto transmitter = AirPlayTransmitter::create(SimulatedAudioHardware::create());
    for (auto _ : state) {
        test::ScriptedAnswer slow;
        slow.delay = 300ms;
        left.script("RECORD", slow);
        right.script("RECORD", slow);
        const auto records = countOf(left, "RECORD");
        std::promise<void> completed;
        transmitter->startSynchronizedStream(speakerAt(left, "L"), speakerAt(right, "R"), 0,
            [&](const Result<StreamTopologyState>&) { completed.set_value(); });
        left.waitUntil([&] { return countOf(left, "RECORD") == records + 1; });
        const auto begun = Clock::now();
        transmitter->stopStream();
        completed.get_future().wait();
        state.SetIterationTime(secondsSince(begun));
        // The receivers answer their held RECORD before the next round.
        left.waitUntil([&] { return countOf(left, "TEARDOWN") >= countOf(left, "RECORD"); });
        loop.runPending();
    }
    transmitter->stopStreamSynchronouslyForSleep();
}
BENCHMARK(StopDuringStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace tandrel
