#include "platform/realtime/RealtimeRunMeter.h"

#include <sys/resource.h>
#include <time.h>

namespace tandrel {

namespace {

thread_local const RealtimeRunMeter* lentMeter = nullptr;

long voluntarySwitches()
{
    rusage usage {};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
}

long long threadCPUTimeUSec()
{
    timespec time {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return (long long)time.tv_sec * 1'000'000 + time.tv_nsec / 1000;
}

} // namespace

void RealtimeRunMeter::mark()
{
    const long switches = voluntarySwitches();
    const long long cpu = threadCPUTimeUSec();
    // It slept since the last mark: the run began after that mark's CPU time.
    if (!marked_ || switches != switches_)
        runBeganUSec_ = marked_ ? cpuUSec_ : cpu;
    const long long ran = cpu - runBeganUSec_;
    if (ran > longestUSec_.load(std::memory_order_relaxed))
        longestUSec_.store(ran, std::memory_order_relaxed);
    marked_ = true;
    switches_ = switches;
    cpuUSec_ = cpu;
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
