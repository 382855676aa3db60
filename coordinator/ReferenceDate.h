#pragma once

#include <chrono>

namespace tandrel {

// Stored dates are seconds since 2001-01-01 00:00:00 UTC, the form earlier versions wrote.
inline constexpr std::chrono::seconds kReferenceDateSince1970 {978307200};

inline double secondsSinceReferenceDate(std::chrono::system_clock::time_point date)
{
    return std::chrono::duration<double>(date.time_since_epoch() - kReferenceDateSince1970).count();
}

inline std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds)
{
    return std::chrono::system_clock::time_point(kReferenceDateSince1970
        + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

} // namespace tandrel
