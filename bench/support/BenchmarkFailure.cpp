#include "bench/support/BenchmarkFailure.h"

#include <atomic>
#include <cstdio>

namespace tandrel::bench {

namespace {

std::atomic<bool> anyFailed { false };

} // namespace

void failBenchmark(benchmark::State& state, const std::string& reason)
{
    anyFailed.store(true);
    state.SkipWithError(reason.c_str());
}

void failAfterReport(const std::string& reason)
{
    anyFailed.store(true);
    std::fprintf(stderr, "FAILED: %s\n", reason.c_str());
}

} // namespace tandrel::bench

// Replaces benchmark_main: the same flags and output, and exit status 1 when a benchmark failed.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return tandrel::bench::anyFailed.load() ? 1 : 0;
}
