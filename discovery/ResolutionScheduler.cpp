/*
 * Admits jobs by id, lines them up and hands them to the queue while a slot is free. An id enters
 * the busy set in submit or claim and leaves it in endLocked, which finished and release share.
 * The methods ending in Locked expect lock_ to be held already; the mutex is not recursive, so
 * they must not take it.
 */
#include "discovery/ResolutionScheduler.h"

#include <algorithm>

namespace tandrel {

std::shared_ptr<ResolutionScheduler> ResolutionScheduler::create(
    std::shared_ptr<DispatchQueue> queue, std::size_t maxRunning)
{
    return std::shared_ptr<ResolutionScheduler>(new ResolutionScheduler(std::move(queue), maxRunning));
}

ResolutionScheduler::ResolutionScheduler(std::shared_ptr<DispatchQueue> queue, std::size_t maxRunning)
    : queue_(std::move(queue))
    , maxRunning_(std::max<std::size_t>(maxRunning, 1))
{
}

bool ResolutionScheduler::submit(const std::string& id, Task job)
{
    std::lock_guard guard(lock_);
    // The insert is both test and reservation, so two callers cannot both win the same id.
    if (!busyIDs_.insert(id).second) {
        const bool waiting = std::any_of(
            waiting_.begin(), waiting_.end(), [&](const auto& entry) { return entry.first == id; });
        if (!waiting)
            namedAgain_.insert_or_assign(id, std::move(job));
        return false;
    }
    waiting_.emplace_back(id, std::move(job));
    startWaitingLocked();
    return true;
}

bool ResolutionScheduler::claim(const std::string& id)
{
    std::lock_guard guard(lock_);
    return busyIDs_.insert(id).second;
}

void ResolutionScheduler::release(const std::string& id)
{
    std::lock_guard guard(lock_);
    endLocked(id);
}

std::size_t ResolutionScheduler::busyCount() const
{
    std::lock_guard guard(lock_);
    return busyIDs_.size();
}

void ResolutionScheduler::startWaitingLocked()
{
    while (running_ < maxRunning_ && !waiting_.empty()) {
        auto [id, job] = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        queue_->async([self = shared_from_this(), id = std::move(id), job = std::move(job)] {
            job();
            self->finished(id);
        });
    }
}

void ResolutionScheduler::finished(const std::string& id)
{
    std::lock_guard guard(lock_);
    // The slot is given back before endLocked looks for work: with a limit of 1, the next job
    // could not start otherwise.
    --running_;
    endLocked(id);
}

void ResolutionScheduler::endLocked(const std::string& id)
{
    // A kept job joins the back of the line, behind other ids.
    if (auto again = namedAgain_.extract(id))
        waiting_.emplace_back(id, std::move(again.mapped()));
    else
        busyIDs_.erase(id);
    startWaitingLocked();
}

} // namespace tandrel
