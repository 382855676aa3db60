// Families 22 to 24 of the verification run: per-pair settings profiles, the test chime and the
// calibration fades.
#include "selftest/VerificationFamilies.h"

#include "capture/AcousticTestChimeSynthesizer.h"
#include "capture/DSPProcessor.h"
#include "coordinator/AirPlayDiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "discovery/AirPlayDiscoveryService.h"
#include "selftest/PrintedNumber.h"
#include "selftest/ScopedSettingsRestore.h"
#include "selftest/VerificationContext.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

bool within(float value, float expected, float tolerance)
{
    return std::fabs(value - expected) <= tolerance;
}

// Peak of the left speaker's stream over the first sample of each frame.
int leftPeak(const SplitStereoQuantum& quantum)
{
    int peak = 0;
    for (const auto& frame : quantum.leftSpeakerPCM)
        peak = std::max(peak, std::abs(int(frame.left)));
    return peak;
}

// Feeds the same input `count` times and returns one left peak per quantum. `before(i)` runs ahead
// of quantum i, so what it changes can already show in peaks[i]. The processor keeps its state
// from one call to the next, which lets a fade run across the whole series.
std::vector<int> runQuanta(DSPProcessor& dsp, int count, const std::vector<float>& input,
    const std::function<void(int)>& before = {})
{
    std::vector<int> peaks;
    for (int i = 0; i < count; ++i) {
        if (before)
            before(i);
        peaks.push_back(leftPeak(dsp.processStereoQuantum(input)));
    }
    return peaks;
}

// Checks the profile's JSON form in two ways: a profile written and read back must be equal to
// itself, and a fixed older text must still be readable.
bool profileCodable()
{
    SpeakerPairSettingsProfile profile;
    profile.masterVolume = 0.55f;
    profile.balance = 0.2f;
    profile.interSpeakerDelayMs = -12.5f;
    profile.singleSpeakerMode = SingleSpeakerMode::dedicatedChannel;
    profile.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    auto roundTrip = SpeakerPairSettingsProfile::fromJSON(nlohmann::json::parse(profile.toJSON().dump()));
    // The older text also carries a volume for each speaker and a mute flag. The expected profile
    // below sets none of these, so reading must accept them and the comparison must not be upset
    // by them.
    auto older = SpeakerPairSettingsProfile::fromJSON(nlohmann::json::parse(
        R"json({"masterVolume":0.72,"leftSpeakerVolume":0.4,"rightSpeakerVolume":0.72,"isLeftMuted":true,"balance":-0.25,)json"
        R"json("interSpeakerDelayMs":42.5,"singleSpeakerMode":"Canal unique dédié (Gauche ou Droite uniquement)","updatedAt":0})json"));
    SpeakerPairSettingsProfile expectedOlder;
    expectedOlder.masterVolume = 0.72f;
    expectedOlder.balance = -0.25f;
    expectedOlder.interSpeakerDelayMs = 42.5f;
    expectedOlder.singleSpeakerMode = SingleSpeakerMode::dedicatedChannel;
    // The last condition is the counter-check: two profiles with different settings must not count
    // as equivalent, or a comparison that accepts everything would pass.
    return roundTrip && roundTrip->isEquivalentAudioSettings(profile) && *roundTrip == profile && older
        && older->isEquivalentAudioSettings(expectedOlder) && !older->isEquivalentAudioSettings(profile);
}

// The left speaker comes first in the key and "_" stands for a missing side, so "A" alone on the
// left and "A" alone on the right get different keys. With neither side there is no key at all.
bool pairKeysHold()
{
    return !StereoCoordinator::pairSettingsKey(std::nullopt, std::nullopt)
        && StereoCoordinator::pairSettingsKey("A", "B") == "A||B"
        && StereoCoordinator::pairSettingsKey("A", std::nullopt) == "A||_"
        && StereoCoordinator::pairSettingsKey(std::nullopt, "B") == "_||B";
}

} // namespace

