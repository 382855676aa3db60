#pragma once

#include <functional>
#include <memory>
#include <optional>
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

// A value that the user interface observes. Main thread only.
//
// The contract (docs/component-model.md):
// - set() stores the value first and then notifies the subscribers, and only when the new value
//   differs from the stored one.
// - A normaliser, when given, sees each write before it is stored: it returns the value to keep
//   (clamped) or nothing to refuse the write. Subscribers only ever see accepted values, once.
// - A set() from inside a notification stores at once (get() returns it) but its notification
//   waits until the current round has reached every subscriber; rounds are delivered in the order
//   of the writes. So each subscriber sees each accepted value exactly once, the final value last.
// - A subscriber may subscribe or unsubscribe (itself or others) while being notified; one added
//   during a round is told from the next round on.
// - Components expose state that only they change as `const Published<T>&`: holders can read and
//   subscribe, not set.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;
    // Returns the value to store, or nothing to refuse the write.
    using Normaliser = std::function<std::optional<T>(T)>;

    Published() = default;
    explicit Published(T initial) { state_->value = std::make_shared<T>(std::move(initial)); }
    // The initial value is taken as it is.
    Published(T initial, Normaliser normalise) : Published(std::move(initial))
    {
        state_->normalise = std::move(normalise);
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // Valid until the next write.
    const T& get() const { return *state_->value; }
    operator const T&() const { return get(); }

    // Returns whether the value changed (and subscribers are told).
    bool set(T value)
    {
        if (state_->normalise) {
            auto accepted = state_->normalise(std::move(value));
            if (!accepted)
                return false;
            value = std::move(*accepted);
        }
        if (value == *state_->value)
            return false;
        state_->value = std::make_shared<T>(std::move(value));
        publish();
        return true;
    }
    // Changes the value in place and notifies; for large values whose change the caller knows
    // (appending to a list) without copying and comparing them. Bypasses the normaliser.
    template <class Mutator>
    void modify(Mutator&& mutator)
    {
        auto& value = state_->value;
        if (value.use_count() > 1) // a round still delivers this value: change a copy
            value = std::make_shared<T>(std::as_const(*value));
        mutator(*value);
        publish();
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
        state_->slots.push_back(slot);
        std::weak_ptr<State> weakState = state_;
        return Subscription([weakState, slot] {
            slot->active = false;
            if (auto state = weakState.lock())
                std::erase(state->slots, slot);
        });
    }

    std::size_t subscriberCount() const { return state_->slots.size(); }

private:
    struct Slot {
        Handler handler;
        bool active;
    };
    // Shared with the running notification, so a subscriber may destroy the publisher.
    struct State {
        std::shared_ptr<T> value = std::make_shared<T>();
        Normaliser normalise;
        std::vector<std::shared_ptr<Slot>> slots;
        std::vector<std::shared_ptr<const T>> pending; // rounds not yet delivered, oldest first
        bool delivering = false;
    };

    void publish()
    {
        auto state = state_;
        state->pending.push_back(state->value);
        if (state->delivering)
            return; // the running round's loop delivers it next
        state->delivering = true;
        struct EndOfDelivery {
            State& state;
            ~EndOfDelivery()
            {
                state.pending.clear();
                state.delivering = false;
            }
        } end{*state};
        for (std::size_t round = 0; round < state->pending.size(); ++round) {
            const auto value = state->pending[round]; // the vector may grow during the round
            const auto slots = state->slots;
            for (const auto& slot : slots) {
                if (slot->active)
                    slot->handler(*value);
            }
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tandrel
