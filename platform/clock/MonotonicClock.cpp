#include "platform/clock/MonotonicClock.h"

#include <cerrno>
#include <ctime>

namespace tandrel {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

} // namespace

MonotonicTime MonotonicClock::now() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return MonotonicTime(duration(static_cast<rep>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec));
}

void waitUntil(MonotonicTime deadline)
{
    const auto nanoseconds = deadline.time_since_epoch().count();
    if (nanoseconds <= 0)
        return; // before the clock's origin: long past
    timespec until{};
    until.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    until.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    // clock_nanosleep reports its error as the result, not in errno. With TIMER_ABSTIME a
    // restart after a signal sleeps only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace tandrel
