#include "app/TandrelApp.h"

#include "app/GlobalKeyboard.h"
#include "app/InstanceClaim.h"
#include "app/LaunchOptions.h"
#include "app/LegacyDefaultsMigration.h"
#include "app/QtMainQueueDriver.h"
#include "app/SingleInstance.h"
#include "app/TandrelAppDelegate.h"
#include "coordinator/EngineComponents.h"
#include "coordinator/StereoCoordinator.h"
#include "core/DiagnosticLogger.h"
#include "diagnostics/DiagnosticReportGenerator.h"
#include "hotkeys/GlobalHotKeyManager.h"
#include "hotkeys/NativeOSDPresenter.h"
#include "platform/audio/AudioBackend.h"
#include "platform/defaults/FileUserDefaults.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dnssd/AvahiDNSServiceDiscovery.h"
#include "platform/input/X11GlobalInput.h"
#include "platform/login/AutostartLoginItemService.h"
#include "platform/notify/FreedesktopNotificationCenter.h"
#include "platform/notify/FreedesktopNotifications.h"
#include "platform/process/ProcfsProcessTable.h"
#include "platform/signals/TerminationSignals.h"
#include "platform/workspace/DesktopEntryIndex.h"
#include "platform/workspace/DetachedLaunch.h"
#include "platform/workspace/LinuxWorkspace.h"
#include "platform/workspace/LogindSystemEvents.h"
#include "selftest/CoordinatorSelfTest.h"
#include "selftest/CoreAudioVerification.h"
#include "selftest/VerifyChildTone.h"

#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr const char* kScriptRunner = "/usr/bin/osascript";
constexpr const char* kHandOffScript =
    "tell application \"Finder\"\n    open POSIX file \"/Applications/Tandrel.app\"\nend tell";

void logLine(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

// The folder the executable runs from (an application bundle has no meaning on Linux).
std::string bundlePath()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.parent_path().string();
}

bool hasDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return true;
    }
    return false;
}

std::shared_ptr<UserDefaults> openStandardDefaults()
{
    auto store = FileUserDefaults::open(FileUserDefaults::kStandardDomain, DefaultsAccess::readWrite);
    if (store)
        return *store;
    // Without a settings folder the program still runs; its settings last until it quits.
    logLine("Réglages non enregistrables (" + store.error().message + ") : ils dureront jusqu'à la fermeture", true);
    return std::make_shared<InMemoryUserDefaults>();
}

// The sound server, or the simulator when TANDREL_AUDIO_BACKEND asks for it.
Result<std::shared_ptr<AudioHardware>> openAudioHardware()
{
    auto backend = audioBackendFromEnvironment(AudioBackendKind::pulse);
    if (!backend)
        return backend.error();
    return createAudioHardware(*backend);
}

// Whether the desktop knows the program's entry (scripts/install-desktop-entry): only an
// installed program asks the desktop for notification rights.
bool desktopEntryInstalled()
{
    for (const auto& folder : DesktopEntryIndex::defaultApplicationFolders()) {
        std::error_code ignored;
        if (std::filesystem::exists(folder / "tandrel.desktop", ignored))
            return true;
    }
    return false;
}

// The coordinator on the real engine: discovery over Avahi, the process table and running
// applications of this session, the given audio hardware, the settings store, the login item,
// the global shortcuts on the given keyboard, the desktop's volume display and notifications,
// logind's sleep and wake notices and the diagnostic snapshot.
TandrelAppDelegate::CoordinatorFactory engineCoordinator(std::shared_ptr<AudioHardware> hardware,
                                                         std::shared_ptr<UserDefaults> defaults,
                                                         std::shared_ptr<GlobalInput> keyboard,
                                                         std::shared_ptr<CoordinatorSelfTest> selfTest,
                                                         std::vector<std::string> arguments)
{
    return [hardware = std::move(hardware), defaults = std::move(defaults), keyboard = std::move(keyboard),
            selfTest = std::move(selfTest), arguments = std::move(arguments)] {
        StereoCoordinator::Environment environment;
        installEngineComponents(environment, {hardware, LinuxWorkspace::create(),
                                              std::make_shared<ProcfsProcessTable>(),
                                              std::make_shared<AvahiDNSServiceDiscovery>(), defaults});
        environment.loginItem = std::make_shared<AutostartLoginItemService>(
            AutostartLoginItemService::defaultAutostartDirectory(), AutostartLoginItemService::runningExecutable());
        environment.hotKeys = GlobalHotKeyManager::create(defaults, keyboard);
        // One connection to the desktop's notification server for the volume display and notices.
        auto desktopNotifications = std::make_shared<FreedesktopNotifications>();
        environment.volumeDisplay = NativeOSDPresenter::create(desktopNotifications);
        environment.notifications = std::make_shared<FreedesktopNotificationCenter>(desktopNotifications);
        environment.systemEvents = std::make_shared<LogindSystemEvents>();
        environment.diagnostics
            = std::make_shared<DiagnosticReportGenerator>(std::make_shared<SystemDiagnosticHostInfo>());
        environment.app = {arguments, desktopEntryInstalled()};
        environment.selfTest = selfTest;
        return StereoCoordinator::create(std::move(environment));
    };
}

} // namespace

