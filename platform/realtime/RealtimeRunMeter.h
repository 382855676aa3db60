#pragma once

#include <atomic>
#include <chrono>

namespace tandrel {

// The longest a loop's thread ran without sleeping, in CPU time: what RLIMIT_RTTIME counts for
// a real-time thread, which a wait that finds work ready (a poll that returns at once) does not
// end, nor time spent waiting for a CPU. The loop calls mark() as its thread starts and before
// and after each wait. Between two marks, the thread's voluntary context switches tell whether
// it slept; a run that slept between two marks is counted from the first of them: the figure
// errs long by at most the CPU time between two marks, never short.
//
// A loop may lend its meter to the work it runs (Lend): its tasks read it through
// ofCurrentThread().
//
// Threads: mark and Lend on the measured thread; longest() from any thread.
class RealtimeRunMeter {
public:
    void mark();
    std::chrono::microseconds longest() const { return std::chrono::microseconds(longestUSec_.load()); }

    // The meter lent to the calling thread, or null.
    static const RealtimeRunMeter* ofCurrentThread();
    class Lend {
    public:
        explicit Lend(const RealtimeRunMeter& meter);
        ~Lend();
        Lend(const Lend&) = delete;
        Lend& operator=(const Lend&) = delete;
    };

private:
    bool marked_ = false;
    long switches_ = 0; // the thread's voluntary context switches at the last mark
    long long cpuUSec_ = 0; // its CPU time at the last mark
    long long runBeganUSec_ = 0; // its CPU time when the current run began, at the latest
    std::atomic<long long> longestUSec_ { 0 };
};

} // namespace tandrel
