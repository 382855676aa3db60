#pragma once

#include "coordinator/SettingsTab.h"
#include "hotkeys/HotKeyAction.h"
#include "ui/settings/SettingsServices.h"
#include "ui/settings/model/PermissionsStatus.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QStackedWidget;

namespace tandrel {

class DesktopAppearanceBridge;
class KitText;
class SettingsRefresh;
class SettingsSidebar;
class ShortcutRecording;
class StereoCoordinator;

// The settings window's content: the searchable sidebar and the selected tab's page under its
// title. It keeps the window's view state (selected tab, search text, shortcut recording, the
// custom-silence flag, the permission states) for as long as the window lives: closing the
// window hides it, and showing it again runs the on-appear steps (a requested tab, the silence
// flag, the permission states). While shown it follows the coordinator's tab requests and
// silence timeout. Main thread only.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kIdealSize {830, 620};
    static constexpr QSize kMinimumSize {780, 540};

    // `services.coordinator` is required (std::invalid_argument).
    // `appearance` (may be null) is the desktop's, for the window's environment.
    explicit SettingsView(SettingsServices services, DesktopAppearanceBridge* appearance = nullptr,
                          QWidget* parent = nullptr);
    ~SettingsView() override;

    const SettingsServices& services() const { return services_; }
    StereoCoordinator& coordinator() const { return *services_.coordinator; }
    // Change notices of the model become one refresh per event-loop turn; tabs add their own.
    SettingsRefresh& refresh() const { return *refresh_; }

    SettingsTab selectedTab() const { return selectedTab_; }
    void selectTab(SettingsTab tab);
    QString searchText() const;
    void setSearchText(const QString& text);
    SettingsSidebar* sidebar() const { return sidebar_; }
    // The page shown for a tab.
    QWidget* tabContent(SettingsTab tab) const { return pages_.at(tab); }
    // Puts `content` (taken as a child) in place of the tab's page.
    void setTabContent(SettingsTab tab, QWidget* content);
    QString detailTitle() const;

    // Shortcut recording: one action at a time; the view's disappearance ends it.
    void startRecordingShortcut(HotKeyAction action);
    void stopRecordingShortcut();
    std::optional<HotKeyAction> recordingAction() const;
    const ShortcutRecording& shortcutRecording() const { return *recording_; }

    bool isCustomSilenceModeSelected() const { return isCustomSilenceModeSelected_; }
    void setCustomSilenceModeSelected(bool selected) { isCustomSilenceModeSelected_ = selected; }

    // Permission states (the Permissions tab shows them).
    const PermissionState& permissionState() const { return permissionState_; }
    void refreshPermissionsStatus();

    // Opens a system settings address through the desktop's tools; an empty one opens nothing.
    // What fails to open is told in a message over the window, by its path or tool.
    void openSystemSettingsPane(std::string_view address);
    // Whether `address` would open a page here (the services decide; an empty address never).
    bool canOpenSystemSettingsPane(std::string_view address) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watchModel();
    void consumeRequestedTab();
    void applySearch();
    // Whether a refresh receiver lies outside every tab page or on the selected one.
    bool isInSight(const QObject* receiver) const;

    SettingsServices services_;
    DesktopAppearanceBridge* appearance_;
    SettingsRefresh* refresh_;
    std::unique_ptr<ShortcutRecording> recording_;
    SettingsSidebar* sidebar_;
    KitText* title_;
    QStackedWidget* stack_;
    std::map<SettingsTab, QWidget*> pages_;

    SettingsTab selectedTab_ = SettingsTab::speakers;
    bool isCustomSilenceModeSelected_ = false;
    PermissionState permissionState_;
    bool isShown_ = false;
};

} // namespace tandrel
