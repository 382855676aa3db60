#pragma once

#include "tests/capture/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>

namespace tandrel::bench {

// Counts the heap allocations of every thread of the benchmark while it runs (the counting
// operator new of tests/capture/AllocationCounter.cpp, plain and aligned), except the threads of
// the tests' fake receivers, which stand in for the network. pause() and resume() leave out
// untimed set-up work between iterations.
//
// Threads: made, paused, resumed and reported on the benchmark's thread.
class AllocationWatch {
public:
    AllocationWatch() = default;

    void pause();
    void resume();
    // Sets the counter "allocs" (per iteration) and fails the benchmark, naming the threads,
    // when anything was allocated.
    void report(benchmark::State& state);

private:
    void collect();

    testing::ThreadAllocationSnapshot since_;
    bool paused_ = false;
    std::map<std::string, std::size_t> counted_;
};

} // namespace tandrel::bench
