// Cost of one DSP quantum in each of its states (the limiter compressing too), and of one quantum
// of synthesized chime. Budget: a quantum lasts 7.98 ms; the DSP's share and the chime's should
// each stay under 10 us ("ratio_to_10us" reports the chime against it). Heap allocations are
// counted on every thread; one fails the benchmark and the program's exit status.

#include "bench/support/AllocationWatch.h"
#include "bench/support/SilentLogSink.h"
#include "capture/AcousticTestChimeSynthesizer.h"
#include "capture/DSPProcessor.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ManualMainLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace tandrel {
namespace {

constexpr std::size_t kFrames = SplitStereoQuantum::kFramesPerQuantum;
constexpr long kRearmEvery = 1000; // quanta; shorter than any fade or probe set up below

// Two different sines, so that the channels and the frames differ; `level` 1 peaks at 0.6 and
// 0.5, under the limiter's knee at 0.8.
std::vector<float> musicLikeQuantum(float level = 1.0f)
{
    std::vector<float> samples(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        samples[2 * i] = level * static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 440.0 * t));
        samples[2 * i + 1] = level * static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660.0 * t));
    }
    return samples;
}

// Runs quanta of `input` through `dsp`; `rearm` (untimed, its allocations left out) keeps a fade
// or probe going.
void runQuanta(benchmark::State& state, DSPProcessor& dsp, const std::function<void()>& rearm = {},
    const std::vector<float>& input = musicLikeQuantum())
{
    bench::AllocationWatch allocations;
    long n = 0;
    for (auto _ : state) {
        if (rearm && ++n % kRearmEvery == 0) {
            state.PauseTiming();
            allocations.pause();
            rearm();
            allocations.resume();
            state.ResumeTiming();
        }
        auto out = dsp.processStereoQuantum(input);
        benchmark::DoNotOptimize(out);
    }
    allocations.report(state);
}

struct Fixture {
    Fixture() { DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>()); }
    ~Fixture() { DiagnosticLogger::shared().setSink(nullptr); }
    ManualMainLoop mainLoop; // the published settings live on the main thread
    DSPProcessor dsp;
};

void BM_ProcessStereoQuantum_Stereo(benchmark::State& state)
{
    Fixture f;
    f.dsp.balance = 0.3f;
    runQuanta(state, f.dsp);
}
BENCHMARK(BM_ProcessStereoQuantum_Stereo);

// Peaks at 1.2 and 1.0, above the knee: every loud frame takes the limiter's compressing curve.
void BM_ProcessStereoQuantum_Limiting(benchmark::State& state)
{
    Fixture f;
    f.dsp.balance = 0.3f;
    runQuanta(state, f.dsp, {}, musicLikeQuantum(2.0f));
}
BENCHMARK(BM_ProcessStereoQuantum_Limiting);

void BM_ProcessStereoQuantum_DelayActive(benchmark::State& state)
{
    Fixture f;
    f.dsp.interSpeakerDelayMs = -180;
    f.dsp.processStereoQuantum(musicLikeQuantum()); // the rings are cleared when the delay comes on
    runQuanta(state, f.dsp);
}
BENCHMARK(BM_ProcessStereoQuantum_DelayActive);

void BM_ProcessStereoQuantum_Mono(benchmark::State& state)
{
    Fixture f;
    f.dsp.outputMode = DSPOutputMode::monoFallback;
    runQuanta(state, f.dsp);
}
BENCHMARK(BM_ProcessStereoQuantum_Mono);

// A cosine per frame: the dearest audio state.
void BM_ProcessStereoQuantum_Fading(benchmark::State& state)
{
    Fixture f;
    const auto rearm = [&] { f.dsp.beginPreCalibrationFadeOut(DSPProcessor::kMaxCalibrationFadeSec); };
    rearm();
    runQuanta(state, f.dsp, rearm);
}
BENCHMARK(BM_ProcessStereoQuantum_Fading);

void BM_ProcessStereoQuantum_Calibration(benchmark::State& state)
{
    Fixture f;
    const auto probe = std::vector<float>(2 * kFrames * (kRearmEvery + 1), 0.5f);
    const auto rearm = [&] { f.dsp.enqueueCalibrationSignal(probe, {}); };
    rearm();
    runQuanta(state, f.dsp, rearm);
}
BENCHMARK(BM_ProcessStereoQuantum_Calibration);

void BM_ChimeSynthesis352Frames(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr double kBudgetNanoseconds = 10'000;
    std::vector<float> quantum(2 * kFrames);
    std::uint64_t frame = 0;
    bench::AllocationWatch allocations;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            const auto [left, right] = AcousticTestChimeSynthesizer::sample(frame++, TestSignalMode::stereoChord);
            quantum[2 * i] = left;
            quantum[2 * i + 1] = right;
        }
        benchmark::DoNotOptimize(quantum.data());
        frame %= 1000 * AcousticTestChimeSynthesizer::cycleFrames;
    }
    const double perQuantum
        = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count())
        / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    allocations.report(state); // before the counter below, whose insertion allocates
    state.counters["ratio_to_10us"] = perQuantum / kBudgetNanoseconds;
}
BENCHMARK(BM_ChimeSynthesis352Frames);

} // namespace
} // namespace tandrel
