/*
 * Each mark compares a reading of the thread's switch count and CPU clock with the previous one,
 * either extends or restarts the current run, and raises an atomic maximum that other threads may
 * read. A thread-local pointer, set and cleared by Lend, hands the meter to code running on the
 * same thread.
 */
#include "platform/realtime/RealtimeRunMeter.h"

#include <sys/resource.h>
#include <time.h>

#include <utility>

namespace tandrel {

namespace {

thread_local const RealtimeRunMeter* lentMeter = nullptr;

RealtimeRunMeter::Reading readCurrentThread()
{
    RealtimeRunMeter::Reading reading;
    rusage usage {};
    reading.voluntarySwitches = ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
    timespec time {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    reading.cpuTime = std::chrono::seconds(time.tv_sec)
        + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(time.tv_nsec));
    return reading;
}

} // namespace

RealtimeRunMeter::RealtimeRunMeter()
    : RealtimeRunMeter(readCurrentThread)
{
}

RealtimeRunMeter::RealtimeRunMeter(Reader reader)
    : reader_(std::move(reader))
{
}

void RealtimeRunMeter::mark()
{
    const Reading now = reader_();
    // It slept since the last mark: the run began after that mark's CPU time.
    if (!marked_ || now.voluntarySwitches != last_.voluntarySwitches)
        runBegan_ = marked_ ? last_.cpuTime : now.cpuTime;
    // Marks at 100 and 400 µs with equal switch counts give 300; a changed count at 450 restarts
    // from 400, giving 50, and the maximum stays 300.
    const long long ran = (now.cpuTime - runBegan_).count();
    if (ran > longestUSec_.load(std::memory_order_relaxed))
        longestUSec_.store(ran, std::memory_order_relaxed);
    marked_ = true;
    last_ = now;
}

const RealtimeRunMeter* RealtimeRunMeter::ofCurrentThread()
{
    return lentMeter;
}

RealtimeRunMeter::Lend::Lend(const RealtimeRunMeter& meter)
{
    lentMeter = &meter;
}

RealtimeRunMeter::Lend::~Lend()
{
    lentMeter = nullptr;
}

} // namespace tandrel
