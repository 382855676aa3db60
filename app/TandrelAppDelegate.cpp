#include "app/TandrelAppDelegate.h"

#include "app/MenuBarIconVisualState.h"
#include "app/SettingsWindowController.h"
#include "app/StatusItemController.h"
#include "app/TandrelApp.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"

#include <chrono>

namespace tandrel {

namespace {
constexpr std::chrono::milliseconds kSettingsStartDelay {350};
}

TandrelAppDelegate::TandrelAppDelegate(LaunchOptions options, std::shared_ptr<UserDefaults> standardDefaults)
    : options_(std::move(options))
    , standardDefaults_(std::move(standardDefaults))
{
}

TandrelAppDelegate::~TandrelAppDelegate() = default;

void TandrelAppDelegate::application(const std::vector<std::string>& urls)
{
    // Kept until the coordinator exists, which replays them in arrival order.
    pendingURLs_.insert(pendingURLs_.end(), urls.begin(), urls.end());
}

void TandrelAppDelegate::applicationDidFinishLaunching()
{
    settingsWindowController_ =
        std::make_unique<SettingsWindowController>(std::make_unique<SettingsPlaceholderView>(),
                                                   SettingsWindowController::Callbacks {});
    auto openSettings = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->statusItem_->closePopover();
            self->settingsWindowController_->showSettingsWindow();
        }
    };
    statusItem_ = std::make_unique<StatusItemController>(
        std::make_unique<PopoverPlaceholderView>(openSettings, [] { TandrelApp::terminate(); }),
        StatusItemController::Callbacks {});
    statusItem_->setIconState(menuBarIconState({}));
    statusItem_->trayIcon().show();

    if (options_.openSettings) {
        mainQueue().asyncAfter(kSettingsStartDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->settingsWindowController_->showSettingsWindow();
        });
    }
}

bool TandrelAppDelegate::applicationShouldHandleReopen()
{
    if (statusItem_ && statusItem_->isPlacedInWindow()) {
        if (!statusItem_->isPopoverShown())
            statusItem_->showPopover();
    } else if (settingsWindowController_) {
        settingsWindowController_->showSettingsWindow();
    }
    return true;
}

void TandrelAppDelegate::handleInstanceRequest(const InstanceRequest& request)
{
    switch (request.kind) {
    case InstanceRequest::Kind::url:
        application({request.url});
        break;
    case InstanceRequest::Kind::openSettings:
        if (settingsWindowController_)
            settingsWindowController_->showSettingsWindow();
        break;
    case InstanceRequest::Kind::replayIntro: // placeholder: opens the popover until the introduction lands
    case InstanceRequest::Kind::reopen:
        applicationShouldHandleReopen();
        break;
    }
}

} // namespace tandrel
