#pragma once

#include "app/InstanceMessages.h"
#include "app/LaunchOptions.h"

#include <memory>
#include <string>
#include <vector>

namespace tandrel {

class SettingsWindowController;
class StatusItemController;
class UserDefaults;

// The owner of what the user sees outside the windows' contents: the tray icon with its popover
// and the settings window. It takes the requests of later launches and the URLs given on the
// command line. Created once by the entry, before the event loop runs; lives for the process.
// Held through a std::shared_ptr: delayed work holds it weakly. Main thread only.
class TandrelAppDelegate : public std::enable_shared_from_this<TandrelAppDelegate> {
public:
    TandrelAppDelegate(LaunchOptions options, std::shared_ptr<UserDefaults> standardDefaults);
    ~TandrelAppDelegate();
    TandrelAppDelegate(const TandrelAppDelegate&) = delete;
    TandrelAppDelegate& operator=(const TandrelAppDelegate&) = delete;

    // URLs opened by the system or forwarded by a later launch, in arrival order.
    void application(const std::vector<std::string>& urls);
    void applicationDidFinishLaunching();
    // A later launch without URLs: the popover when the tray shows the icon, else the settings.
    bool applicationShouldHandleReopen();
    void handleInstanceRequest(const InstanceRequest& request);

    const std::vector<std::string>& pendingURLs() const { return pendingURLs_; }
    StatusItemController* statusItem() const { return statusItem_.get(); }
    SettingsWindowController* settingsWindowController() const { return settingsWindowController_.get(); }

private:
    LaunchOptions options_;
    std::shared_ptr<UserDefaults> standardDefaults_;
    std::unique_ptr<SettingsWindowController> settingsWindowController_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::vector<std::string> pendingURLs_;
};

} // namespace tandrel
