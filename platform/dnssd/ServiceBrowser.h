#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dnssd/DNSServiceTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel {

// Where a browse backend reports. Any thread.
class BrowseSink {
public:
    virtual ~BrowseSink() = default;
    virtual void reportState(BrowserState state) = 0;
    // The complete current result set, after every change.
    virtual void reportResults(std::vector<BrowseResult> results) = 0;
};

// The backend side of a browser: the daemon connection (Avahi) or a scripted network (tests).
class BrowseSource {
public:
    virtual ~BrowseSource() = default;
    // Starts browsing and reports to `sink` from any thread until stop() has returned.
    virtual void start(std::shared_ptr<BrowseSink> sink) = 0;
    // Ends browsing; after it returns the sink hears nothing more. Never called from a report.
    virtual void stop() = 0;
};

// A Bonjour browser for one service type in one domain, delivering state changes and the
// complete current result set to handlers on one serial queue.
//
// Threads: any thread may set the handlers, start and cancel (start and cancel take
// `controlLock_`, the handler slots the delivery's lock); the handlers run on the queue given to start(), one at a
// time, in the order the backend reported. Nothing is delivered after cancel() but the `cancelled` state itself, which
// cancel() queues before it returns, so a browser started after it reports behind it.
// Destruction cancels.
class ServiceBrowser {
public:
    using StateHandler = std::function<void(const BrowserState&)>;
    using ResultsHandler = std::function<void(const std::vector<BrowseResult>&)>;

    explicit ServiceBrowser(std::unique_ptr<BrowseSource> source);
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    void setStateUpdateHandler(StateHandler handler);
    void setBrowseResultsChangedHandler(ResultsHandler handler);
    // Once; a second start, or a start after cancel, does nothing.
    void start(std::shared_ptr<DispatchQueue> queue);
    // Idempotent. Stops the backend (waiting for a report in progress to end) first.
    void cancel();

    struct Delivery;

private:
    std::mutex controlLock_; // serialises start() and cancel() around the backend calls
    std::shared_ptr<Delivery> delivery_;
    std::unique_ptr<BrowseSource> source_;
};

} // namespace tandrel
