#pragma once

#include "platform/workspace/SystemEvents.h"

#include <atomic>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace tandrel {

class BusThread;

// Sleep and wake notices from systemd-logind over the system bus.
//
// While it lives it holds a delay inhibitor (Inhibit("sleep", "Tandrel", ..., "delay")), so that
// logind waits for the sleep handler before the machine sleeps. On PrepareForSleep(true) the
// sleep handler runs on the main queue with a permit whose release closes the inhibitor; on
// PrepareForSleep(false) a new inhibitor is taken and the wake handler runs. logind waits at most
// InhibitDelayMaxUSec, read from the bus (sleepDelay(); the default until it has been read).
//
// No bus or no logind (not running, or its start fails): one plain log line, not an error, and no
// handler ever runs.
//
// Threads: the bus thread "com.quillmarsh.Tandrel.Logind" talks to logind and posts to the main
// queue; create and destroy on the main thread (the destructor joins the bus thread and closes
// the inhibitor); sleepDelay() and permits: any thread.
class LogindSystemEvents final : public SystemEvents {
public:
    struct Options {
        std::string busAddress; // empty: the standard system bus
    };

    explicit LogindSystemEvents(Options options = {});
    ~LogindSystemEvents() override;

    std::chrono::microseconds sleepDelay() const override;

    struct Inhibitor;

private:
    void connected(sd_bus* bus);
    void takeInhibitor(sd_bus* bus);
    void readSleepDelay(sd_bus* bus);
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);
    // Bus thread only: logs a failed exchange with logind; a missing logind is told only once.
    void logFailure(const std::string& what, const sd_bus_error* error);

    std::shared_ptr<Inhibitor> inhibitor_;
    std::atomic<std::chrono::microseconds> sleepDelay_ { kDefaultSleepDelay };
    bool reportedMissingService_ = false; // bus thread only
    std::unique_ptr<BusThread> bus_;      // last: its thread stops before the fields above go
};

} // namespace tandrel
