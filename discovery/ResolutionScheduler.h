#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tandrel {

// Keeps the blocking resolution work of discovery bounded: jobs run on a concurrent queue, at
// most `maxRunning` at once, and at most one per speaker id, waiting or running. A browse update
// that names an unresolved receiver again while its job waits adds nothing (the job has yet to ask
// the network); while its job runs or the id is claimed, the newest such job is kept and queued
// when that work ends, since the network may have changed after the work asked it and the
// browser reports only changes.
//
// Any thread, takes `lock_` (never held while a job runs). Jobs hold the scheduler, not the
// other way round, so a job that outlives its owner finishes normally.
class ResolutionScheduler : public std::enable_shared_from_this<ResolutionScheduler> {
public:
    static std::shared_ptr<ResolutionScheduler> create(std::shared_ptr<DispatchQueue> queue, std::size_t maxRunning);

    // Queues the job for `id`; false when the id is already waiting, running or claimed (for the
    // last two, the job is kept to run after that work, replacing one kept before).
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
    // The id's work has ended: its kept job is queued (the id stays busy), else the id is free.
    void endLocked(const std::string& id);

    const std::shared_ptr<DispatchQueue> queue_;
    const std::size_t maxRunning_;
    mutable std::mutex lock_;
    std::set<std::string> busyIDs_; // waiting, running or claimed
    std::deque<std::pair<std::string, Task>> waiting_;
    std::map<std::string, Task> namedAgain_; // jobs for ids running or claimed, to run after that work
    std::size_t running_ = 0;
};

} // namespace tandrel
