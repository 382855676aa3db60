/*
 * Keeps the list of notice observers and delivers posted notices to them on the main queue. The
 * list sits in a shared registry behind one mutex, and a queued delivery holds its own reference
 * to that registry, so it needs nothing from the Workspace object itself. Adding the first
 * observer and removing the last one also call the observationChanged hook, once the lock is
 * released.
 */
#include "platform/workspace/Workspace.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>

namespace tandrel {

struct Workspace::Registry {
    struct Observer {
        ObserverToken token;
        Notice notice;
        // Shared so that a delivery can keep the handler alive while it runs, even if the handler
        // removes its own observer.
        std::shared_ptr<const Handler> handler;
    };
    mutable std::mutex lock;
    std::vector<Observer> observers;
    ObserverToken nextToken = 1;
};

Workspace::Workspace()
    : registry_(std::make_shared<Registry>())
{
}

Workspace::ObserverToken Workspace::addObserver(Notice notice, Handler handler)
{
    ObserverToken token;
    bool first;
    {
        std::lock_guard guard(registry_->lock);
        token = registry_->nextToken++;
        first = registry_->observers.empty();
        registry_->observers.push_back({ token, notice, std::make_shared<const Handler>(std::move(handler)) });
    }
    if (first)
        observationChanged(true);
    return token;
}

void Workspace::removeObserver(ObserverToken token)
{
    bool last;
    {
        std::lock_guard guard(registry_->lock);
        auto& list = registry_->observers;
        const auto before = list.size();
        std::erase_if(list, [token](const auto& observer) { return observer.token == token; });
        // An unknown or already removed token erases nothing, so `last` stays false even when the
        // list is empty.
        last = before != list.size() && list.empty();
    }
    if (last)
        observationChanged(false);
}

std::size_t Workspace::observerCount() const
{
    std::lock_guard guard(registry_->lock);
    return registry_->observers.size();
}

void Workspace::postNotice(Notice notice, RunningApplication application)
{
    // Observers are matched when this task runs, so one added between the post and the delivery is
    // called too.
    mainQueue().async([registry = registry_, notice, application = std::move(application)] {
        // Copied under the lock and called without it: the mutex is not recursive, and a handler
        // may add or remove observers.
        std::vector<std::pair<ObserverToken, std::shared_ptr<const Handler>>> targets;
        {
            std::lock_guard guard(registry->lock);
            for (const auto& observer : registry->observers) {
                if (observer.notice == notice)
                    targets.emplace_back(observer.token, observer.handler);
            }
        }
        for (const auto& [token, handler] : targets) {
            // An earlier handler of this notice may have removed this observer.
            bool stillRegistered;
            {
                std::lock_guard guard(registry->lock);
                stillRegistered = std::any_of(registry->observers.begin(), registry->observers.end(),
                    [token](const auto& observer) { return observer.token == token; });
            }
            if (stillRegistered)
                (*handler)(application);
        }
    });
}

} // namespace tandrel
