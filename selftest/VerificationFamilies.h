#pragma once

namespace tandrel {

struct VerificationContext;

// The check families of the verification run, in the order the runner calls them. Each reports
// through the context's report, owns its fixtures and restores what it changed. Main thread only.

// Components, analysis and settings.
void verifyOutputEnumeration(VerificationContext& context); // 1
void verifySpeakerDecoding(VerificationContext& context); // 2
void verifyLeftRightAssignment(VerificationContext& context); // 3
void verifyHeadphoneClassification(VerificationContext& context); // 4
void verifyLocalOutputSession(VerificationContext& context); // 5
void verifyCalibrationAnalysis(VerificationContext& context); // 6
void verifyPhysicalMicrophone(VerificationContext& context); // 7
void verifyDSPDelayAndProbeBypass(VerificationContext& context); // 8
void verifyCalibratedPairProfile(VerificationContext& context); // 9
void verifyLocalNaming(VerificationContext& context); // 10
void verifyVolumeBalanceMute(VerificationContext& context); // 11
void verifySingleSpeakerAnalysis(VerificationContext& context); // 12
void verifyAutoStartAndSilenceClamp(VerificationContext& context); // 13
void verifyDisplayDefaultsAndIsolationFlag(VerificationContext& context); // 14

// Isolation, streaming, profiles and signals.
void verifyIsolationBuildBeforeDestroy(VerificationContext& context); // 15, Test 19
void verifyCalibrationCycleOverLoopback(VerificationContext& context); // 16, Test 20
void verifyDiscontinuityFlush(VerificationContext& context); // 17, Test 21
void verifyMultiSecondCycle(VerificationContext& context); // 18, Test 22
// 19 to 21 (Tests 23, 24A, 24B) share one tone child; 19 and 20 share one coordinator.
void verifyDeadObjectRecoveryAndTapSwitches(VerificationContext& context);
void verifyPairSettingsProfiles(VerificationContext& context); // 22
void verifyTestChime(VerificationContext& context); // 23
void verifyCalibrationFades(VerificationContext& context); // 24

} // namespace tandrel
