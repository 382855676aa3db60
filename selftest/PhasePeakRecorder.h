#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace tandrel {

// The peaks of captured quanta by phase of an isolation family, and the count of tap rebuilds.
// record() and countReconfiguration() on the capture engine's threads, the rest on the main
// thread; every field under `lock`.
class PhasePeakRecorder {
public:
    struct Peak {
        double t = 0; // seconds since 1970
        float peak = 0;
    };
    struct Snapshot {
        std::map<int, std::vector<Peak>> buckets;
        int reconfigCount = 0;

        const std::vector<Peak>& phase(int number) const
        {
            static const std::vector<Peak> none;
            auto found = buckets.find(number);
            return found == buckets.end() ? none : found->second;
        }
    };

    static constexpr float kSilence = 0.000001f;
    static bool isNonSilent(float peak) { return peak > kSilence; }

    void setPhase(int phase)
    {
        std::lock_guard guard(lock_);
        phase_ = phase;
    }
    void record(std::span<const float> quantum, double now)
    {
        float peak = 0;
        for (float sample : quantum)
            peak = std::max(peak, std::fabs(sample));
        std::lock_guard guard(lock_);
        state_.buckets[phase_].push_back({now, peak});
    }
    void countReconfiguration()
    {
        std::lock_guard guard(lock_);
        ++state_.reconfigCount;
    }
    Snapshot snapshot() const
    {
        std::lock_guard guard(lock_);
        return state_;
    }
    // Of the newest `window` quanta of a phase, how many are non-silent.
    int nonSilentInLast(int phase, std::size_t window) const
    {
        std::lock_guard guard(lock_);
        auto found = state_.buckets.find(phase);
        if (found == state_.buckets.end())
            return 0;
        const auto& peaks = found->second;
        auto from = peaks.size() > window ? peaks.end() - static_cast<std::ptrdiff_t>(window) : peaks.begin();
        return static_cast<int>(std::count_if(from, peaks.end(), [](const Peak& p) { return isNonSilent(p.peak); }));
    }

private:
    mutable std::mutex lock_;
    int phase_ = 0;
    Snapshot state_;
};

} // namespace tandrel
