/*
 * Carries sleep and wake notices to the main queue, where the current handlers are looked up when
 * the block runs. Queued blocks hold the handlers weakly but the permit by value, so a notice that
 * outlives its source calls nothing and still gives its permit back.
 */
#include "platform/workspace/SystemEvents.h"

#include "platform/dispatch/MainQueue.h"

#include <mutex>

namespace tandrel {

struct SystemEvents::SleepPermit::Release {
    std::mutex lock;
    std::function<void()> action; // guarded by lock; emptied when it runs

    void run()
    {
        // Swapping under the lock lets one of two racing callers take the action while the other
        // finds it empty. It runs after unlocking, so it may call release() again without
        // deadlock.
        std::function<void()> taken;
        {
            std::lock_guard guard(lock);
            taken.swap(action);
        }
        if (taken)
            taken();
    }
    ~Release() { run(); }
};

SystemEvents::SleepPermit::SleepPermit(std::function<void()> release, std::chrono::steady_clock::time_point arrival)
    : release_(std::make_shared<Release>()), arrival_(arrival)
{
    release_->action = std::move(release);
}

void SystemEvents::SleepPermit::release()
{
    if (release_)
        release_->run();
}

struct SystemEvents::Handlers {
    SleepHandler sleep; // main thread only
    WakeHandler wake;   // main thread only
};

SystemEvents::SystemEvents() : handlers_(std::make_shared<Handlers>()) {}

void SystemEvents::setSleepHandler(SleepHandler handler) { handlers_->sleep = std::move(handler); }

void SystemEvents::setWakeHandler(WakeHandler handler) { handlers_->wake = std::move(handler); }

void SystemEvents::postSleep(SleepPermit permit)
{
    // The block is mutable so that it can drop its own permit copy at the end, instead of holding
    // the sleep back until the block is destroyed.
    mainQueue().async([weak = std::weak_ptr(handlers_), permit = std::move(permit)]() mutable {
        auto handlers = weak.lock();
        if (handlers && handlers->sleep)
            handlers->sleep(permit);
        permit = {}; // a handler that kept no copy has finished with it
    });
}

void SystemEvents::postWake()
{
    mainQueue().async([weak = std::weak_ptr(handlers_)] {
        auto handlers = weak.lock();
        if (handlers && handlers->wake)
            handlers->wake();
    });
}

} // namespace tandrel
