#pragma once

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tandrel {

// Long-running main-thread work written as straight-line code: a coroutine returning
// MainFlow<T> that waits with co_await on the main queue's clock (virtual under a
// ManualMainLoop), on a worker of globalQueue(), or on an answer from elsewhere, and always
// continues on the main thread. One FlowToken per flow cancels it: a cancelled wait ends on the
// next main-queue turn and counts as completed; the flow's own next check decides what to do.
//
// Lifetimes: a started flow owns itself and ends when its body returns. It names an owner (the
// object whose members it uses); when the owner is gone by the time a wait ends, the flow is
// destroyed with its locals instead of resumed. A wait whose wake-up is dropped unrun (a queue
// discarded at the end of a test) destroys the flow too, so nothing is leaked.
//
// Threads: main thread only, except the work given to runOnWorker, which runs on globalQueue().
//
// GCC 12 may destroy a temporary of a co_await expression twice (a by-value argument of a nested
// flow, a lambda): make nested flows and runOnWorker/awaitAnswer waits named locals first, then
// co_await them. sleep() holds nothing that a second destruction could harm.

namespace detail {

// One suspended flow, woken at most once. Main thread only.
class FlowSuspension {
public:
    FlowSuspension(std::coroutine_handle<> leaf, std::coroutine_handle<> root, std::weak_ptr<void> owner)
        : leaf_(leaf), root_(root), owner_(std::move(owner))
    {
    }
    // Never woken: the wake-up was dropped, so the flow can never go on.
    ~FlowSuspension()
    {
        if (root_)
            root_.destroy();
    }
    FlowSuspension(const FlowSuspension&) = delete;
    FlowSuspension& operator=(const FlowSuspension&) = delete;

    bool isWoken() const { return !root_; }
    // The first call resumes the flow (or destroys it when its owner is gone); later ones do nothing.
    void wake()
    {
        const auto leaf = std::exchange(leaf_, {});
        const auto root = std::exchange(root_, {});
        if (!root)
            return;
        if (owner_.expired())
            root.destroy();
        else
            leaf.resume();
    }

private:
    std::coroutine_handle<> leaf_;
    std::coroutine_handle<> root_; // the outermost flow, which owns any nested ones
    std::weak_ptr<void> owner_;
};

struct FlowPromiseBase {
    std::weak_ptr<void> owner;
    std::coroutine_handle<> root;
    std::coroutine_handle<> continuation; // the flow awaiting this nested one

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept
        {
            if (const auto next = self.promise().continuation)
                return next;
            self.destroy(); // a started flow owns itself
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { std::terminate(); }
};

template <class T>
struct FlowPromise : FlowPromiseBase {
    std::optional<T> value;
    void return_value(T result) { value = std::move(result); }
};

template <>
struct FlowPromise<void> : FlowPromiseBase {
    void return_void() {}
};

template <class Promise>
std::shared_ptr<FlowSuspension> suspend(std::coroutine_handle<Promise> leaf)
{
    auto& promise = leaf.promise();
    return std::make_shared<FlowSuspension>(leaf, promise.root, promise.owner);
}

} // namespace detail

// Cancels one flow. Main thread only.
class FlowToken {
public:
    bool isCancelled() const { return cancelled_; }
    // Marks the flow; a wait it is in ends on the next main-queue turn.
    void cancel()
    {
        if (cancelled_)
            return;
        cancelled_ = true;
        if (auto suspension = suspended_.lock())
            mainQueue().async([suspension] { suspension->wake(); });
    }

    // The waits below, as they suspend.
    void noteSuspended(const std::shared_ptr<detail::FlowSuspension>& suspension) { suspended_ = suspension; }

private:
    bool cancelled_ = false;
    std::weak_ptr<detail::FlowSuspension> suspended_; // weak: the wake-ups own it
};

template <class T = void>
class [[nodiscard]] MainFlow {
public:
    struct promise_type : detail::FlowPromise<T> {
        MainFlow get_return_object() { return MainFlow(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };

    MainFlow(MainFlow&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    MainFlow& operator=(MainFlow&&) = delete;
    ~MainFlow()
    {
        if (handle_)
            handle_.destroy();
    }

    // Runs the flow from the next main-queue turn; from then on it owns itself.
    void start(std::weak_ptr<void> owner) &&
        requires std::is_void_v<T>
    {
        const auto handle = std::exchange(handle_, {});
        handle.promise().owner = std::move(owner);
        handle.promise().root = handle;
        auto suspension = detail::suspend(handle);
        mainQueue().async([suspension] { suspension->wake(); });
    }

    // A nested flow runs at once inside the awaiting one, shares its owner, and hands back its
    // result when it returns.
    auto operator co_await() && noexcept { return NestedAwaiter {handle_}; }

private:
    struct NestedAwaiter {
        std::coroutine_handle<promise_type> nested;
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> outer) noexcept
        {
            nested.promise().owner = outer.promise().owner;
            nested.promise().root = outer.promise().root;
            nested.promise().continuation = outer;
            return nested;
        }
        T await_resume()
        {
            if constexpr (!std::is_void_v<T>)
                return std::move(*nested.promise().value);
        }
    };

    explicit MainFlow(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

struct SleepAwaiter {
    FlowToken& token;
    std::chrono::nanoseconds duration;
    bool await_ready() const { return token.isCancelled(); }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> flow)
    {
        auto suspension = suspend(flow);
        token.noteSuspended(suspension);
        mainQueue().asyncAfter(duration, [suspension] { suspension->wake(); });
    }
    void await_resume() const {}
};

template <class T>
struct AnswerAwaiter {
    FlowToken& token;
    std::function<void(std::function<void(T)>)> ask;
    std::shared_ptr<std::optional<T>> box = std::make_shared<std::optional<T>>();
    bool await_ready() const { return token.isCancelled(); }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> flow)
    {
        auto suspension = suspend(flow);
        token.noteSuspended(suspension);
        // Called once; moving the suspension out leaves the caller's thread holding nothing of the
        // flow, so a flow can only end on the main thread.
        ask([suspension, box = box](T value) mutable {
            mainQueue().async(
                [suspension = std::move(suspension), box = std::move(box), value = std::move(value)]() mutable {
                    if (suspension->isWoken())
                        return; // cancelled first: the answer is dropped
                    *box = std::move(value);
                    suspension->wake();
                });
        });
    }
    std::optional<T> await_resume() { return std::move(*box); }
};

} // namespace detail

// Waits `duration` on the main queue's clock. A cancel ends the wait early; a flow already
// cancelled does not wait.
inline detail::SleepAwaiter sleep(FlowToken& token, std::chrono::nanoseconds duration)
{
    return {token, duration};
}

// Waits for one answer, given to `answer` on any thread; the flow goes on on the main thread.
// `ask` receives the answer function. Nothing when cancelled first.
template <class T>
detail::AnswerAwaiter<T> awaitAnswer(FlowToken& token, std::function<void(std::function<void(T)>)> ask)
{
    return {token, std::move(ask)};
}

// Runs `work` on globalQueue() and hands its result back on the main thread. A cancel resumes
// the flow without waiting for the work, whose result is then dropped (nothing).
template <class Work>
auto runOnWorker(FlowToken& token, Work work)
{
    using Value = std::invoke_result_t<Work&>;
    return awaitAnswer<Value>(token, [work = std::move(work)](std::function<void(Value)> answer) mutable {
        globalQueue().async([work = std::move(work), answer = std::move(answer)]() mutable { answer(work()); });
    });
}

} // namespace tandrel
