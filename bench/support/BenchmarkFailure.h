#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace tandrel::bench {

// Reports the benchmark as failed with `reason` (Google Benchmark's error) and makes the program
// exit non-zero once every benchmark has run: a broken measurement must not pass as a number.
void failBenchmark(benchmark::State& state, const std::string& reason);
// Keeps the benchmark's figures in the report but makes the program exit non-zero, the reason
// on standard error: for a measurement that worked and missed its target.
void failAfterReport(const std::string& reason);

} // namespace tandrel::bench
