#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tandrel {

// Keeps the blocking resolution work of discovery bounded: jobs run on a concurrent queue, at
// most `maxRunning` at once, and at most one per speaker id, waiting or running. A browse update
// that names an unresolved receiver again while its resolution is still under way adds nothing.
//
// Any thread, takes `lock_` (never held while a job runs). Jobs hold the scheduler, not the
// other way round, so a job that outlives its owner finishes normally.
class ResolutionScheduler : public std::enable_shared_from_this<ResolutionScheduler> {
public:
    static std::shared_ptr<ResolutionScheduler> create(std::shared_ptr<DispatchQueue> queue, std::size_t maxRunning);

    // Queues the job for `id`; false (and nothing queued) when the id is already waiting,
    // running or claimed.
    bool submit(const std::string& id, Task job);
    // Takes the id for work done on the caller's own thread (it does not count against
    // `maxRunning`); false when the id is busy. Each successful claim is followed by release().
    bool claim(const std::string& id);
    void release(const std::string& id);

    std::size_t busyCount() const;

private:
    ResolutionScheduler(std::shared_ptr<DispatchQueue> queue, std::size_t maxRunning);
    void startWaitingLocked();
    void finished(const std::string& id);

    const std::shared_ptr<DispatchQueue> queue_;
    const std::size_t maxRunning_;
    mutable std::mutex lock_;
    std::set<std::string> busyIDs_; // waiting, running or claimed
    std::deque<std::pair<std::string, Task>> waiting_;
    std::size_t running_ = 0;
};

} // namespace tandrel
