#include "app/TandrelApp.h"

#include "app/LaunchOptions.h"
#include "app/LegacyDefaultsMigration.h"
#include "app/QtMainQueueDriver.h"
#include "app/SingleInstance.h"
#include "app/TandrelAppDelegate.h"
#include "core/DiagnosticLogger.h"
#include "platform/defaults/FileUserDefaults.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/signals/TerminationSignals.h"
#include "platform/workspace/DetachedLaunch.h"

#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

// Placeholder until the verification mode is built: the switches end at once with a failure.
int verificationNotBuilt(const char* flag)
{
    std::fprintf(stderr, "tandrel: %s: the verification mode is not part of this build yet\n", flag);
    return 1;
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

void TandrelApp::terminate()
{
    QCoreApplication::quit();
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
        return verificationNotBuilt("--verify-child-tone");
    if (options.verifyCoreAudio)
        return verificationNotBuilt("--verify-coreaudio");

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
    if (!options.selfTest) {
        auto socketPath = SingleInstance::defaultSocketPath();
        auto claim = socketPath ? SingleInstance::claim(*socketPath, InstanceRequest::forLaunch(options))
                                : Result<SingleInstance::Claim>(socketPath.error());
        if (claim && claim->role == SingleInstance::Role::forwarded)
            return 0;
        if (claim) {
            instance = std::move(claim->listener);
        } else if (claim.error().code == ETIMEDOUT) {
            std::fprintf(stderr, "tandrel: %s\n", claim.error().message.c_str());
            return 1;
        } else {
            logLine("Instance unique indisponible (" + claim.error().message + ") : lancement sans elle", true);
        }
    }

    auto signals = TerminationSignals::install([](int) { TandrelApp::terminate(); });
    if (!signals)
        logLine("Signaux de fin non interceptés : " + signals.error().message, true);

    auto delegate = std::make_shared<TandrelAppDelegate>(options, standardDefaults);
    delegate->application(options.urls);
    if (instance)
        instance->setRequestHandler([&delegate](const InstanceRequest& request) { delegate->handleInstanceRequest(request); });
    QTimer::singleShot(0, &app, [&delegate] { delegate->applicationDidFinishLaunching(); });

    int status = app.exec();
    instance.reset();
    delegate.reset();
    return status;
}

} // namespace tandrel
