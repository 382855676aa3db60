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
//   of the writes. So each subscriber sees each accepted value exactly once, the final value last,
//   and a subscriber's argument never changes during its call.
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
    explicit Published(T initial) { state_->value = std::move(initial); }
    // The initial value is taken as it is.
    Published(T initial, Normaliser normalise) : Published(std::move(initial))
    {
        state_->normalise = std::move(normalise);
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // The stored value. The reference stays valid and shows later writes, except one taken inside
    // a notification after a write made there, which is valid until the notification ends.
    const T& get() const { return state_->latest ? *state_->latest : state_->value; }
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
        if (value == get())
            return false;
        store([&](T& stored) { stored = std::move(value); });
        return true;
    }
    // Changes the value in place and notifies; for large values whose change the caller knows
    // (appending to a list) without copying and comparing them. Bypasses the normaliser.
    template <class Mutator>
    void modify(Mutator&& mutator)
    {
        store(mutator);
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
    // Shared with a running notification, so that a subscriber may destroy the publisher.
    struct State {
        T value{};
        Normaliser normalise;
        std::vector<std::shared_ptr<Slot>> slots;
        bool delivering = false;
        // Writes made during a notification: each round's value, oldest first, and the newest
        // (which get() returns). `value` is what the first round hands out; it takes the newest
        // value when the notification ends, so no subscriber's argument changes under it.
        std::vector<std::shared_ptr<const T>> pending;
        std::shared_ptr<T> latest;
    };

    template <class Change>
    void store(Change&& change)
    {
        auto state = state_;
        if (!state->delivering) {
            change(state->value);
            deliver(*state);
            return;
        }
        // From inside a notification: stored now, told after the running round.
        auto next = std::make_shared<T>(get());
        change(*next);
        state->latest = next;
        state->pending.push_back(std::move(next));
    }

    static void deliver(State& state)
    {
        state.delivering = true;
        struct EndOfDelivery {
            State& state;
            ~EndOfDelivery()
            {
                if (state.latest)
                    state.value = std::move(*state.latest);
                state.latest.reset();
                state.pending.clear();
                state.delivering = false;
            }
        } end{state};
        notifyAll(state, state.value);
        for (std::size_t round = 0; round < state.pending.size(); ++round) {
            const auto value = state.pending[round]; // the list may grow during the round
            notifyAll(state, *value);
        }
    }

    static void notifyAll(State& state, const T& value)
    {
        for (const auto& slot : std::vector(state.slots)) { // subscribers added now start next round
            if (slot->active)
                slot->handler(value);
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tandrel
