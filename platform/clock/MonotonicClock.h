#pragma once

#include <chrono>
#include <cstdint>

namespace tandrel {

// CLOCK_MONOTONIC as a chrono clock: nanoseconds since an arbitrary origin, never set back,
// not advanced while the machine sleeps. Its count is the host time in nanoseconds, so a
// duration in nanoseconds converts to host ticks one to one.
// Any thread, wait-free.
struct MonotonicClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true; // NOLINT(readability-identifier-naming): chrono's name

    static time_point now() noexcept;
};

using MonotonicTime = MonotonicClock::time_point;

// Sleeps until the monotonic clock reaches `deadline`; returns at once when it has passed.
// An absolute deadline keeps a periodic loop free of accumulated drift, and a signal that
// interrupts the sleep does not shorten it. Any thread.
void waitUntil(MonotonicTime deadline);

} // namespace tandrel
