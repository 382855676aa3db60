/*
 * Wires the settings window's services to the running coordinator and the desktop. Each service is
 * a closure that does its work when called, so a permission is asked for anew at each call.
 * Closures that need the coordinator hold it weakly and look it up per call; the returned struct
 * itself holds the shared pointer. The coordinator passed in must not be null, as it is used here
 * without a check.
 */
#include "ui/settings/SettingsServices.h"

#include "coordinator/StereoCoordinator.h"
#include "hotkeys/HotKeyControl.h"
#include "platform/login/AutostartLoginItemService.h"
#include "platform/workspace/SystemSettingsOpener.h"
#include "ui/input/ApplicationKeyMonitor.h"
#include "ui/settings/model/AudioLayerPermissionProbes.h"

#include <cstdlib>
#include <string>

namespace tandrel {

namespace {

// Either variable is enough. An empty WAYLAND_DISPLAY counts as unset.
bool isWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string(type) == "wayland") || (display && *display);
}

} // namespace

SettingsServices SettingsServices::forRunningProgram(std::shared_ptr<StereoCoordinator> coordinator,
                                                     std::shared_ptr<UserDefaults> defaults)
{
    SettingsServices services;
    services.keyMonitor = std::make_shared<ApplicationKeyMonitor>();
    services.triggerChannelTestSound = [weak = std::weak_ptr<StereoCoordinator>(coordinator)](StereoChannelSide side) {
        if (const auto coordinator = weak.lock())
            coordinator->triggerChannelTestSound(side);
    };
    services.defaults = std::move(defaults);

    const auto autostart = AutostartLoginItemService::defaultAutostartDirectory();
    // Shared by the two closures below, which keep the opener alive for as long as either of them,
    // or a copy, exists.
    auto opener = std::make_shared<SystemSettingsOpener>(autostart);
    services.openSystemSettingsPane = [opener](std::string_view address, std::function<void(const std::string&)> onFailed) {
        opener->openSystemSettingsPane(address, std::move(onFailed));
    };
    services.canOpenSystemSettingsPane = [opener](std::string_view address) { return opener->canOpen(address); };

    // This assignment replaces the whole set of probes, so it has to come before the single probes
    // set below. Without audio hardware the set stays as constructed.
    if (const auto hardware = coordinator->audioHardware()) {
        services.permissions = audioLayerPermissionProbes(hardware, [weak = std::weak_ptr<StereoCoordinator>(coordinator)] {
            const auto coordinator = weak.lock();
            return coordinator ? coordinator->assignedCoreAudioDeviceUIDs() : std::set<std::string> {};
        });
    }
    auto& probes = services.permissions;
    const std::weak_ptr<StereoCoordinator> weak = coordinator;
    probes.microphone = [weak] {
        const auto coordinator = weak.lock();
        // With the coordinator gone the answer is the same as before the user was ever asked.
        return coordinator ? coordinator->microphonePermission().authorizationStatus()
                           : MicrophoneAuthorizationStatus::notDetermined;
    };
    probes.requestMicrophoneAccess = [weak](std::function<void(bool)> completion) {
        if (const auto coordinator = weak.lock())
            coordinator->microphonePermission().requestAccess(std::move(completion));
    };
    // Without a hot-key layer there is nothing to ask, and these two probes are left as they are.
    if (coordinator->hotKeys()) {
        probes.accessibilityTrusted = [weak] {
            const auto coordinator = weak.lock();
            return coordinator && coordinator->hotKeys()->isAccessibilityGranted().get();
        };
        probes.promptAccessibility = [weak] {
            if (const auto coordinator = weak.lock())
                coordinator->hotKeys()->requestAccessibilityPermissionPrompt();
        };
    }
    // Read once here, unlike the probes around it: it is a plain value.
    probes.isWayland = isWaylandSession();
    probes.loginItemStatus = [autostart]() -> std::optional<LoginItemStatus> {
        if (autostart.empty())
            return std::nullopt; // no home folder: the entry's state cannot be read
        return AutostartLoginItemService(autostart, AutostartLoginItemService::runningExecutable()).status();
    };
    // Moved last, because the lines above still read the pointer.
    services.coordinator = std::move(coordinator);
    return services;
}

} // namespace tandrel
