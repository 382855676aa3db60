#pragma once

#include "platform/workspace/Workspace.h"

#include <atomic>
#include <map>

namespace tandrel {

// A workspace that a test drives: the running applications are what the test says, and launch()
// and terminate() post the notices as the desktop would. Any thread.
class SimulatedWorkspace final : public Workspace {
public:
    void setRunningApplications(std::vector<RunningApplication> applications);
    // Adds the application (after the others) and posts its launch notice.
    void launch(RunningApplication application);
    // Removes the application with that pid and posts its termination notice; false when unknown.
    bool terminate(std::int32_t pid);
    void setIconForFile(std::string path, ApplicationIcon icon);

    std::vector<RunningApplication> runningApplications() const override;
    std::optional<ApplicationIcon> iconForFile(const std::string& path) const override;

    // How often runningApplications() was asked.
    std::size_t runningApplicationsQueryCount() const { return queries_.load(); }

private:
    mutable std::mutex lock_;
    std::vector<RunningApplication> applications_;
    std::map<std::string, ApplicationIcon> fileIcons_;
    mutable std::atomic<std::size_t> queries_ { 0 };
};

} // namespace tandrel