void verifyPairSettingsProfiles(VerificationContext& context)
{
    // Declared before the coordinator, so these keys are put back after it is gone. removeAll()
    // makes the run start without stored profiles or values, whatever the user had.
    ScopedSettingsRestore restore(*context.defaults,
        {"Tandrel.SpeakerPairProfiles.v1", "Tandrel.CalibratedPairProfiles.v1", "Tandrel.MasterVolume", "Tandrel.Balance",
            "Tandrel.InterSpeakerDelayMs", "Tandrel.SingleSpeakerMode"});
    restore.removeAll();
    context.report.verify(profileCodable() && pairKeysHold(),
        "SpeakerPairSettingsProfile Codable (rétrocompatibilité v1.9.3 incluse) & pairSettingsKey vérifiés");

    // Both switches are written as false before makeCoordinator(), so the coordinator already
    // finds them off when it is built.
    ScopedSettingsRestore autoStart(*context.defaults, {"Tandrel.AutoConnectOnLaunch", "Tandrel.AutoResumeWithAssociatedApp"});
    context.defaults->set(StereoCoordinator::autoConnectOnLaunchKey, false);
    context.defaults->set(StereoCoordinator::autoResumeAssociatedAppKey, false);
    auto coordinator = context.makeCoordinator();
    // The cast is to a reference: a coordinator with another kind of discovery control would throw
    // std::bad_cast here.
    auto& discovery = *dynamic_cast<AirPlayDiscoveryControl&>(coordinator->discovery()).service();
    auto& dsp = *coordinator->dsp();
    // Changes only the right speaker; the left one stays VERIFY_PAIR_A throughout. The sync call
    // follows each assignment, and the checks below read the processor right after it.
    auto assignRight = [&](const char* id) {
        discovery.assignSpeaker(std::string(id), StereoChannelSide::right);
        coordinator->syncActivePairProfileIfNeeded();
    };
    auto setAudio = [&](float volume, float balance, float delay) {
        dsp.masterVolume.set(volume);
        dsp.balance.set(balance);
        dsp.interSpeakerDelayMs.set(delay);
    };

    discovery.assignSpeaker(std::string("VERIFY_PAIR_A"), StereoChannelSide::left);
    assignRight("VERIFY_PAIR_B");
    // The balance, delay and mode set for A+B all differ from what the next check expects of a new
    // pair, so any value carried over to A+C would show.
    setAudio(0.8f, -0.35f, 18.5f);
    coordinator->setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel);
    coordinator->saveActivePairProfileNow();

    // First visit to A+C, with nothing stored for it: balance and delay must be back at 0 and the
    // mode at monoMixdown. The master volume is not judged here.
    assignRight("VERIFY_PAIR_C");
    context.report.verify(within(dsp.balance.get(), 0, 0.001f) && within(dsp.interSpeakerDelayMs.get(), 0, 0.05f)
            && coordinator->singleSpeakerMode().get() == SingleSpeakerMode::monoMixdown,
        "Nouveau couple (A+C) : aucun héritage de balance, délai manuel ou mode de (A+B)");

    // A+C gets values far from those of A+B (volume 0.6 against 0.8, with a tolerance of 0.005),
    // so the checks after each switch can tell which profile was loaded.
    setAudio(0.6f, 0.45f, -120.0f);
    coordinator->saveActivePairProfileNow();
    assignRight("VERIFY_PAIR_B");
    context.report.verify(within(dsp.masterVolume.get(), 0.8f, 0.005f) && within(dsp.balance.get(), -0.35f, 0.005f)
            && within(dsp.interSpeakerDelayMs.get(), 18.5f, 0.05f)
            && coordinator->singleSpeakerMode().get() == SingleSpeakerMode::dedicatedChannel,
        "Retour sur couple mémorisé (A+B) : restauration fidèle du volume, balance, délai et mode");

    assignRight("VERIFY_PAIR_C");
    context.report.verify(within(dsp.masterVolume.get(), 0.6f, 0.005f) && within(dsp.balance.get(), 0.45f, 0.005f)
            && within(dsp.interSpeakerDelayMs.get(), -120.0f, 0.05f),
        "Aller-retour vers (A+C) : volume, balance et délai exacts restaurés");

    // Discovery and monitoring are stopped while the coordinator still exists. The explicit reset
    // then destroys it before the two restore objects write the user's settings back.
    coordinator->discovery().stopDiscovery();
    coordinator->processMonitor().stopMonitoring();
    coordinator.reset();
}

