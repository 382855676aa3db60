#pragma once

#include <pthread.h>

namespace tandrel {

// A recursive mutex whose holder runs at the priority of the highest thread waiting for it. A
// real-time audio thread that shares a lock with ordinary threads needs it: an ordinary holder
// that a busy machine preempts would otherwise keep the audio thread waiting for as long as the
// machine's other work runs (a priority inversion).
//
// Lockable: works with std::lock_guard, std::unique_lock and std::condition_variable_any.
class PriorityInheritingMutex {
public:
    PriorityInheritingMutex();
    ~PriorityInheritingMutex();
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

} // namespace tandrel
