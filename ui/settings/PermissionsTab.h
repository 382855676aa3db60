#pragma once

#include "ui/kit/Motion.h"
#include "ui/settings/model/PermissionsStatus.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace tandrel {

class KitText;
class SettingsCapsule;
class SettingsView;
class TandrelButton;
class TandrelSettingsIconBadge;

// One permission: badge, title with its status capsule, description (and a note where the
// desktop limits it), and the button that asks for it or opens the settings page.
// Main thread only.
class PermissionStatusRow final : public QWidget {
    Q_OBJECT
public:
    explicit PermissionStatusRow(std::function<void(const PermissionRow&)> onButton, QWidget* parent = nullptr);

    // With `motion` the status capsule moves its colours and cross-fades its label, and the button
    // cross-fades its surface.
    void show(const PermissionRow& row, const std::optional<MotionCurve>& motion);
    const PermissionRow& row() const { return row_; }
    SettingsCapsule* status() const { return status_; }
    TandrelButton* button() const { return button_; }
    KitText* note() const { return note_; }

private:
    PermissionRow row_;
    std::function<void(const PermissionRow&)> onButton_;
    TandrelSettingsIconBadge* badge_;
    KitText* title_;
    SettingsCapsule* status_;
    KitText* description_;
    KitText* note_;
    TandrelButton* button_;
};

// The "Permissions" tab: the "Overview" card with "Refresh", and the "Access" card of six rows.
// The states are re-read on "Refresh", when the window shows, after a microphone request, and
// whenever the application becomes active while this tab shows. Main thread only.
class PermissionsTab final : public QWidget {
    Q_OBJECT
public:
    explicit PermissionsTab(SettingsView& view, QWidget* parent = nullptr);

    const std::vector<PermissionStatusRow*>& rows() const { return rows_; }
    TandrelButton* refreshButton() const { return refreshButton_; }

private:
    void refresh();
    void perform(const PermissionRow& row);

    // The states whose change moves the tab on its spring: capture, microphone, local network,
    // accessibility, notifications and login item.
    using MotionKeys = std::tuple<bool, MicrophoneAuthorizationStatus, bool, bool, bool, bool>;

    SettingsView& view_;
    TandrelButton* refreshButton_;
    std::vector<PermissionStatusRow*> rows_;
    std::optional<MotionKeys> shownKeys_;
};

} // namespace tandrel
