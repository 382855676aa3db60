// Cost of capturing one application on the PulseAudio backend and emitting quanta: a private
// headless daemon (tests/platform/audio/pulse/pulse-test-daemon.sh) with a tone player as the
// application, the capture engine routed to it, 10 s of real time. Reported: the CPU time of this
// process (backend mainloop, IO and emission threads) and of the server as fractions of real
// time, and the quanta emitted per second (44100 / 352 = 125.3 expected). Allocations on every
// thread fail the benchmark, as does a server that cannot be reached.

#include "bench/support/AllocationWatch.h"
#include "bench/support/BenchmarkFailure.h"
#include "bench/support/PrivatePulseServer.h"
#include "bench/support/SilentLogSink.h"
#include "capture/AudioCaptureEngine.h"
#include "platform/audio/PulseAudioHardware.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

double ownCPUSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void BM_CaptureOneApplicationToQuanta(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
    bench::PrivatePulseServer server;
    if (server.unavailable()) {
        bench::failBenchmark(state, *server.unavailable());
        return;
    }
    bench::ChildProcess tone({ TANDREL_TONE_PLAYER, "440", "0.3", "test_speakers", "org.tandrel.bench.tone" });
    auto created = PulseAudioHardware::create();
    if (!created.ok()) {
        bench::failBenchmark(state, created.error().message);
        return;
    }
    auto hw = created.value();
    const std::optional<AudioObjectID> process = bench::waitForProcessObject(*hw, tone.pid());
    std::atomic<std::uint64_t> quanta { 0 };
    AudioCaptureEngine::Environment environment;
    environment.hardware = hw;
    auto engine = AudioCaptureEngine::create(environment);
    engine->setOnStereoQuantumCaptured([&](std::span<const float>) { quanta.fetch_add(1); });
    if (!process) {
        bench::failBenchmark(state, "the tone player never appeared on the server");
        return;
    }
    engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { *process });
    if (!engine->startCapture().ok()) {
        bench::failBenchmark(state, "the capture did not start");
        return;
    }
    std::this_thread::sleep_for(500ms); // past the start-up cushion
    bench::AllocationWatch allocations;
    allocations.pause(); // reading /proc below allocates
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = ownCPUSeconds();
        const double server0 = server.cpuSeconds();
        const std::uint64_t quanta0 = quanta.load();
        allocations.resume();
        std::this_thread::sleep_for(10s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        allocations.pause();
        state.counters["cpu_fraction"] = (ownCPUSeconds() - cpu0) / wall;
        state.counters["server_cpu_fraction"] = (server.cpuSeconds() - server0) / wall;
        state.counters["quanta_per_s"] = double(quanta.load() - quanta0) / wall;
    }
    allocations.report(state);
    if (!server.isRunning())
        bench::failBenchmark(state, "the sound server went away during the measurement");
    engine->stopCapture();
    engine.reset();
    DiagnosticLogger::shared().setSink(nullptr);
}
BENCHMARK(BM_CaptureOneApplicationToQuanta)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace tandrel
