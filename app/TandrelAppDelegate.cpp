/*
 * Builds the program's visible parts once launching finishes and wires them to the coordinator.
 * Requests and URLs that come earlier are queued, then run through the same methods as later ones.
 * Changes in the coordinator's published values come back as tasks on the main queue, which redraw
 * the tray icon from the values current at that time. Callbacks and delayed work hold the delegate
 * weakly and do nothing once it is gone. The order of construction matters, because most members
 * are used without a null check after launching.
 */
#include "app/TandrelAppDelegate.h"

#include "app/ConnectingAnimation.h"
#include "app/IntroductionPresenter.h"
#include "app/MenuBarIconVisualState.h"
#include "app/SettingsWindowController.h"
#include "app/ShownTexts.h"
#include "app/StatusItemController.h"
#include "app/TandrelApp.h"
#include "app/TrayIconInk.h"
#include "calibration/AcousticRoomIntroController.h"
#include "coordinator/DiscoveryControl.h"
#include "calibration/IntroController.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "platform/appearance/PortalDesktopAppearance.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/login/AutostartLoginItemService.h"
#include "platform/workspace/SystemSettingsOpener.h"
#include "ui/intro/QtIntroPresentation.h"
#include "ui/intro/TandrelAcousticIntroHost.h"
#include "ui/kit/DesktopAppearanceBridge.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/MenuBarContentView.h"
#include "ui/settings/SettingsView.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <utility>

namespace tandrel {

namespace {
// Both delays count from the end of applicationDidFinishLaunching, so when both are scheduled the
// introduction comes due 50 ms before the settings window.
constexpr std::chrono::milliseconds kIntroStartDelay {300};
constexpr std::chrono::milliseconds kSettingsStartDelay {350};
} // namespace

// Only stores what it is given. The rest waits for applicationDidFinishLaunching, because
// weak_from_this() gives an empty pointer until a shared_ptr owns the object.
TandrelAppDelegate::TandrelAppDelegate(LaunchOptions options, std::shared_ptr<UserDefaults> standardDefaults,
                                       CoordinatorFactory makeCoordinator)
    : options_(std::move(options))
    , standardDefaults_(std::move(standardDefaults))
    , makeCoordinator_(std::move(makeCoordinator))
{
}

TandrelAppDelegate::~TandrelAppDelegate()
{
    // The subscriptions and the coordinator's requests go before the views they reach.
    cancellables_.clear();
    // There is no coordinator if launching never finished, and acousticIntro() would dereference
    // it.
    if (coordinator_) {
        coordinator_->setOnRequestOpenSettings(nullptr);
        coordinator_->setOnRequestReplayIntro(nullptr);
        // The introduction holds a raw pointer to introPresentation_, which is destroyed with this
        // object, while the shared coordinator may live longer.
        if (auto* intro = acousticIntro())
            intro->setPresentation(nullptr);
    }
}

void TandrelAppDelegate::application(const std::vector<std::string>& urls)
{
    for (const auto& url : urls) {
        // The URL is captured by copy, because openURL may store the answer in pendingURLs_ and
        // run it long after this loop has ended.
        openURL(url, [url](std::optional<std::string> refusal) {
            if (refusal)
                std::fprintf(stderr, "tandrel: refused «%s»: %s\n", shownInstanceText(url).c_str(),
                             shownInstanceText(*refusal).c_str());
        });
    }
}

// The test is for the coordinator and not for launched_, so a URL runs directly as soon as the
// coordinator exists, even while the rest of launching is still under way.
void TandrelAppDelegate::openURL(std::string url, Answer answer)
{
    if (!coordinator_) {
        // Kept in arrival order until the coordinator exists; they are never dropped.
        pendingURLs_.push_back({std::move(url), std::move(answer)});
        return;
    }
    auto refusal = coordinator_->handleURLCommand(url);
    if (answer)
        answer(std::move(refusal));
}

void TandrelAppDelegate::applicationWillTerminate()
{
    // Still null when the program ends before launching has finished.
    if (coordinator_)
        coordinator_->handleApplicationWillTerminate();
}

void TandrelAppDelegate::applicationDidFinishLaunching()
{
    // The coordinator comes first, since the settings view, the popover and acousticIntro() all
    // need it. The appearance bridge comes next, because both windows are given a raw pointer to
    // it.
    coordinator_ = makeCoordinator_();
    appearance_ = std::make_unique<DesktopAppearanceBridge>(std::make_shared<PortalDesktopAppearance>());

    settingsWindowController_ = std::make_unique<SettingsWindowController>(
        std::make_unique<SettingsView>(SettingsServices::forRunningProgram(coordinator_, standardDefaults_),
                                       appearance_.get()),
        SettingsWindowController::Callbacks {
            [weak = weak_from_this()](bool shown) {
                // Each surface reports only its own visibility: the settings window fills the
                // second argument, the popover the first, and the other is left as nullopt.
                if (auto self = weak.lock())
                    self->coordinator_->updateUIVisibility(std::nullopt, shown);
            },
            [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->coordinator_->processMonitor().refreshAudioProcesses();
            }});

    // The coordinator is owned by this object, so a strong capture here would form a cycle and
    // neither would ever be destroyed.
    coordinator_->setOnRequestOpenSettings([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->statusItem_->closePopover();
            self->showSettingsWindow();
        }
    });
    coordinator_->setOnRequestReplayIntro([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->presentPopoverAndPlayIntro(0);
    });

