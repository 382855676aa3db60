/*
 * Runs the check families in a fixed order against one shared context and turns the outcome into
 * an exit status. The form without arguments installs the signal handling, opens the hardware and
 * the settings, and passes them to the other form, which does the checking. Settings go through a
 * recording store, so the touched keys can be put back once the context is gone. An interruption
 * arrives as an exception, which unwinds the family under way before the verdict is written.
 */
#include "selftest/CoreAudioVerification.h"

#include "core/DiagnosticLogger.h"
#include "discovery/AirPlayDiscoveryService.h"
#include "platform/audio/AudioBackend.h"
#include "platform/defaults/FileUserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/signals/TerminationSignals.h"
#include "selftest/ScopedSettingsRestore.h"
#include "selftest/VerificationContext.h"
#include "selftest/VerificationFamilies.h"
#include "selftest/VerificationInterruption.h"

#include <functional>

namespace tandrel {

int runCoreAudioVerification(std::shared_ptr<AudioHardware> hardware, std::shared_ptr<UserDefaults> defaults)
{
    mainQueue().bindToCurrentThread();
    VerificationReport report;
    auto store = std::make_shared<RecordingUserDefaults>(std::move(defaults));
    int status = 0;
    {
        // The inner block ends the context's life before the restore below, so a settings write
        // made during its destruction is not left behind.
        VerificationContext context {hardware, store, report, VerificationFaults::fromEnvironment(), "/proc/self/exe", {}};
        if (context.faults.unknown)
            report.verify(false, "TANDREL_VERIFY_FAULT inconnu ignoré : " + *context.faults.unknown);

        using Family = void (*)(VerificationContext&);
        // The families are split in two because the guard for the speaker keys has to be created
        // between them, just before the left/right assignment.
        const Family before[] = {verifyOutputEnumeration, verifySpeakerDecoding};
        const Family after[] = {verifyHeadphoneClassification, verifyLocalOutputSession, verifyCalibrationAnalysis, verifyPhysicalMicrophone,
            verifyDSPDelayAndProbeBypass, verifyCalibratedPairProfile, verifyLocalNaming, verifyVolumeBalanceMute,
            verifySingleSpeakerAnalysis, verifyAutoStartAndSilenceClamp, verifyDisplayDefaultsAndIsolationFlag,
            verifyIsolationBuildBeforeDestroy, verifyCalibrationCycleOverLoopback, verifyDiscontinuityFlush,
            verifyMultiSecondCycle, verifyDeadObjectRecoveryAndTapSwitches, verifyPairSettingsProfiles, verifyTestChime,
            verifyCalibrationFades};
        try {
            for (auto family : before)
                family(context);
            // The speaker keys come back after the verdict line.
            ScopedSettingsRestore speakers(*store,
                {AirPlayDiscoveryService::leftSpeakerDefaultsKey, AirPlayDiscoveryService::rightSpeakerDefaultsKey});
            verifyLeftRightAssignment(context);
            for (auto family : after)
                family(context);
            // Here the guard is still alive when the verdict is written. On an interruption it is
            // unwound before the catch block, so the keys then come back ahead of the verdict.
            status = report.finish();
        } catch (const VerificationInterrupted& interruption) {
            // Every family's scope-exit actions have run on the way here.
            report.verify(false, "Vérification interrompue par " + interruption.signalName());
            status = report.finish();
        }
    }
    for (const auto& line : store->restoreTouchedKeys())
        DiagnosticLogger::shared().log(LogCategory::sync, line);
    mainQueue().drain();
    return status;
}

int runCoreAudioVerification()
{
    // SIGTERM, SIGINT and SIGHUP end the run through its own ways out (VerificationInterruption).
    auto signals = TerminationSignals::install([](int signalNumber) { VerificationInterruption::request(signalNumber); });
    // A failed installation is only logged: the checks still run, without the orderly way out on a
    // signal.
    if (!signals)
        DiagnosticLogger::shared().log(LogCategory::sync, "Signaux de fin non interceptés : " + signals.error().message, true);
    VerificationReport report;
    auto backend = audioBackendFromEnvironment(AudioBackendKind::pulse);
    // A backend error is carried over as the hardware error, so the single test below reports
    // both.
    auto hardware = backend ? createAudioHardware(*backend) : Result<std::shared_ptr<AudioHardware>>(backend.error());
    if (!hardware) {
        report.exception("Serveur de son", hardware.error());
        return report.finish();
    }
    auto defaults = FileUserDefaults::open(FileUserDefaults::kStandardDomain, DefaultsAccess::readWrite);
    if (!defaults) {
        report.exception("Réglages", defaults.error());
        return report.finish();
    }
    return runCoreAudioVerification(std::move(*hardware), std::move(*defaults));
}

} // namespace tandrel
