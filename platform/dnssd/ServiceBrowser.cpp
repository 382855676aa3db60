/*
 * Passes a browse backend's reports to the user's handlers on a dispatch queue. The backend
 * reports to a shared Delivery, which posts a task for each report it accepts; the task looks up
 * the handler only when it runs. The flags in Delivery decide what still goes through, and
 * controlLock_ is taken before the delivery's lock.
 */
#include "platform/dnssd/ServiceBrowser.h"

namespace tandrel {

// The sink handed to the backend; outlives the browser while queued deliveries hold it.
struct ServiceBrowser::Delivery final : BrowseSink, std::enable_shared_from_this<Delivery> {
    std::mutex lock;
    // Guarded by lock; copied under it with the cancellation check and called outside it.
    std::shared_ptr<const StateHandler> stateHandler;
    std::shared_ptr<const ResultsHandler> resultsHandler;
    std::shared_ptr<DispatchQueue> queue;
    bool started = false;
    bool cancelled = false;

    void reportState(BrowserState state) override
    {
        std::lock_guard guard(lock);
        if (cancelled || !queue)
            return;
        postStateLocked(std::move(state));
    }

    void postStateLocked(BrowserState state)
    {
        // Queued with the lock held, so tasks enter the queue in the order the reports took the
        // lock. The captured self keeps the Delivery alive if the browser is destroyed first.
        queue->async([self = shared_from_this(), state = std::move(state)] {
            std::shared_ptr<const StateHandler> handler;
            {
                std::lock_guard guard(self->lock);
                // A state queued before cancel() that runs after it is stale, except the
                // `cancelled` that cancel() itself queued.
                if (self->cancelled && state.kind != BrowserStateKind::cancelled)
                    return;
                // The shared copy keeps this handler alive if it is replaced during the call.
                handler = self->stateHandler;
            }
            if (handler)
                (*handler)(state);
        });
    }

    void reportResults(std::vector<BrowseResult> results) override
    {
        std::lock_guard guard(lock);
        if (cancelled || !queue)
            return;
        queue->async([self = shared_from_this(), results = std::move(results)] {
            std::shared_ptr<const ResultsHandler> handler;
            {
                std::lock_guard guard(self->lock);
                if (self->cancelled)
                    return;
                handler = self->resultsHandler;
            }
            if (handler)
                (*handler)(results);
        });
    }
};

ServiceBrowser::ServiceBrowser(std::unique_ptr<BrowseSource> source)
    : delivery_(std::make_shared<Delivery>())
    , source_(std::move(source))
{
}

ServiceBrowser::~ServiceBrowser()
{
    cancel();
}

void ServiceBrowser::setStateUpdateHandler(StateHandler handler)
{
    // Declared before the guard, so the old handler swapped into it is destroyed only after the
    // lock is released.
    auto shared = handler ? std::make_shared<const StateHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(delivery_->lock);
    delivery_->stateHandler.swap(shared);
}

void ServiceBrowser::setBrowseResultsChangedHandler(ResultsHandler handler)
{
    auto shared = handler ? std::make_shared<const ResultsHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(delivery_->lock);
    delivery_->resultsHandler.swap(shared);
}

void ServiceBrowser::start(std::shared_ptr<DispatchQueue> queue)
{
    std::lock_guard control(controlLock_);
    {
        std::lock_guard guard(delivery_->lock);
        if (delivery_->started || delivery_->cancelled || !queue)
            return;
        delivery_->started = true;
        delivery_->queue = std::move(queue);
    }
    // Called without the delivery's lock, which a backend reporting from inside start() has to
    // take.
    source_->start(delivery_);
}

void ServiceBrowser::cancel()
{
    std::lock_guard control(controlLock_);
    bool wasStarted = false;
    {
        std::lock_guard guard(delivery_->lock);
        if (delivery_->cancelled)
            return;
        // Set before stop(), so reports made while the backend winds down are dropped.
        delivery_->cancelled = true;
        wasStarted = delivery_->started;
    }
    if (!wasStarted)
        return;
    // The delivery's lock must be free here: stop() waits for a report in progress, which may
    // itself be waiting for that lock.
    source_->stop();
    std::lock_guard guard(delivery_->lock);
    // Posted directly, since reportState() drops everything once cancelled is set.
    delivery_->postStateLocked(BrowserState { BrowserStateKind::cancelled });
}

} // namespace tandrel
