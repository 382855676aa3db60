#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tandrel::testing {

// Polls `done` until it holds or the real-time limit passes; for state with nothing to wait on
// (an object released on whichever thread let go of it last, a fake service's counters, a name
// on a bus).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tandrel::testing
