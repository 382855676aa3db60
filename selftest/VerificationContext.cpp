/*
 * Supplies what the check families share: faults read from the environment, a headless
 * coordinator, a capture environment and waits that keep the main queue running. The waits are
 * also where an interruption surfaces: pumpMainQueueUntil waits through pumpMainQueueFor, which
 * throws once a signal has been requested, so a waiting family unwinds through its destructors.
 */
#include "selftest/VerificationContext.h"

#include "coordinator/EngineComponents.h"
#include "coordinator/StereoCoordinator.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "platform/login/AutostartLoginItemService.h"
#include "platform/permissions/MicrophonePermission.h"
#include "platform/process/ProcfsProcessTable.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "selftest/VerificationInterruption.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tandrel {

VerificationFaults VerificationFaults::parse(const char* value)
{
    VerificationFaults faults;
    if (!value || !*value)
        return faults;
    std::string_view text(value);
    // The whole value must match, so one run carries one fault. Two names joined by a comma would
    // land in `unknown` as a single string.
    if (text == "receiver-drops-audio")
        faults.receiverDropsAudio = true;
    else if (text == "silent-child")
        faults.silentChild = true;
    else
        faults.unknown = std::string(text);
    return faults;
}

VerificationFaults VerificationFaults::fromEnvironment()
{
    return parse(std::getenv("TANDREL_VERIFY_FAULT"));
}

std::shared_ptr<StereoCoordinator> VerificationContext::makeCoordinator() const
{
    // Each call builds new services, while the audio layer and the settings store are the run's
    // own, so coordinators see each other's settings.
    StereoCoordinator::Environment environment;
    installEngineComponents(environment, {hardware, std::make_shared<SimulatedWorkspace>(),
                                             std::make_shared<ProcfsProcessTable>(),
                                             std::make_shared<ScriptedDNSServiceDiscovery>(), defaults});
    // A folder that is never created: the login item reads as not registered and is never written.
    environment.loginItem = std::make_shared<AutostartLoginItemService>(
        std::filesystem::temp_directory_path() / "tandrel-verify-no-autostart",
        AutostartLoginItemService::runningExecutable());
    environment.app = {{"tandrel", "--verify-coreaudio"}, false};
    return StereoCoordinator::create(std::move(environment));
}

bool VerificationContext::microphoneAuthorized() const
{
    return DesktopMicrophonePermission().authorizationStatus() == MicrophoneAuthorizationStatus::authorized;
}

AudioCaptureEngine::Environment captureEnvironment(const VerificationContext& context)
{
    AudioCaptureEngine::Environment environment;
    environment.hardware = context.hardware;
    return environment;
}

void pumpMainQueueFor(std::chrono::steady_clock::duration duration)
{
    // The queue is drained before the deadline is tested, so even a zero duration runs pending
    // work once. The steady clock keeps the wait unaffected by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (true) {
        mainQueue().drain();
        VerificationInterruption::throwIfRequested(); // SIGTERM or SIGINT ends the run here
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        // Short slices: a delayed main-queue task falls due without new work being added.
        mainQueue().waitForWork(std::min(deadline, now + std::chrono::milliseconds(5)));
    }
}

bool pumpMainQueueUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit,
    std::chrono::steady_clock::duration interval)
{
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero limit. The limit is checked between whole intervals: with 25 ms steps, a 3 s wait can
    // end about 25 ms late.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pumpMainQueueFor(interval);
    }
    return true;
}

double wallSecondsNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace tandrel
