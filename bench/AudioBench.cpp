// Cost of the local output session's real-time path: one 512-frame render cycle, and one
// 352-frame quantum pushed by the sender, each in steady state. Both must not allocate: every
// thread's allocations are counted (tests/capture/AllocationCounter.cpp), and one fails the
// benchmark and the program's exit status.

#include "bench/support/AllocationWatch.h"
#include "bench/support/SilentLogSink.h"
#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "transmitter/CoreAudioOutputSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace tandrel {
namespace {

// A connected session on a simulated device whose clock never runs: the benchmark is the only
// caller of the render routine.
struct Fixture {
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
    std::shared_ptr<CoreAudioOutputSession> session;
    std::vector<std::int16_t> pcm; // a 441 Hz tone, interleaved
    std::vector<float> left = std::vector<float>(512);
    std::vector<float> right = std::vector<float>(512);
    AudioBuffer buffers[2] = { { 1, 512 * 4, left.data() }, { 1, 512 * 4, right.data() } };

    Fixture()
    {
        DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
        auto config = simulated_device::output("usb-bench", "Bench DAC", audio_transport::kUSB);
        config.sampleRate = 44100;
        hw->addDevice(config);
        session = CoreAudioOutputSession::create(
            hw, "LEFT", CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw).at(0));
        if (!session->connectAndStart(-6, false).ok())
            std::abort();
        for (int i = 0; i < 4096; ++i) {
            const auto s = std::int16_t(8000 * std::sin(2 * 3.141592653589793 * 441 * i / 44100));
            pcm.push_back(s);
            pcm.push_back(std::int16_t(-s));
        }
        // Prime and settle at the cushion.
        send(0, 1408);
        for (int i = 0; i < 64; ++i) {
            render();
            send(0, 512);
        }
    }
    ~Fixture()
    {
        session.reset(); // logs its stop line into the quiet sink
        DiagnosticLogger::shared().setSink(nullptr);
    }

    void send(std::size_t firstFrame, std::size_t frames)
    {
        session->sendPCM(std::span(pcm).subspan(firstFrame * 2, frames * 2));
    }
    void render() { session->renderAudio(512, buffers); }
};

using Clock = std::chrono::steady_clock;

void BM_LocalOutputRender512(benchmark::State& state)
{
    Fixture f;
    bench::AllocationWatch allocations;
    std::size_t position = 0;
    for (auto _ : state) {
        f.send(position, 512); // untimed: keeps the fill level steady
        position = (position + 512) % 3072;
        const auto start = Clock::now();
        f.render();
        const auto end = Clock::now();
        benchmark::DoNotOptimize(f.left.data());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    allocations.report(state);
}
BENCHMARK(BM_LocalOutputRender512)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_LocalOutputSendQuantum(benchmark::State& state)
{
    Fixture f;
    bench::AllocationWatch allocations;
    std::size_t position = 0;
    std::size_t sinceRender = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        f.send(position, 352);
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        position = (position + 352) % 3520;
        // Untimed: the device drains what the sender pushes, as in a running stream.
        sinceRender += 352;
        while (sinceRender >= 512) {
            f.render();
            sinceRender -= 512;
        }
    }
    allocations.report(state);
}
BENCHMARK(BM_LocalOutputSendQuantum)->UseManualTime()->Unit(benchmark::kNanosecond);

} // namespace
} // namespace tandrel
