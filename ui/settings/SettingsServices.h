#pragma once

#include "core/StreamTopologyState.h"
#include "ui/settings/model/PermissionsStatus.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tandrel {

class KeyDownMonitor;
class StereoCoordinator;
class UserDefaults;

// What the settings window stands on besides the coordinator (through which it reaches every
// component): the key monitor of shortcut recording, the opener of the desktop's settings pages
// and the permission probes. Main thread only.
struct SettingsServices {
    std::shared_ptr<StereoCoordinator> coordinator;
    std::shared_ptr<KeyDownMonitor> keyMonitor;
    std::shared_ptr<UserDefaults> defaults;
    // Opens a system settings address; never waits for the tool it starts. Where it fails, the
    // last argument hears on the main thread what did not open (a folder's path or a tool's name).
    std::function<void(std::string_view address, std::function<void(const std::string& target)> onFailed)>
        openSystemSettingsPane;
    // Whether an address opens something on this desktop (its page exists and its tool is on
    // PATH); a button that cannot is not shown. Empty: every address can.
    std::function<bool(std::string_view address)> canOpenSystemSettingsPane;
    PermissionProbes permissions;
    // The test chime of a side (a second call for the side under test stops it): the
    // coordinator's channel test in the program. Empty: the Test button logs only.
    std::function<void(StereoChannelSide)> triggerChannelTestSound;

    // The running program's: the application key monitor, the desktop's settings opener, and
    // probes over the coordinator's audio layer, its hot-key layer and the autostart login item.
    static SettingsServices forRunningProgram(std::shared_ptr<StereoCoordinator> coordinator,
                                              std::shared_ptr<UserDefaults> defaults);
};

} // namespace tandrel
