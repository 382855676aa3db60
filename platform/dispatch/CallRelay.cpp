#include "platform/dispatch/CallRelay.h"

#include <mutex>
#include <type_traits>
#include <utility>

namespace tandrel {

// Counted by hand (the owner and each queued task hold one reference) because a task may hold
// nothing that needs a destructor. Every state is also linked into a global list until freed, so
// that one kept alive by a task a queue dropped is still reachable, not a leak.
struct CallRelay::State {
    std::atomic<int> references { 1 };
    std::weak_ptr<void> target;
    Invoke invoke = nullptr;
    State* previous = nullptr;
    State* next = nullptr;

    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void release();
    void run(std::uint64_t argument)
    {
        if (auto object = target.lock())
            invoke(object.get(), argument);
        release();
    }
};

namespace {

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

CallRelay::State* registryHead = nullptr; // registryLock

} // namespace

void CallRelay::State::release()
{
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    {
        std::lock_guard guard(registryLock());
        if (previous)
            previous->next = next;
        else
            registryHead = next;
        if (next)
            next->previous = previous;
    }
    delete this;
}

CallRelay::CallRelay(std::weak_ptr<void> target, Invoke invoke) : state_(new State)
{
    state_->target = std::move(target);
    state_->invoke = invoke;
    std::lock_guard guard(registryLock());
    state_->next = registryHead;
    if (registryHead)
        registryHead->previous = state_;
    registryHead = state_;
}

CallRelay::~CallRelay()
{
    if (state_)
        state_->release();
}

CallRelay::CallRelay(CallRelay&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

CallRelay& CallRelay::operator=(CallRelay&& other) noexcept
{
    if (this != &other) {
        if (state_)
            state_->release();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

namespace {

// What a post queues: trivially copyable and two words, so std::function stores it inline.
struct RelayedCall {
    CallRelay::State* state;
    std::uint64_t argument;
    void operator()() const;
};
static_assert(std::is_trivially_copyable_v<RelayedCall> && sizeof(RelayedCall) <= 2 * sizeof(void*));

void RelayedCall::operator()() const
{
    state->run(argument);
}

} // namespace

Task CallRelay::task(std::uint64_t argument) const
{
    state_->retain();
    return RelayedCall { state_, argument };
}

void CallRelay::post(DispatchQueue& queue, std::uint64_t argument) const
{
    queue.async(task(argument));
}

void CallRelay::postAt(DispatchQueue& queue, DispatchTime deadline, std::uint64_t argument) const
{
    queue.asyncAt(deadline, task(argument));
}

void CallRelay::postMovableAt(DispatchQueue& queue, DispatchTime deadline, std::uint64_t argument) const
{
    queue.asyncAtKeyed(deadline, task(argument), { state_, argument });
}

bool CallRelay::moveAt(DispatchQueue& queue, DispatchTime deadline, std::uint64_t argument) const
{
    return queue.moveDelayed({ state_, argument }, deadline);
}

} // namespace tandrel
