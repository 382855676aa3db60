#pragma once

#include "platform/workspace/RunningApplication.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel {

// The desktop's view of running applications, and its launch and termination notices.
//
// runningApplications() and iconForFile() may be called from any thread. Observers are added and
// removed on any thread; their handlers run on the main queue, never after removeObserver()
// returned on the main thread.
class Workspace {
public:
    enum class Notice { didLaunchApplication, didTerminateApplication };
    using ObserverToken = std::uint64_t;
    using Handler = std::function<void(const RunningApplication&)>;

    Workspace();
    virtual ~Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    virtual std::vector<RunningApplication> runningApplications() const = 0;
    // The icon shown for a file: for a desktop entry file, the entry's icon; otherwise none.
    virtual std::optional<ApplicationIcon> iconForFile(const std::string& path) const = 0;

    ObserverToken addObserver(Notice notice, Handler handler);
    void removeObserver(ObserverToken token);
    std::size_t observerCount() const;

protected:
    // Any thread: delivers the notice to the observers of that moment, on the main queue.
    void postNotice(Notice notice, RunningApplication application);
    // Called (outside the registry's lock) when the first observer arrives or the last leaves.
    virtual void observationChanged(bool active) { (void)active; }

private:
    struct Registry;
    std::shared_ptr<Registry> registry_;
};

} // namespace tandrel
