#pragma once

#include "platform/login/LoginItemService.h"
#include "platform/permissions/MicrophonePermission.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// How the permission states are read on this desktop. Every probe runs on the main thread.
struct PermissionProbes {
    // Whether system audio can be captured (the capture engine's own probe).
    std::function<bool()> audioCapture;
    // The microphone's authorisation (the coordinator's microphone permission).
    std::function<MicrophoneAuthorizationStatus()> microphone;
    // Whether the sound server offers a microphone a calibration would accept.
    std::function<bool()> microphoneAvailable;
    // Asks for microphone access; `completion` may run on any thread.
    std::function<void(std::function<void(bool granted)>)> requestMicrophoneAccess;
    // Whether global key grabs are possible (the hot-key layer's trust).
    std::function<bool()> accessibilityTrusted;
    // The hot-key layer's trust prompt.
    std::function<void()> promptAccessibility;
    // A Wayland session allows no global key grabs.
    bool isWayland = false;
    // The login item's state; none when it cannot be read.
    std::function<std::optional<LoginItemStatus>()> loginItemStatus;
};

// The permission states the tab shows, re-read on each refresh. The program has no bundle
// identifier on this platform, so notifications follow the user's own setting.
struct PermissionState {
    bool hasAudioCapturePermission = true;
    MicrophoneAuthorizationStatus micAuthStatus = MicrophoneAuthorizationStatus::notDetermined;
    bool hasAccessibilityPermission = false;
    bool notificationAuthGranted = false;
    std::string notificationAuthStatusText = "Checking…";

    bool operator==(const PermissionState&) const = default;
};

// What a refresh reads from the coordinator and capture.
struct PermissionInputs {
    bool isCapturing = false;
    bool enableNotifications = false;
};

// Reads the states through the probes. Main thread only.
PermissionState readPermissionState(const PermissionProbes& probes, const PermissionInputs& inputs);

// Granted when the login item is registered and enabled; the stored setting stands in only when
// the login item cannot be read.
bool loginItemEnabled(const std::optional<LoginItemStatus>& status, bool launchAtLogin);

std::string_view microphoneStatusLabel(MicrophoneAuthorizationStatus status);

// What a row's button does.
enum class PermissionAction { openPane, requestMicrophone, accessibility };

struct PermissionRow {
    std::string icon;
    std::string title;
    std::string description;
    std::string statusLabel;
    bool isGranted = false;
    std::string buttonTitle;
    bool borderedButton = true; // else the adaptive-glass surface
    PermissionAction action = PermissionAction::openPane;
    std::string paneAddress; // opened by openPane and accessibility
    std::string note;        // an extra line under the description, or empty

    bool operator==(const PermissionRow&) const = default;
};

struct PermissionRowInputs {
    PermissionState state;
    bool loginItemEnabled = false;
    bool localNetworkActive = false;
    bool isWayland = false;
};

// The rows of the "Access" card, in order: capture, microphone, accessibility (a Wayland session
// only), notifications, login item. Local network has no row on this platform.
std::vector<PermissionRow> permissionRows(const PermissionRowInputs& inputs);

namespace permission_panes {
inline constexpr std::string_view audioCapture
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
inline constexpr std::string_view microphone
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr std::string_view localNetwork
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
inline constexpr std::string_view accessibility
    = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view notifications = "x-apple.systempreferences:com.apple.Notifications-Settings.extension";
inline constexpr std::string_view loginItems = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
} // namespace permission_panes

} // namespace tandrel
