// Cost of one DSP quantum in each of its states, and of one quantum of synthesized chime.
// Budget: a quantum lasts 7.98 ms; the DSP's share should stay under 10 us.
// Every quantum is also counted for heap allocations ("allocs" must read 0).

#include "capture/AcousticTestChimeSynthesizer.h"
#include "capture/DSPProcessor.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/capture/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace tandrel {
namespace {

constexpr std::size_t kFrames = SplitStereoQuantum::kFramesPerQuantum;
constexpr long kRearmEvery = 1000; // quanta; shorter than any fade or probe set up below

class SilentLogSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

// Two different sines, so that the channels and the frames differ.
std::vector<float> musicLikeQuantum()
{
    std::vector<float> samples(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        samples[2 * i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 440.0 * t));
        samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660.0 * t));
    }
    return samples;
}

// Runs quanta through `dsp`; `rearm` (untimed, uncounted) keeps a fade or probe going.
void runQuanta(benchmark::State& state, DSPProcessor& dsp, const std::function<void()>& rearm = {})
{
    const auto input = musicLikeQuantum();
    std::size_t allocations = 0;
    long n = 0;
    for (auto _ : state) {
        if (rearm && ++n % kRearmEvery == 0) {
            state.PauseTiming();
            rearm();
            state.ResumeTiming();
        }
        testing::AllocationScope scope;
        auto out = dsp.processStereoQuantum(input);
        benchmark::DoNotOptimize(out);
        allocations += scope.count();
    }
    state.counters["allocs"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("the quantum path allocated");
}

struct Fixture {
    Fixture() { DiagnosticLogger::shared().setSink(std::make_shared<SilentLogSink>()); }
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
    std::vector<float> quantum(2 * kFrames);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            const auto [left, right] = AcousticTestChimeSynthesizer::sample(frame++, TestSignalMode::stereoChord);
            quantum[2 * i] = left;
            quantum[2 * i + 1] = right;
        }
        benchmark::DoNotOptimize(quantum.data());
        frame %= 1000 * AcousticTestChimeSynthesizer::cycleFrames;
    }
}
BENCHMARK(BM_ChimeSynthesis352Frames);

} // namespace
} // namespace tandrel