    // The popover's content goes through wrapInIntroHost before the status item takes it, so the
    // introduction already has its presentation when the popover can first be shown.
    statusItem_ = std::make_unique<StatusItemController>(
        wrapInIntroHost(std::make_unique<MenuBarContentView>(
            coordinator_, PopoverServices {[](std::string_view address, std::function<void(const std::string&)> onFailed) {
                                               SystemSettingsOpener(AutostartLoginItemService::defaultAutostartDirectory())
                                                   .openSystemSettingsPane(address, std::move(onFailed));
                                           },
                                           [] { TandrelApp::terminate(); },
                                           [](std::string_view address) {
                                               return SystemSettingsOpener(
                                                   AutostartLoginItemService::defaultAutostartDirectory())
                                                   .canOpen(address);
                                           }})),
        StatusItemController::Callbacks {
            [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->popoverWillShow();
            },
            [weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->popoverDidClose();
            }});
    // A child of the window: the popover's controls and its introduction follow the desktop's
    // scheme, contrast and animation settings.
    new UiEnvironment(&statusItem_->popover(), appearance_.get());
    // The icon is drawn for the panel's scheme, which may change while the program runs.
    QObject::connect(appearance_.get(), &DesktopAppearanceBridge::changed, appearance_.get(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->updateStatusBarIcon();
    });
    // Must exist before the first updateStatusBarIcon() below, which reads its phase without a
    // null check.
    connectingAnimation_ = std::make_unique<ConnectingAnimation>([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->updateStatusBarIcon();
    });
    // The icon before the tray entry shows: an entry without one is refused with a warning.
    updateStatusBarIcon();
    statusItem_->trayIcon().show();
    shownTexts_ = ShownTextsWriter::fromEnvironment();
    // The presenter receives the status item by reference, so it must be made after it. Its
    // callback looks up introController() again, since the coordinator may have none.
    introPresenter_ = std::make_shared<IntroductionPresenter>(*statusItem_, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->coordinator_->introController())
            self->coordinator_->introController()->startIntro();
    });

    // Comes after the tray item and the animation are built, because the handlers use both.
    observeCoordinatorState();

    // A pending introduction URL plays it through its own command, so the launch does not.
    bool urlIntro = false;
    // The queue is emptied into a temporary first, so an answer that adds to pendingURLs_ cannot
    // disturb the loop. By now the coordinator's two request callbacks are set, so a URL that
    // leads to either one finds its handler.
    for (auto& pending : std::exchange(pendingURLs_, {})) {
        // Must run before the next line moves the URL away. One match is enough: for an
        // introduction URL followed by another kind, the flag becomes true and stays true.
        urlIntro = urlAsksForIntroduction(pending.url) || urlIntro;
        openURL(std::move(pending.url), std::move(pending.answer));
    }

    // A key that was never written counts as not yet played.
    auto decision = decideLaunchIntroduction(standardDefaults_->boolForKey(kHasPlayedIntroKey).value_or(false),
                                             options_.replayIntro, options_.openSettings, options_.selfTest, urlIntro);
    // The mark is written as soon as playing is decided, not when the introduction ends.
    if (decision.markPlayed)
        standardDefaults_->set(kHasPlayedIntroKey, true);
    if (decision.play) {
        // If the delegate is destroyed within the delay, the lock fails and nothing happens.
        mainQueue().asyncAfter(kIntroStartDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->presentPopoverAndPlayIntro(0);
        });
    }
    if (options_.openSettings) {
        mainQueue().asyncAfter(kSettingsStartDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->showSettingsWindow();
        });
    }

    // Later launches that asked before the windows existed are served now, in arrival order.
    launched_ = true;
    // launched_ has to be true before this loop, or handleInstanceRequest would put each request
    // back in the queue.
    for (auto& pending : std::exchange(pendingRequests_, {}))
        handleInstanceRequest(pending.request, std::move(pending.answer));
}

