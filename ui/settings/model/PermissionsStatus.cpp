#include "ui/settings/model/PermissionsStatus.h"

namespace tandrel {

PermissionState readPermissionState(const PermissionProbes& probes, const PermissionInputs& inputs)
{
    PermissionState state;
    // A running capture proves the permission; the probe would build a second tap beside it.
    state.hasAudioCapturePermission = inputs.isCapturing || (probes.audioCapture && probes.audioCapture());
    state.micAuthStatus = probes.microphone ? probes.microphone() : MicrophoneAuthorizationStatus::notDetermined;
    // Without a microphone to record from, access cannot be had, whatever the consent.
    if ((state.micAuthStatus == MicrophoneAuthorizationStatus::authorized
            || state.micAuthStatus == MicrophoneAuthorizationStatus::notDetermined)
        && probes.microphoneAvailable && !probes.microphoneAvailable())
        state.micAuthStatus = MicrophoneAuthorizationStatus::restricted;
    state.hasAccessibilityPermission = probes.accessibilityTrusted && probes.accessibilityTrusted();
    state.notificationAuthGranted = inputs.enableNotifications;
    state.notificationAuthStatusText = inputs.enableNotifications ? "Active" : "Disabled";
    return state;
}

bool loginItemEnabled(const std::optional<LoginItemStatus>& status, bool launchAtLogin)
{
    if (!status)
        return launchAtLogin;
    return *status == LoginItemStatus::enabled;
}

std::string_view microphoneStatusLabel(MicrophoneAuthorizationStatus status)
{
    switch (status) {
    case MicrophoneAuthorizationStatus::notDetermined:
        return "On Demand";
    case MicrophoneAuthorizationStatus::restricted:
        return "Restricted";
    case MicrophoneAuthorizationStatus::denied:
        return "Denied";
    case MicrophoneAuthorizationStatus::authorized:
        return "Granted";
    }
    return "Check";
}

std::vector<PermissionRow> permissionRows(const PermissionRowInputs& inputs)
{
    const auto& state = inputs.state;
    const auto row = [](std::string icon, std::string title, std::string description, bool granted,
                         std::string label, std::string button, PermissionAction action, std::string_view pane) {
        return PermissionRow {std::move(icon), std::move(title), std::move(description), std::move(label), granted,
            std::move(button), granted, action, std::string(pane), {}};
    };
    const bool micGranted = state.micAuthStatus == MicrophoneAuthorizationStatus::authorized;
    const bool micUndetermined = state.micAuthStatus == MicrophoneAuthorizationStatus::notDetermined;

    std::vector<PermissionRow> rows;
    rows.push_back(row("waveform.badge.mic", "System Audio Capture",
        "Captures real-time audio from your Mac and selected apps.", state.hasAudioCapturePermission,
        state.hasAudioCapturePermission ? "Granted" : "Needed", "System Settings…", PermissionAction::openPane,
        permission_panes::audioCapture));
    rows.push_back(row("mic.fill", "Microphone", "Used during acoustic sync and latency measurement.", micGranted,
        std::string(microphoneStatusLabel(state.micAuthStatus)), micUndetermined ? "Allow…" : "System Settings…",
        micUndetermined ? PermissionAction::requestMicrophone : PermissionAction::openPane,
        micUndetermined ? std::string_view() : permission_panes::microphone));
    // No Linux desktop asks a program's leave to reach the local network: the row would only
    // read "Check" while discovery is not browsing, which the Speakers tab shows already.
    // Accessibility is none either: X11 lets any program grab keys. Only a Wayland session
    // keeps the row, for its note on why global shortcuts cannot work there.
    if (inputs.isWayland) {
        auto accessibility = row("keyboard.badge.eye", "Accessibility",
            "Enables global media keys and hides the native macOS volume HUD.", state.hasAccessibilityPermission,
            state.hasAccessibilityPermission ? "Granted" : "Optional", "System Settings…",
            PermissionAction::accessibility, permission_panes::accessibility);
        accessibility.note = "Global shortcuts need an X11 session: Wayland does not allow global key grabs.";
        rows.push_back(std::move(accessibility));
    }
    rows.push_back(row("bell.badge.fill", "Notifications", "Alerts for speaker sleep, takeovers, and headphone switching.",
        state.notificationAuthGranted, state.notificationAuthStatusText, "System Settings…",
        PermissionAction::openPane, permission_panes::notifications));
    rows.push_back(row("power.circle.fill", "Login Items", "Allows macOS to launch Tandrel at login.",
        inputs.loginItemEnabled, inputs.loginItemEnabled ? "Enabled" : "Disabled", "Autostart Folder…",
        PermissionAction::openPane, permission_panes::loginItems));
    return rows;
}

} // namespace tandrel
