#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tandrel {

template <class Signature>
class CallbackSlot;

// Where a component keeps one handler that it calls, perhaps on another thread than the one that
// installs it. Any thread, takes the slot's own lock: set() swaps the handler under it, a call
// copies the handler under it and runs it outside, so a handler may install another (or remove
// itself) while it runs. A replacement made during a call lets that call finish with the old
// handler; the next call gets the new one. The old handler is released outside the lock.
//
// The owner's header says which thread calls each of its slots.
template <class... Args>
class CallbackSlot<void(Args...)> {
public:
    using Handler = std::function<void(Args...)>;

    CallbackSlot() = default;
    explicit CallbackSlot(Handler handler) : handler_(share(std::move(handler))) {}
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    // An empty handler removes the current one.
    void set(Handler handler)
    {
        auto replacement = share(std::move(handler));
        std::lock_guard guard(lock_);
        handler_.swap(replacement);
    }

    std::shared_ptr<const Handler> get() const
    {
        std::lock_guard guard(lock_);
        return handler_;
    }

    explicit operator bool() const { return get() != nullptr; }

    // Runs the current handler, if any; returns whether one ran. Allocates nothing.
    bool operator()(Args... args) const
    {
        const auto handler = get();
        if (!handler)
            return false;
        (*handler)(std::forward<Args>(args)...);
        return true;
    }

private:
    static std::shared_ptr<const Handler> share(Handler handler)
    {
        return handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    }

    mutable std::mutex lock_;
    std::shared_ptr<const Handler> handler_;
};

} // namespace tandrel