TandrelApp::TandrelApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tandrel"));
    setDesktopFileName(QStringLiteral("tandrel"));
    // The tray application stays when its last window closes: the settings window only hides.
    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::commitDataRequest, this, [] { terminate(); });
}

void TandrelApp::terminate(int status)
{
    QCoreApplication::exit(status);
}

int TandrelMain::main(int argc, char** argv)
{
    auto options = LaunchOptions::parse(argc, argv);

    if (shouldHandOffToInstalledCopy(bundlePath(), std::filesystem::exists(std::string(kInstalledLocation)), options)) {
        // Whether the installed copy really opens is not observed, and a failure to start the
        // script runner is dropped: the hand-off ends with 0 in every case.
        (void)launchDetached({kScriptRunner, "-e", kHandOffScript});
        return 0;
    }
    if (options.verifyChildTone)
        return runVerifyChildToneProcess();
    if (options.verifyCoreAudio)
        return runCoreAudioVerification();

    // The single-instance decision comes before anything else is built: a later launch hands
    // over its requests and ends without an application object or an engine.
    std::optional<InstanceClaim> claim;
    if (!options.selfTest) {
        auto place = InstanceClaim::defaultPlace();
        auto claimed = place ? InstanceClaim::claim(*place, InstanceRequest::forLaunch(options))
                             : Result<InstanceClaim>(place.error());
        if (claimed && claimed->role() == InstanceClaim::Role::forwarded) {
            for (const auto& refusal : claimed->refusals())
                std::fprintf(stderr, "tandrel: the running instance refused %s\n", refusal.c_str());
            return claimed->refusals().empty() ? 0 : 1;
        }
        if (!claimed) {
            // Without the channel this launch cannot tell whether it is the first: a second
            // engine beside a running one would fight it for the speakers.
            if (claimed.error().code == ETIMEDOUT)
                std::fprintf(stderr, "tandrel: %s\n", claimed.error().message.c_str());
            else
                std::fprintf(stderr, "tandrel: cannot tell whether Tandrel already runs: %s\n",
                             claimed.error().message.c_str());
            return 1;
        }
        claim.emplace(std::move(*claimed));
    }

    auto selfTest = std::make_shared<CoordinatorSelfTest>([](int status) { TandrelApp::terminate(status); });
    // A self-test ends through its own way out: its stream torn down, its volume put back, and 1.
    // Taken at once after the claim: a termination by the default disposition leaves the socket.
    // While the program starts (a large settings file, the engine's first steps) nothing has
    // been played yet: a termination ends it at once, its socket removed.
    auto signals = TerminationSignals::install(
        [selfTest, selfTesting = options.selfTest](int) {
            if (selfTesting)
                selfTest->interrupt();
            else
                TandrelApp::terminate();
        },
        [socketPath = claim ? claim->socketPath() : std::string()](int signalNumber) {
            if (!socketPath.empty())
                ::unlink(socketPath.c_str());
            TerminationSignals::endByDefault(signalNumber);
        });
    if (!signals)
        logLine("Signaux de fin non interceptés : " + signals.error().message, true);

    if (!hasDisplay()) {
        std::fprintf(stderr, "tandrel: no display: start Tandrel from a desktop session (DISPLAY or "
                             "WAYLAND_DISPLAY is not set)\n");
        return 1;
    }

    auto standardDefaults = openStandardDefaults();
    migrateLegacyDefaultsIfNeeded(*standardDefaults, FileUserDefaults::defaultsDirectory());

    TandrelApp app(argc, argv);
    QtMainQueueDriver mainQueueDriver;

    std::unique_ptr<SingleInstance> instance;
    if (claim)
        instance = std::make_unique<SingleInstance>(claim->takeListeningSocket(), claim->place());

    auto hardware = openAudioHardware();
    if (!hardware) {
        std::fprintf(stderr, "tandrel: %s (TANDREL_AUDIO_BACKEND=simulated runs Tandrel on its audio simulator)\n",
                     hardware.error().message.c_str());
        return 1;
    }

    GlobalKeyboard keyboard;
    // The start ends with the engine built, the long part: the launch's own URLs, run after it,
    // and every later request, end through the main queue.
    auto delegate = std::make_shared<TandrelAppDelegate>(
        options, standardDefaults,
        [makeEngine = engineCoordinator(*hardware, standardDefaults, keyboard.input(), selfTest,
                                        std::vector<std::string>(argv, argv + argc)),
         &signals] {
            auto coordinator = makeEngine();
            if (signals)
                (*signals)->started();
            return coordinator;
        });
    delegate->application(options.urls);
    if (instance)
        instance->setRequestHandler([&delegate](const InstanceRequest& request, SingleInstance::Reply reply) {
            delegate->handleInstanceRequest(request, std::move(reply));
        });
    QTimer::singleShot(0, &app, [&delegate] { delegate->applicationDidFinishLaunching(); });
    // Every way out of the event loop (terminate(), the session's end) passes here first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                     [&delegate] { delegate->applicationWillTerminate(); });

    int status = app.exec();
    instance.reset();
    delegate.reset();
    return status;
}

} // namespace tandrel
