#pragma once

#include <atomic>
#include <chrono>
#include <functional>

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
    // What mark() reads of the calling thread.
    struct Reading {
        long voluntarySwitches = 0;
        std::chrono::microseconds cpuTime {};
    };
    using Reader = std::function<Reading()>;

    // Reads the calling thread's own figures (getrusage, its CPU-time clock).
    RealtimeRunMeter();
    explicit RealtimeRunMeter(Reader reader);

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
    const Reader reader_;
    bool marked_ = false;
    Reading last_; // at the last mark
    std::chrono::microseconds runBegan_ {}; // CPU time when the current run began, at the latest
    std::atomic<long long> longestUSec_ { 0 };
};

} // namespace tandrel