// Returns true in every case. Before the tray item exists there is nothing to show, and a popover
// that is already open stays as it is.
bool TandrelAppDelegate::applicationShouldHandleReopen()
{
    if (!statusItem_)
        return true;
    if (statusItem_->isPlacedInWindow()) {
        if (!statusItem_->isPopoverShown())
            statusItem_->showPopover();
    } else {
        showSettingsWindow();
    }
    return true;
}

// URLs wait for the coordinator, other requests for launched_, and launching drains the URLs
// first. If a settings request and then a URL arrive before launching, the URL is therefore served
// first; order is kept only within each queue.
void TandrelAppDelegate::handleInstanceRequest(const InstanceRequest& request, Answer answer)
{
    if (request.kind == InstanceRequest::Kind::url) {
        openURL(request.url, std::move(answer)); // kept with the command line's URLs until launched
        return;
    }
    if (!launched_) {
        pendingRequests_.push_back({request, std::move(answer)});
        return;
    }
    switch (request.kind) {
    // Already handled by the early return above; named here so that the switch covers it.
    case InstanceRequest::Kind::url:
        break;
    case InstanceRequest::Kind::openSettings:
        showSettingsWindow();
        break;
    case InstanceRequest::Kind::replayIntro:
        presentPopoverAndPlayIntro(0);
        break;
    case InstanceRequest::Kind::reopen:
        applicationShouldHandleReopen();
        break;
    }
    // These kinds are never refused, so the answer is always none.
    if (answer)
        answer(std::nullopt);
}

// Needs a coordinator. The result is also null when the coordinator has no introduction, as
// dynamic_cast of a null pointer gives null.
AcousticRoomIntroController* TandrelAppDelegate::acousticIntro() const
{
    // The coordinator of the tests may hold a double in its place.
    return dynamic_cast<AcousticRoomIntroController*>(coordinator_->introController());
}

std::unique_ptr<QWidget> TandrelAppDelegate::wrapInIntroHost(std::unique_ptr<QWidget> content)
{
    auto* intro = acousticIntro();
    // Without the acoustic introduction the content is returned unwrapped and introPresentation_
    // stays null.
    if (!intro)
        return content;
    // The presentation takes its pointer while content still holds the widget. After release()
    // below, content is empty and the host is responsible for the widget.
    introPresentation_ = std::make_unique<QtIntroPresentation>(content.get());
    intro->setPresentation(introPresentation_.get());
    return std::make_unique<TandrelAcousticIntroHost>(*intro, content.release());
}

