#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tandrel {

// Posts calls of one member function of a weakly held object to a queue without allocating, so
// that an audio thread may post: the posted task carries only a pointer to the relay's state and
// one number, which std::function keeps inline, and that state lives on while tasks naming it are
// queued. A call whose object is gone does nothing. (A task that captured a weak_ptr would be
// allocated on every post.)
//
// Threads: make() and destruction on any thread, off the audio path (make allocates); the posts
// and moveAt() from any thread. Each posted task must run at most once (queues move tasks, never
// copy them). A task a queue drops unrun keeps the small state alive, still reachable.
class CallRelay {
public:
    CallRelay() = default;
    template <class T, void (T::*Method)(std::uint64_t)>
    static CallRelay make(std::weak_ptr<T> target)
    {
        return CallRelay(std::weak_ptr<void>(target), [](void* object, std::uint64_t argument) {
            (static_cast<T*>(object)->*Method)(argument);
        });
    }
    ~CallRelay();
    CallRelay(CallRelay&& other) noexcept;
    CallRelay& operator=(CallRelay&& other) noexcept;
    CallRelay(const CallRelay&) = delete;
    CallRelay& operator=(const CallRelay&) = delete;

    explicit operator bool() const { return state_ != nullptr; }
    void post(DispatchQueue& queue, std::uint64_t argument = 0) const;
    void postAt(DispatchQueue& queue, DispatchTime deadline, std::uint64_t argument = 0) const;
    // A delayed call that moveAt() may move later: one waiting per argument.
    void postMovableAt(DispatchQueue& queue, DispatchTime deadline, std::uint64_t argument) const;
    // Moves the waiting call with `argument` that postMovableAt() posted; false when it is not
    // waiting (it has run or fallen due) or the queue cannot move it.
    bool moveAt(DispatchQueue& queue, DispatchTime deadline, std::uint64_t argument) const;

    struct State;

private:
    using Invoke = void (*)(void* object, std::uint64_t argument);
    CallRelay(std::weak_ptr<void> target, Invoke invoke);
    Task task(std::uint64_t argument) const;

    State* state_ = nullptr; // one reference, released on destruction
};

} // namespace tandrel
