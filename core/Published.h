#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tandrel {

// Ends a subscription when destroyed (or when reset() is called). Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto cancel = std::exchange(cancel_, nullptr))
            cancel();
    }

private:
    std::function<void()> cancel_;
};

// A value that the user interface observes. Main thread only: set() stores the value first and
// then notifies the subscribers, and only when the new value differs from the old one.
// A subscriber may subscribe or unsubscribe (itself or others) while being notified.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;

    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Returns whether the value changed (and subscribers were told).
    bool set(T value)
    {
        if (value == value_)
            return false;
        value_ = std::move(value);
        notify();
        return true;
    }
    // Changes the value in place and notifies; for large values whose change the caller knows
    // (appending to a list) without copying and comparing them.
    template <class Mutator>
    void modify(Mutator&& mutator)
    {
        mutator(value_);
        notify();
    }
    Published& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    // Const: observing leaves the value alone, so holders of a read-only reference may subscribe.
    [[nodiscard]] Subscription subscribe(Handler handler) const
    {
        auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
        slots_->push_back(slot);
        std::weak_ptr<std::vector<std::shared_ptr<Slot>>> weakSlots = slots_;
        return Subscription([weakSlots, slot] {
            slot->active = false;
            if (auto slots = weakSlots.lock())
                std::erase(*slots, slot);
        });
    }

    std::size_t subscriberCount() const { return slots_->size(); }

private:
    void notify()
    {
        auto snapshot = *slots_; // handlers added during the notice start with the next change
        for (const auto& slot : snapshot) {
            if (slot->active)
                slot->handler(value_);
        }
    }

    struct Slot {
        Handler handler;
        bool active;
    };
    T value_{};
    std::shared_ptr<std::vector<std::shared_ptr<Slot>>> slots_ =
        std::make_shared<std::vector<std::shared_ptr<Slot>>>();
};

} // namespace tandrel
