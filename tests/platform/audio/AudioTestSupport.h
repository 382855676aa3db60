#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tandrel::testing {

// A value that other threads update and a test waits on, with a deadline.
template <class T>
class Watched {
public:
    explicit Watched(T initial = T{}) : value_(initial) {}

    void update(const std::function<void(T&)>& change)
    {
        // Notified under the lock: the waiter may destroy this as soon as it sees the change.
        std::lock_guard guard(mutex_);
        change(value_);
        cv_.notify_all();
    }
    T get() const
    {
        std::lock_guard guard(mutex_);
        return value_;
    }
    // True when `predicate` held before the deadline.
    bool waitFor(const std::function<bool(const T&)>& predicate,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::unique_lock guard(mutex_);
        return cv_.wait_for(guard, limit, [&] { return predicate(value_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    T value_;
};

} // namespace tandrel::testing
