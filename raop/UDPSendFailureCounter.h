#pragma once

#include <atomic>
#include <cerrno>

namespace tandrel {

// The run of consecutive audio sends that failed for a reason that means the speaker is gone.
// A full send buffer or any other error neither counts nor breaks the run. Sending thread only; the count is atomic so
// that a reconnection on another thread may reset it.
class UDPSendFailureCounter {
public:
    static constexpr int kReportThreshold = 8;

    static bool countsAsNetworkFailure(int error)
    {
        return error == EPIPE || error == ENETUNREACH || error == ECONNREFUSED || error == EHOSTUNREACH;
    }

    void reset() { count_.store(0, std::memory_order_relaxed); }
    void recordSuccess() { count_.store(0, std::memory_order_relaxed); }
    // True for the failure that reaches the threshold and every counted one after it.
    bool recordFailure(int error)
    {
        if (!countsAsNetworkFailure(error))
            return false;
        return count_.fetch_add(1, std::memory_order_relaxed) + 1 >= kReportThreshold;
    }
    int count() const { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<int> count_ { 0 };
};

} // namespace tandrel
