#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tandrel {

// At most `perSecond` units a second, as a bucket that holds one second's worth and refills
// evenly: a burst may take what the last second left, never more. One thread only (each UDP loop
// has its own).
class RateBudget {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateBudget(std::uint32_t perSecond)
        : perSecond_(perSecond)
        , available_(perSecond)
    {
    }

    // How many of `wanted` units may go now (0 ... wanted); those are spent.
    std::uint32_t grant(std::uint32_t wanted, Clock::time_point now)
    {
        if (last_ != Clock::time_point {}) {
            const double elapsed = std::chrono::duration<double>(now - last_).count();
            available_ = std::min<double>(perSecond_, available_ + std::max(elapsed, 0.0) * perSecond_);
        }
        last_ = now;
        const auto granted = static_cast<std::uint32_t>(std::min<double>(wanted, available_));
        available_ -= granted;
        return granted;
    }

private:
    const std::uint32_t perSecond_;
    double available_;
    Clock::time_point last_ {};
};

} // namespace tandrel
