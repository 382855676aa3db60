#pragma once

#include "app/InstanceMessages.h"
#include "app/LaunchOptions.h"
#include "calibration/AcousticRoomIntroController.h"
#include "core/Published.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tandrel {

class ConnectingAnimation;
class DesktopAppearanceBridge;
class IntroductionPresenter;
class QtIntroPresentation;
class SettingsWindowController;
class ShownTextsWriter;
class StatusItemController;
class StereoCoordinator;
class UserDefaults;

// The owner of what the user sees outside the windows' contents: it creates the coordinator when
// launching finishes, the settings window, and the tray icon with its popover, whose icon it
// redraws from the coordinator's state. It takes the requests of later launches and the URLs of
// the command line, and plays the acoustic introduction once per installation.
// Created once by the entry, before the event loop runs; held through a std::shared_ptr, since
// delayed work and the coordinator's requests hold it weakly. Main thread only.
class TandrelAppDelegate : public std::enable_shared_from_this<TandrelAppDelegate> {
public:
    using CoordinatorFactory = std::function<std::shared_ptr<StereoCoordinator>()>;
    // What a request came to, once it has run: none when carried out, else why not.
    using Answer = std::function<void(std::optional<std::string> refusal)>;

    static constexpr std::string_view kHasPlayedIntroKey = AcousticRoomIntroController::firstLaunchPlayedKey;

    TandrelAppDelegate(LaunchOptions options, std::shared_ptr<UserDefaults> standardDefaults,
                       CoordinatorFactory makeCoordinator);
    ~TandrelAppDelegate();
    TandrelAppDelegate(const TandrelAppDelegate&) = delete;
    TandrelAppDelegate& operator=(const TandrelAppDelegate&) = delete;

    // URLs of the command line or opened by the system, in arrival order: to the URL commands,
    // or kept until launching has finished. One that is not carried out is said on standard
    // error ("tandrel: refused «url»: why"); the program goes on.
    void application(const std::vector<std::string>& urls);
    // The program is ending: the coordinator writes what it still holds.
    void applicationWillTerminate();
    void applicationDidFinishLaunching();
    // A later launch without URLs: the popover when the tray shows the icon, else the settings.
    bool applicationShouldHandleReopen();
    // A later launch's request; those that come before launching has finished wait for it.
    // `answer` (when set) learns what it came to once it has run.
    void handleInstanceRequest(const InstanceRequest& request, Answer answer = {});

    std::size_t pendingURLCount() const { return pendingURLs_.size(); }
    StereoCoordinator* coordinator() const { return coordinator_.get(); }
    StatusItemController* statusItem() const { return statusItem_.get(); }
    SettingsWindowController* settingsWindowController() const { return settingsWindowController_.get(); }

private:
    // The coordinator's introduction when it is the acoustic one.
    AcousticRoomIntroController* acousticIntro() const;
    // The popover's content inside the host that draws the introduction over it.
    std::unique_ptr<QWidget> wrapInIntroHost(std::unique_ptr<QWidget> content);
    void showSettingsWindow();
    void popoverWillShow();
    void popoverDidClose();
    void presentPopoverAndPlayIntro(int attempt);
    void observeCoordinatorState();
    void updateStatusBarIcon();
    void openURL(std::string url, Answer answer);

    struct PendingURL {
        std::string url;
        Answer answer;
    };
    struct PendingRequest {
        InstanceRequest request;
        Answer answer;
    };

    LaunchOptions options_;
    std::shared_ptr<UserDefaults> standardDefaults_;
    CoordinatorFactory makeCoordinator_;

    std::shared_ptr<StereoCoordinator> coordinator_;
    // The program's one reader of the desktop's appearance, shared by every window's
    // environment; it outlives the windows.
    std::unique_ptr<DesktopAppearanceBridge> appearance_;
    std::unique_ptr<SettingsWindowController> settingsWindowController_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::unique_ptr<QtIntroPresentation> introPresentation_; // of the popover's content
    std::shared_ptr<IntroductionPresenter> introPresenter_;
    std::unique_ptr<ConnectingAnimation> connectingAnimation_;
    std::unique_ptr<ShownTextsWriter> shownTexts_; // the screen test's view, when it asks
    std::vector<Subscription> cancellables_;
    std::vector<PendingURL> pendingURLs_;
    std::vector<PendingRequest> pendingRequests_; // other than URLs, until launched
    bool launched_ = false;
};

} // namespace tandrel
