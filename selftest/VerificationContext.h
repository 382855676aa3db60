#pragma once

#include "capture/AudioCaptureEngine.h"
#include "core/AirPlaySpeaker.h"
#include "selftest/RecordingUserDefaults.h"
#include "selftest/VerificationReport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

class AudioHardware;
class StereoCoordinator;

// Faults the expected-failure runs ask for with TANDREL_VERIFY_FAULT; read only by the
// verification mode and its child.
struct VerificationFaults {
    bool receiverDropsAudio = false; // "receiver-drops-audio": the fake receivers discard audio
    bool silentChild = false; // "silent-child": the tone child renders zeros
    std::optional<std::string> unknown; // any other value, reported once

    static VerificationFaults parse(const char* value);
    static VerificationFaults fromEnvironment();
};

// What every family of the run shares. Main thread only.
struct VerificationContext {
    std::shared_ptr<AudioHardware> hardware;
    std::shared_ptr<RecordingUserDefaults> defaults;
    VerificationReport& report;
    VerificationFaults faults;
    std::string childExecutable = "/proc/self/exe";
    // Found by the output enumeration; used by the decoding, headphone and local output checks.
    std::optional<AirPlaySpeaker> builtInSpeaker;

    // Whether a calibration could record now: the families that run the microphone as a
    // calibration does ask this first.
    bool microphoneAuthorized() const;

    // A coordinator over the real audio layer, headless: scripted DNS-SD (nothing on the
    // network), the inert workspace and system services, and the run's settings store. The two
    // auto-start keys must be set false before (the families that make one do so).
    std::shared_ptr<StereoCoordinator> makeCoordinator() const;
};

// A capture engine's environment on the run's audio layer.
AudioCaptureEngine::Environment captureEnvironment(const VerificationContext& context);

// Waits that keep the main queue running, so that main-queue work (published values, stream
// completions posted there) goes on while a family waits.
void pumpMainQueueFor(std::chrono::steady_clock::duration duration);
// Polls `done` every `interval`, pumping the main queue, until it holds or `limit` passes.
bool pumpMainQueueUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit,
    std::chrono::steady_clock::duration interval = std::chrono::milliseconds(25));

// Wall clock, seconds since 1970.
double wallSecondsNow();

} // namespace tandrel