void verifyTestChime(VerificationContext& context)
{
    using Chime = AcousticTestChimeSynthesizer;
    bool startsSilent = std::fabs(Chime::sample(0, TestSignalMode::leftChime).first) < 0.001f
        && std::fabs(Chime::sample(0, TestSignalMode::rightChime).second) < 0.001f;
    float leftPeakValue = 0;
    float rightPeakValue = 0;
    float largestStep = 0;
    float previous = 0;
    // Compared with exact zero, without tolerance: the slightest leak of one side's chime into the
    // other fails the check.
    bool isolated = true;
    for (std::uint64_t frame = 0; frame < 44100; ++frame) {
        auto left = Chime::sample(frame, TestSignalMode::leftChime);
        auto right = Chime::sample(frame, TestSignalMode::rightChime);
        leftPeakValue = std::max(leftPeakValue, std::fabs(left.first));
        rightPeakValue = std::max(rightPeakValue, std::fabs(right.second));
        isolated = isolated && left.second == 0.0f && right.first == 0.0f;
        // A click is a jump between neighbouring samples. `previous` starts at 0, so the onset
        // from silence is measured too: a left chime that began at 0.5 would give a step of 0.5,
        // far over the 0.08 limit.
        largestStep = std::max(largestStep, std::fabs(left.first - previous));
        previous = left.first;
    }
    auto chordEnd = Chime::sample(56448, TestSignalMode::stereoChord);
    bool peaksOK = leftPeakValue > 0.5f && leftPeakValue <= 0.85f && rightPeakValue > 0.5f && rightPeakValue <= 0.85f;
    bool passed = startsSilent && peaksOK && isolated && largestStep < 0.08f && chordEnd.first == 0.0f
        && chordEnd.second == 0.0f;
    context.report.verify(passed,
        "Carillon de test doux style Apple : zéro clic au départ/fin de cycle, isolation G/D stricte, crête audible sans "
        "saturation (" + fixedNumber(std::max(leftPeakValue, rightPeakValue), 3) + ")");
}

// Runs one processor through fade-out, silent hold, calibration signal and fade-in. Each stage
// starts from the state the one before it left, so their order matters.
void verifyCalibrationFades(VerificationContext& context)
{
    DSPProcessor dsp;
    dsp.masterVolume.set(0.8f);
    dsp.balance.set(0.0f);
    std::vector<float> input(704, 0.8f);

    dsp.beginPreCalibrationFadeOut(1.0);
    auto fadeOut = runQuanta(dsp, 127, input);
    // Three points of the ramp: near full level at the start, a middle band at index 62 and almost
    // nothing at index 124. A fade that cuts off at once or starts late misses the middle band.
    bool fadeOutOK = fadeOut[0] >= 16683 && fadeOut[62] >= 6488 && fadeOut[62] <= 12047 && fadeOut[124] <= 555;
    // The input is still at 0.8, so a peak of exactly 0 shows that the processor itself holds the
    // silence after the fade.
    int afterFade = leftPeak(dsp.processStereoQuantum(input));
    fadeOutOK = fadeOutOK && dsp.isPreCalibrationFadeOutComplete() && afterFade == 0;

    // The signal is as long as one input block. The first quantum must carry it (peak over 10000),
    // and the next must be silent again although the input goes on.
    dsp.enqueueCalibrationSignal(std::vector<float>(704, 0.5f), [] {});
    int probe = leftPeak(dsp.processStereoQuantum(input));
    int held = leftPeak(dsp.processStereoQuantum(input));
    bool holdOK = probe > 10000 && held == 0;

    dsp.cancelCalibrationSignal(1.0);
    auto fadeIn = runQuanta(dsp, 127, input, [&](int i) {
        if (i == 40)
            dsp.cancelCalibrationSignal(1.0); // a second cancel must not restart the fade
    });
    // The second cancel runs just before quantum 40. A restarted fade would drop the level there,
    // so fadeIn[40] must not be below fadeIn[39], and the later points must still be reached on
    // time.
    bool fadeInOK = fadeIn[0] <= 369 && fadeIn[40] >= fadeIn[39] && fadeIn[62] >= 6488 && fadeIn[62] <= 12047
        && fadeIn[126] > 18164;
    context.report.verify(fadeOutOK && holdOK && fadeInOK,
        "Fade-out pré-signal 1,0 s, maintien silencieux inter-passes et fade-in post-signal 1,0 s (idempotent) vérifiés");
}

} // namespace tandrel