void TandrelAppDelegate::showSettingsWindow()
{
    settingsWindowController_->showSettingsWindow();
}

void TandrelAppDelegate::popoverWillShow()
{
    coordinator_->updateUIVisibility(true, std::nullopt);
    // Refreshed at each opening, so the list reflects the programs playing now rather than at
    // launch.
    coordinator_->processMonitor().refreshAudioProcesses();
}

void TandrelAppDelegate::popoverDidClose()
{
    // Asks for introController() and not acousticIntro(), so that any kind of introduction learns
    // of the closing.
    if (auto* intro = coordinator_->introController())
        intro->handlePopoverClosed();
    coordinator_->updateUIVisibility(false, std::nullopt);
}

// Every call in this class passes 0, the first attempt; counting further ones is left to the
// presenter.
void TandrelAppDelegate::presentPopoverAndPlayIntro(int attempt)
{
    introPresenter_->presentPopoverAndPlayIntro(attempt);
}

// Fills cancellables_, which keeps the subscriptions until the destructor clears it. The delivered
// values are ignored, because each queued task reads the current ones itself. If streaming and
// topology change in one step, two redraws are queued and both show the final state.
void TandrelAppDelegate::observeCoordinatorState()
{
    // Published values notify synchronously, inside the publisher's change; the icon is redrawn
    // from the main queue afterwards, as the values stand then.
    auto redrawLater = [weak = weak_from_this()] {
        mainQueue().async([weak] {
            if (auto self = weak.lock())
                self->updateStatusBarIcon();
        });
    };
    cancellables_.push_back(coordinator_->isStreaming().subscribe([redrawLater](bool) { redrawLater(); }));
    // Has its own handler because it also drives the animation.
    cancellables_.push_back(coordinator_->isConnecting().subscribe([weak = weak_from_this()](bool) {
        mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            // Reads the value as it stands now. If connecting turns true and then false before the
            // queue runs, both tasks see false and the animation never starts.
            if (self->coordinator_->isConnecting().get())
                self->connectingAnimation_->start();
            else
                self->connectingAnimation_->stop();
            // Follows start() or stop(), so the icon is drawn with the phase that call leaves
            // behind.
            self->updateStatusBarIcon();
        });
    }));
    cancellables_.push_back(
        coordinator_->topologyState().subscribe([redrawLater](const StreamTopologyState&) { redrawLater(); }));
    cancellables_.push_back(coordinator_->discovery().leftSpeakerID().subscribe(
        [redrawLater](const std::optional<std::string>&) { redrawLater(); }));
    cancellables_.push_back(coordinator_->discovery().rightSpeakerID().subscribe(
        [redrawLater](const std::optional<std::string>&) { redrawLater(); }));
    // The values current now, as a subscription's first delivery.
    redrawLater();
}

// The one place where the icon is set. The tray item is the only member checked; the coordinator,
// the appearance bridge and the animation must already exist.
void TandrelAppDelegate::updateStatusBarIcon()
{
    if (!statusItem_)
        return;
    // Asked for again at each redraw, so a change of the panel's colours is picked up by the next
    // one. On X11 this costs several round trips to the server. The same result feeds both ink and
    // outline, which keeps the two consistent.
    const auto hostColor = currentTrayHostColor();
    const QColor ink = trayIconInk(hostColor, appearance_->values().colorScheme, QGuiApplication::palette());
    // The fields are filled by position and the first four are all bool, so two swapped lines
    // would still compile: left, right, connecting, streaming.
    statusItem_->setIconState(menuBarIconState({
        coordinator_->discovery().leftSpeakerID().get().has_value(),
        coordinator_->discovery().rightSpeakerID().get().has_value(),
        coordinator_->isConnecting().get(),
        coordinator_->isStreaming().get(),
        coordinator_->topologyState().get(),
        connectingAnimation_->phase(),
    }), ink, trayIconOutline(hostColor, ink));
}

} // namespace tandrel
