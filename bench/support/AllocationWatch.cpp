/*
 * Sums allocations per thread name over the stretches between resume and pause, the first starting
 * at construction, and fails the benchmark on a non-zero total.
 */
#include "bench/support/AllocationWatch.h"

#include "bench/support/BenchmarkFailure.h"

namespace tandrel::bench {

void AllocationWatch::collect()
{
    const testing::ThreadAllocationSnapshot now;
    for (const auto& [thread, count] : now.since(since_))
        if (thread != "FakeReceiver")
            counted_[thread] += count;
    since_ = now;
}

void AllocationWatch::pause()
{
    // Collecting again while paused would count the set-up work.
    if (!paused_)
        collect();
    paused_ = true;
}

void AllocationWatch::resume()
{
    // The new snapshot drops what was allocated while paused, collect()'s own included; if not
    // paused, it would lose the running stretch.
    if (paused_)
        since_ = testing::ThreadAllocationSnapshot();
    paused_ = false;
}

void AllocationWatch::report(benchmark::State& state)
{
    pause();
    std::size_t total = 0;
    std::string threads;
    for (const auto& [thread, count] : counted_) {
        total += count;
        threads += (threads.empty() ? "" : ", ") + thread + " " + std::to_string(count);
    }
    state.counters["allocs"] = benchmark::Counter(double(total), benchmark::Counter::kAvgIterations);
    // Tests the total, not the average: 1 allocation in 1000 iterations reports 0.001 and still
    // fails.
    if (total != 0)
        failBenchmark(state, "allocated on the audio path (" + threads + ")");
}

} // namespace tandrel::bench
