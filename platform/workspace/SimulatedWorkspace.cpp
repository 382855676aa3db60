/*
 * Keeps the application list and file icons in memory under one lock, and edits the list before
 * posting the notice that reports the edit. Notices go out after the lock is dropped, so whatever
 * they set off can query this object without deadlock.
 */
#include "platform/workspace/SimulatedWorkspace.h"

#include <algorithm>

namespace tandrel {

void SimulatedWorkspace::setRunningApplications(std::vector<RunningApplication> applications)
{
    // Swaps the whole list without posting a notice, so observers are not told of the difference.
    std::lock_guard guard(lock_);
    applications_ = std::move(applications);
}

void SimulatedWorkspace::launch(RunningApplication application)
{
    {
        std::lock_guard guard(lock_);
        applications_.push_back(application);
    }
    postNotice(Notice::didLaunchApplication, std::move(application));
}

bool SimulatedWorkspace::terminate(std::int32_t pid)
{
    RunningApplication gone;
    {
        std::lock_guard guard(lock_);
        // Pids are not checked for duplicates when added; with two entries of pid 7 this takes the
        // first and leaves the second listed.
        auto it = std::find_if(applications_.begin(), applications_.end(),
            [pid](const auto& app) { return app.processIdentifier == pid; });
        if (it == applications_.end())
            return false;
        gone = std::move(*it);
        applications_.erase(it);
    }
    postNotice(Notice::didTerminateApplication, std::move(gone));
    return true;
}

void SimulatedWorkspace::setIconForFile(std::string path, ApplicationIcon icon)
{
    std::lock_guard guard(lock_);
    fileIcons_[std::move(path)] = std::move(icon);
}

std::vector<RunningApplication> SimulatedWorkspace::runningApplications() const
{
    ++queries_;
    std::lock_guard guard(lock_);
    return applications_;
}

std::optional<ApplicationIcon> SimulatedWorkspace::iconForFile(const std::string& path) const
{
    std::lock_guard guard(lock_);
    auto it = fileIcons_.find(path);
    if (it == fileIcons_.end())
        return std::nullopt;
    return it->second;
}

} // namespace tandrel
