#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tandrel {

// The machine's sleep and wake notices. (Termination by a signal is the application's own
// concern, not this seam's.)
//
// Handlers are set on the main thread and run on the main queue, in the order the notices came.
// A sleep handler gets a permit: the system holds its sleep back until the permit is released,
// or for sleepDelay() at most. The handler may release it when it returns (by letting the
// permit go) or keep a copy and release it later, when its asynchronous work is done.
class SystemEvents {
public:
    // Copies share one release: it happens on release() (any thread, once) or when the last
    // copy goes. A default permit releases nothing. A permit remembers when the notice arrived
    // (by default when it was made, on the thread that took the notice in): the system's wait
    // counts from there, not from when the handler runs.
    class SleepPermit {
    public:
        SleepPermit() = default;
        explicit SleepPermit(
            std::function<void()> release, std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());
        void release();
        std::chrono::steady_clock::time_point arrival() const { return arrival_; }

    private:
        struct Release;
        std::shared_ptr<Release> release_;
        std::chrono::steady_clock::time_point arrival_ = std::chrono::steady_clock::now();
    };
    using SleepHandler = std::function<void(SleepPermit)>;
    using WakeHandler = std::function<void()>;

    // What logind waits when it does not say otherwise (its InhibitDelayMaxUSec default).
    static constexpr std::chrono::microseconds kDefaultSleepDelay { 5'000'000 };

    SystemEvents();
    virtual ~SystemEvents() = default;
    SystemEvents(const SystemEvents&) = delete;
    SystemEvents& operator=(const SystemEvents&) = delete;

    // Main thread only; an empty handler removes the current one.
    void setSleepHandler(SleepHandler handler);
    void setWakeHandler(WakeHandler handler);

    // How long the system waits at most for the sleep permit. Any thread.
    virtual std::chrono::microseconds sleepDelay() const = 0;

protected:
    // Any thread: run the handler of that moment on the main queue; nothing once this object
    // is gone. A permit that reaches no handler is released.
    void postSleep(SleepPermit permit);
    void postWake();

private:
    struct Handlers;
    std::shared_ptr<Handlers> handlers_;
};

} // namespace tandrel
