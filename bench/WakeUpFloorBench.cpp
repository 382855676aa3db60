// What this machine charges for waking a thread, before the audio road does any work: the floor
// under the whole road's CPU figure. The road wakes two threads per batch of the server's audio
// (the backend's mainloop, then the emission queue), so the second case hands each wake-up on
// through a condition variable, as the mainloop hands IO calls to the emission queue. The last
// case measures what the caches lose while a thread sleeps: the same 256 KB read warm, and read
// again after each sleep.
//
// Every figure is the CPU time of the thread concerned (CLOCK_THREAD_CPUTIME_ID), in
// microseconds per wake-up, and the periods are real time, so each case takes a few seconds.

#include <benchmark/benchmark.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWakeUps = 100;
constexpr std::size_t kTouchedBytes = 256 * 1024;
constexpr std::size_t kCacheLine = 64;

double threadCPUMicroseconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) * 1e-3;
}

// Sleeps to absolute deadlines, so that the period does not drift with the work done.
class Metronome {
public:
    explicit Metronome(std::chrono::milliseconds period)
        : period_(period)
        , next_(std::chrono::steady_clock::now())
    {
    }
    void sleep()
    {
        next_ += period_;
        std::this_thread::sleep_until(next_);
    }

private:
    std::chrono::milliseconds period_;
    std::chrono::steady_clock::time_point next_;
};

void BM_TimedWakeUp(benchmark::State& state)
{
    const std::chrono::milliseconds period(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        Metronome metronome(period);
        const double start = threadCPUMicroseconds();
        for (int i = 0; i < kWakeUps; ++i)
            metronome.sleep();
        cpu = threadCPUMicroseconds() - start;
    }
    state.counters["cpu_us_per_wake"] = cpu / kWakeUps;
}

void BM_TimedWakeUpHandedOn(benchmark::State& state)
{
    const std::chrono::milliseconds period(state.range(0));
    double wakerCPU = 0;
    double wokenCPU = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable posted;
        int pending = 0;
        bool done = false;
        std::thread woken([&] {
            std::unique_lock lock(mutex);
            while (!done) {
                posted.wait(lock, [&] { return pending > 0 || done; });
                pending = 0;
            }
        });
        clockid_t wokenClock {};
        ::pthread_getcpuclockid(woken.native_handle(), &wokenClock);

        Metronome metronome(period);
        const double wakerStart = threadCPUMicroseconds();
        const double wokenStart = threadCPUMicroseconds(wokenClock);
        for (int i = 0; i < kWakeUps; ++i) {
            metronome.sleep();
            {
                std::lock_guard lock(mutex);
                ++pending;
            }
            posted.notify_one();
        }
        // Read before the last notification, which the woken thread's exit would add to.
        std::this_thread::sleep_for(period);
        wakerCPU = threadCPUMicroseconds() - wakerStart;
        wokenCPU = threadCPUMicroseconds(wokenClock) - wokenStart;
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        posted.notify_one();
        woken.join();
    }
    state.counters["waker_cpu_us_per_wake"] = wakerCPU / kWakeUps;
    state.counters["woken_cpu_us_per_wake"] = wokenCPU / kWakeUps;
}

std::uint64_t touch(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += kCacheLine)
        sum += bytes[i];
    return sum;
}

void BM_CachesLostWhileAsleep(benchmark::State& state)
{
    const std::chrono::milliseconds period(state.range(0));
    std::vector<std::uint8_t> bytes(kTouchedBytes, 1);
    double warm = 0;
    double afterSleep = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i)
            benchmark::DoNotOptimize(touch(bytes));
        double start = threadCPUMicroseconds();
        for (int i = 0; i < kWakeUps; ++i)
            benchmark::DoNotOptimize(touch(bytes));
        warm = (threadCPUMicroseconds() - start) / kWakeUps;

        Metronome metronome(period);
        double sleeping = 0;
        for (int i = 0; i < kWakeUps; ++i) {
            metronome.sleep();
            start = threadCPUMicroseconds();
            benchmark::DoNotOptimize(touch(bytes));
            sleeping += threadCPUMicroseconds() - start;
        }
        afterSleep = sleeping / kWakeUps;
    }
    state.counters["warm_us_per_256KB"] = warm;
    state.counters["after_sleep_us_per_256KB"] = afterSleep;
}

void atRoadPeriods(benchmark::internal::Benchmark* bench)
{
    // 20 ms: the capture's IO cycle; 30 ms: a media player's pace on the server, and the
    // mainloop's read batch window.
    bench->ArgName("period_ms")->Arg(20)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_TimedWakeUp)->Apply(atRoadPeriods);
BENCHMARK(BM_TimedWakeUpHandedOn)->Apply(atRoadPeriods);
BENCHMARK(BM_CachesLostWhileAsleep)->Arg(30)->ArgName("period_ms")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
