// Cost of the capture path: the IO handler (resampler and ring) per 512-frame input buffer at
// 48 kHz, the drain per quantum, and the whole emission chain (capture -> DSP -> a transmitter
// that only takes the split quantum) per quantum. A quantum lasts 7.98 ms.
// Heap allocations are counted on every thread ("allocs" must read 0; one fails the benchmark and
// the program's exit status).

#include "bench/support/AllocationWatch.h"
#include "bench/support/SilentLogSink.h"
#include "capture/AudioCaptureEngine.h"
#include "capture/DSPProcessor.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/capture/CaptureTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>
#include <numbers>

namespace tandrel {
namespace {

// An emission queue run by the benchmark itself, on its own thread, when it chooses. Two lists
// reserved once and swapped: running the queue allocates nothing.
class ManualQueue final : public DispatchQueue {
public:
    ManualQueue()
    {
        tasks_.reserve(64);
        running_.reserve(64);
    }
    void async(Task task) override { tasks_.push_back(std::move(task)); }
    void asyncAt(DispatchTime, Task) override { } // the watchdog: not part of these measurements
    bool isCurrent() const override { return true; }
    const std::string& label() const override { return label_; }
    std::size_t runAll()
    {
        std::size_t ran = 0;
        while (!tasks_.empty()) {
            running_.swap(tasks_);
            for (auto& task : running_)
                task();
            ran += running_.size();
            running_.clear();
        }
        return ran;
    }

private:
    std::vector<Task> tasks_;
    std::vector<Task> running_;
    std::string label_ = "bench.emission";
};

// A capture engine on the simulator, started, with its IO block at hand and one interleaved
// stereo input buffer of 512 frames of music-like audio.
struct CaptureRig {
    CaptureRig()
    {
        DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
        sim->addDevice(simulated_device::builtInSpeaker());
        for (std::size_t i = 0; i < 512; ++i) {
            const double t = double(i) / 48000.0;
            input[2 * i] = float(0.6 * std::sin(2 * std::numbers::pi * 440.0 * t));
            input[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * 660.0 * t));
        }
        buffers[0] = AudioBuffer { 2, std::uint32_t(sizeof input), input.data() };
        engine->setOnStereoQuantumCaptured([this](std::span<const float> quantum) {
            ++quanta;
            if (onQuantum)
                onQuantum(quantum);
        });
        (void)engine->startCapture();
        block = hw->lastBlock();
        queue->runAll();
    }
    ~CaptureRig()
    {
        engine->stopCapture();
        DiagnosticLogger::shared().setSink(nullptr);
    }
    void deliver() { block(ConstAudioBufferList(buffers), AudioTimeStamp {}); }

    ManualMainLoop mainLoop;
    std::shared_ptr<SimulatedAudioHardware> sim = SimulatedAudioHardware::create();
    std::shared_ptr<testing::RecordingHardware> hw = std::make_shared<testing::RecordingHardware>(sim);
    std::shared_ptr<testing::ManualCaptureClock> clock = std::make_shared<testing::ManualCaptureClock>();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<AudioCaptureEngine> engine = AudioCaptureEngine::create({ hw, clock, queue, 0 });
    std::array<float, 1024> input {};
    std::array<AudioBuffer, 1> buffers {};
    IOProcBlock block;
    std::size_t quanta = 0;
    std::function<void(std::span<const float>)> onQuantum;
};

// The IO handler alone: 512 frames at 48 kHz resampled into the ring (about 470 frames out).
// The ring is never drained here; a full ring drops its oldest frames, which costs the same.
void BM_IOBufferResampleIntoRing(benchmark::State& state)
{
    CaptureRig rig;
    rig.deliver(); // the one drain request stays pending: no queue work inside the loop
    bench::AllocationWatch allocations;
    for (auto _ : state)
        rig.deliver();
    allocations.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IOBufferResampleIntoRing);

// The drain: copying complete quanta out of the ring and handing them on. Each iteration fills
// the ring with 200 quanta (untimed) and drains them in one go, so that pausing the timer costs
// nothing next to the work; "s_per_quantum" is the figure.
void BM_DrainPerQuantum(benchmark::State& state)
{
    constexpr int kBuffersPerFill = 150; // 150 x 470.4 frames = 200 quanta, inside the 250 of the ring
    CaptureRig rig;
    bench::AllocationWatch allocations;
    std::size_t drained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kBuffersPerFill; ++i)
            rig.deliver();
        const std::size_t before = rig.quanta;
        state.ResumeTiming();
        rig.queue->runAll();
        drained += rig.quanta - before;
    }
    allocations.report(state);
    state.SetItemsProcessed(std::int64_t(drained));
    state.counters["s_per_quantum"]
        = benchmark::Counter(double(drained), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainPerQuantum)->Unit(benchmark::kMicrosecond);

// Everything a quantum goes through: IO buffer -> resampler -> ring -> drain -> DSP -> the
// transmitter's input. Per quantum (each input buffer gives 1.34 quanta on average).
void BM_EmissionChainPerQuantum(benchmark::State& state)
{
    CaptureRig rig;
    DSPProcessor dsp;
    dsp.balance = 0.2f;
    SplitStereoQuantum sent;
    rig.onQuantum = [&](std::span<const float> quantum) {
        sent = dsp.processStereoQuantum(quantum);
        benchmark::DoNotOptimize(sent);
    };
    bench::AllocationWatch allocations;
    for (auto _ : state) {
        rig.deliver();
        rig.queue->runAll();
    }
    allocations.report(state);
    state.SetItemsProcessed(std::int64_t(rig.quanta));
    state.counters["s_per_quantum"]
        = benchmark::Counter(double(rig.quanta), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmissionChainPerQuantum)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tandrel
