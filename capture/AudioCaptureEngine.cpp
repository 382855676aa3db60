/*
 * Captures system audio through a process tap read by a private aggregate device, whose IO proc
 * feeds the engine's input handler. Start, routing changes, the mute setting and calibration
 * isolation all go through one builder, which chooses what to tap; its result becomes current only
 * when it is promoted. A change while capturing builds the new tap beside the old one, waits
 * briefly for its first callbacks, promotes it and then destroys the old one. tapRebuildLock_
 * guards the tap's handles and routing, and a token names the IO proc that is current. Published
 * values are set on the main queue.
 */
#include "capture/AudioCaptureEngine.h"

#include "core/Contains.h"
#include "core/DiagnosticLogger.h"
#include "core/UUID.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/realtime/AudioThreadPriority.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr const char* kCaptureErrorDomain = "com.quillmarsh.Tandrel.Capture";
constexpr PropertyAddress kProcessObjectListAddress { audio_property::kProcessObjectList, AudioScope::global,
    kAudioElementMain };
constexpr PropertyAddress kTranslatePIDAddress { audio_property::kTranslatePIDToProcessObject, AudioScope::global,
    kAudioElementMain };
constexpr PropertyAddress kIsRunningOutputAddress { audio_property::kProcessIsRunningOutput, AudioScope::global,
    kAudioElementMain };
constexpr PropertyAddress kInputStreamFormatAddress { audio_property::kStreamFormat, AudioScope::input,
    kAudioElementMain };
constexpr PropertyAddress kBufferFrameSizeAddress { audio_property::kBufferFrameSize, AudioScope::global,
    kAudioElementMain };
constexpr PropertyAddress kNominalSampleRateAddress { audio_property::kNominalSampleRate, AudioScope::global,
    kAudioElementMain };
// The IO cycle of a capture that isolates for a calibration, and of the one that takes over when
// the isolation ends, for its first second: quanta then come every cycle, not in the batches of a
// device whose cycle is long (a sound server read in batches), while the hand-over settles.
constexpr std::chrono::milliseconds kShortIOCycle { 10 };
// How long the short cycle lasts after isolation ends, counted from the latest scheduling of the
// restore.
constexpr std::chrono::seconds kShortCyclesAfterIsolation { 1 };

void logCapture(const std::string& message, bool isError = false)
{
    DiagnosticLogger::shared().log(LogCategory::capture, message, isError);
}

// A process ID of 0 stands for the running process.
std::int32_t resolveOwnPID(std::int32_t pid)
{
    return pid != 0 ? pid : static_cast<std::int32_t>(::getpid());
}

// Every description gets a fresh UUID. The aggregate device finds its tap by that UUID, so the
// description that created the tap must be the one used to build the device.
ProcessTapDescription describeTap(ProcessTapDescription description, std::string name, TapMuteBehavior mute)
{
    description.name = std::move(name);
    description.uuid = makeUUIDString();
    description.isPrivate = true;
    description.muteBehavior = mute;
    return description;
}

} // namespace

// Shared by one IO proc's block and the build that waits for it to run.
struct AudioCaptureEngine::ReadyState {
    std::shared_ptr<DispatchSemaphore> semaphore;
    // How many IO callbacks must have run before the waiting build is released.
    int targetCallbackCount = 1;
    int callbackCount = 0; // the IO queue is serial: only its blocks touch these two
    bool signalled = false;
};

std::shared_ptr<AudioCaptureEngine> AudioCaptureEngine::create(Environment environment)
{
    // The relays below are made from the shared pointer, which does not exist until the
    // constructor has returned. This is why construction goes through a factory.
    auto engine = std::shared_ptr<AudioCaptureEngine>(new AudioCaptureEngine(std::move(environment)));
    engine->drainRelay_ = CallRelay::make<AudioCaptureEngine, &AudioCaptureEngine::runScheduledDrain>(engine);
    engine->clockQuantumRelay_ = CallRelay::make<AudioCaptureEngine, &AudioCaptureEngine::emitClockQuantum>(engine);
    return engine;
}

AudioCaptureEngine::AudioCaptureEngine(Environment environment)
    : hardware_(std::move(environment.hardware))
    , clock_(environment.clock ? std::move(environment.clock) : CaptureClock::system())
    , ownPID_(resolveOwnPID(environment.ownPID))
    , continuity_("Capture engine", targetSampleRate, [](const std::string& line) { logCapture(line); })
    , ringBuffer_(static_cast<std::size_t>(ringCapacityFrames) * 2, 0.0f)
{
    constexpr const char* ioLabel = "com.quillmarsh.Tandrel.CoreAudioIOProc";
    constexpr const char* emissionLabel = "com.quillmarsh.Tandrel.AudioEmission";
    // A caller that supplies its own emission queue gets a separate IO queue that is not tied to
    // it.
    if (environment.emissionQueue) {
        emissionQueue_ = std::move(environment.emissionQueue);
        ioQueue_ = SerialQueue::create(ioLabel);
        return;
    }
    // Where the hardware reads on a thread of its own, both queues run there, between its reads:
    // each batch of input is resampled, emitted, processed and sent by the thread that read it,
    // with no hand-off to another thread (that thread is raised for audio by the hardware).
    if (auto input = hardware_ ? hardware_->makeInputQueue(emissionLabel) : nullptr) {
        // The IO queue is created from the input queue first, because the next line moves that
        // queue away.
        ioQueue_ = SerialQueue::create(ioLabel, *input);
        emissionQueue_ = std::move(input);
        return;
    }
    // The IO queue shares the emission queue's thread: the drain that each IO block posts runs
    // right after it, without waking another thread in every cycle.
    auto emission = SerialQueue::create(emissionLabel);
    ioQueue_ = SerialQueue::create(ioLabel, *emission);
    // The thread that takes the device's cycles and runs the road to the sends: the capture's
    // own, raised as the sound server's reading thread is.
    emission->async([] { AudioThreadPriority::shared().raiseCurrentThread("emission"); });
    emissionQueue_ = std::move(emission);
}

AudioCaptureEngine::~AudioCaptureEngine()
{
    // Nothing can call in any more; what is left running is released here so that no tap,
    // aggregate device or IO proc outlives its owner.
    {
        // The clock's thread is ended before the tap objects are released, and its lock is dropped
        // again before tapRebuildLock_ is taken.
        std::lock_guard generator(generatorLock_);
        isHighPrecisionGeneratorActive_ = false;
        stopQuantumClockLocked();
        endQuantumClockThreadLocked();
    }
    stopSilentKeepAliveEngine();
    std::lock_guard lock(tapRebuildLock_);
    {
        std::lock_guard tokens(ioTokenLock_);
        // Zero means that no IO proc is current. It is set before the objects are destroyed.
        activeIOProcToken_ = 0;
    }
    if (hardware_ && !hardware_->acceptsCallsOnThisThread()) {
        // The last owner let go in a task on the hardware's reading thread (an IO block held the
        // engine): the hardware refuses calls there, so the objects go from another thread.
        globalQueue().async([hardware = hardware_, tap = tapObjectID_, aggregate = aggregateDeviceID_,
                                ioProc = ioProcID_] { destroyTapObjects(*hardware, tap, aggregate, ioProc); });
        return;
    }
    cleanupCoreAudioObjectsLocked();
}

// MARK: Published settings

void AudioCaptureEngine::setMuteLocalSpeakersWhenStreaming(bool mute)
{
    // Setting the same value again must not rebuild the tap.
    if (mute == muteLocalSpeakersWhenStreaming_.get())
        return;
    // The atomic copy is written before the swap because the builder reads it to choose the mute
    // behaviour. Without a running capture the swap does nothing, and the next start picks the
    // value up.
    muteLocalWhenStreaming_.store(mute);
    muteLocalSpeakersWhenStreaming_.set(mute);
    hotSwapProcessTapIfNeeded(false, false);
}

void AudioCaptureEngine::setTestSignalMode(TestSignalMode mode)
{
    currentTestSignalMode_.store(mode);
    if (mode != TestSignalMode::systemAudio) {
        std::lock_guard lock(testSynthLock_);
        // Choosing a test signal, even the one already playing, starts it again from its first
        // frame.
        testElapsedFrames_ = 0;
    }
    testSignalMode_.set(mode);
    logCapture("Mode générateur/capture: " + std::string(rawValue(mode)));
}

// MARK: Hardware queries

std::optional<AudioObjectID> AudioCaptureEngine::translatePIDToProcessObject(AudioHardware& hardware, std::int32_t pid)
{
    auto object = hardware.getUInt32(kAudioSystemObject, kTranslatePIDAddress, static_cast<std::uint32_t>(pid));
    // A failed call and an unknown object are treated alike: the process has no audio object at
    // the moment.
    if (!object.ok() || *object == kAudioObjectUnknown)
        return std::nullopt;
    return *object;
}

std::optional<AudioObjectList> AudioCaptureEngine::queryLiveProcessObjectIDs() const
{
    auto list = hardware_->getObjectList(kAudioSystemObject, kProcessObjectListAddress);
    // No value means that the list could not be read, which differs from an empty list. The
    // builder then skips its liveness filtering instead of dropping every target.
    if (!list.ok())
        return std::nullopt;
    return std::move(list).value();
}

bool AudioCaptureEngine::isAnyProcessRunningOutput(const std::vector<AudioObjectID>& objects) const
{
    for (auto object : objects) {
        if (object == kAudioObjectUnknown)
            continue;
        // A process whose state cannot be read counts as not playing.
        auto running = hardware_->getUInt32(object, kIsRunningOutputAddress);
        if (running.ok() && *running != 0)
            return true;
    }
    return false;
}

// Finds out whether capture is allowed by creating a tap and destroying it at once. The tap is
// unmuted, so what is playing stays audible, and no device is built on it, so no sound is read.
bool AudioCaptureEngine::checkAudioCapturePermission(AudioHardware& hardware, std::int32_t ownPID)
{
    std::vector<AudioObjectID> excluded;
    if (auto own = translatePIDToProcessObject(hardware, resolveOwnPID(ownPID)))
        excluded.push_back(*own);
    auto description = describeTap(ProcessTapDescription::stereoGlobalExcluding(std::move(excluded)),
        "TandrelPermissionProbeTap", TapMuteBehavior::unmuted);
    auto tap = hardware.createProcessTap(description);
    if (!tap.ok() || *tap == kAudioObjectUnknown)
        return false;
    hardware.destroyProcessTap(*tap);
    return true;
}

// MARK: Building the tap

Result<AudioCaptureEngine::ActiveTapResources> AudioCaptureEngine::createAndStartTapObjectsLocked(bool shortCycles)
{
    // The exchange clears the flag as it reads it, so one request makes exactly one build fail and
    // a retry goes through.
    if (forceNextTapCreationFailureOnceForVerification.exchange(false))
        return Error { kCaptureErrorDomain, -1, "Simulated Process Tap creation failure (check)" };

    // Builds a tap, an aggregate device and an IO proc in that order and starts the device, with
    // tapRebuildLock_ held by the caller. The engine's current handles stay untouched: the caller
    // decides when to promote the result. A failing step destroys what the earlier steps made, in
    // reverse order.
    const auto rawOwn = translatePIDToProcessObject(*hardware_, ownPID_);
    const auto live = queryLiveProcessObjectIDs();
    std::optional<AudioObjectID> own = rawOwn;
    // An own object that is missing from the live list is not put in the tap's list. If the live
    // list could not be read, the translated object is used as it is.
    if (own && live && !contains(*live, *own))
        own = std::nullopt;
    const std::vector<AudioObjectID> ownList
        = own ? std::vector<AudioObjectID> { *own } : std::vector<AudioObjectID> {};

    const bool muteLocal = muteLocalWhenStreaming_.load();
    const TapMuteBehavior streamingMute = muteLocal ? TapMuteBehavior::mutedWhenTapped : TapMuteBehavior::unmuted;
    // Leaves out the engine's own process, so that its own output does not raise the number of
    // callbacks expected below. An unreadable list counts as nothing playing.
    auto anyOtherLiveProcessPlays = [&] {
        if (!live)
            return false;
        std::vector<AudioObjectID> others;
        for (auto object : *live) {
            if (!own || object != *own)
                others.push_back(object);
        }
        return isAnyProcessRunningOutput(others);
    };

    ProcessTapDescription description;
    std::string label;
    ActiveTapResources resources;
    resources.excludedOwnObjID = own;
    std::vector<AudioObjectID> kept;
    // Isolation comes before the routing mode and mutes whatever the user's setting says. The
    // routing stays stored and applies again when isolation ends.
    if (isCalibrationIsolationActive_.load()) {
        description = describeTap(ProcessTapDescription::stereoGlobalExcluding(ownList), "TandrelProcessTap",
            TapMuteBehavior::mutedWhenTapped);
        resources.isGlobalMutedTap = true;
        resources.expectActiveCallbacks = anyOtherLiveProcessPlays();
        label = "Global calibration isolation";
    } else if (currentRoutingMode_ == AudioRoutingMode::allSystemAudio) {
        description
            = describeTap(ProcessTapDescription::stereoGlobalExcluding(ownList), "TandrelProcessTap", streamingMute);
        resources.isGlobalMutedTap = muteLocal;
        resources.expectActiveCallbacks = anyOtherLiveProcessPlays();
        label = "All Mac Audio";
    } else {
        for (auto target : targetProcessObjectIDs_) {
            // The own process is skipped even when it was dropped from the live list above, which
            // is why the raw translation is compared as well.
            if ((own && target == *own) || (rawOwn && target == *rawOwn))
                continue;
            if (live && !contains(*live, target))
                continue;
            kept.push_back(target);
        }
        if (!kept.empty()) {
            description = describeTap(ProcessTapDescription::stereoMixdownOf(kept), "TandrelProcessTap", streamingMute);
            resources.expectActiveCallbacks = isAnyProcessRunningOutput(kept);
            label = "Target apps (objIDs=" + objectListText(kept) + ")";
        } else {
            // With no target left, the tap listens to the engine's own process, unmuted. The
            // capture thus keeps a device and an IO proc while it waits for an app.
            description = describeTap(
                ProcessTapDescription::stereoMixdownOf(ownList), "TandrelProcessTap", TapMuteBehavior::unmuted);
            resources.isPlaceholderSelfLoop = true;
            label = "Waiting for target app";
        }
    }

    auto tap = hardware_->createProcessTap(description);
    // A call that succeeds but returns the unknown object counts as a failure too.
    auto failed = [](const Result<AudioObjectID>& result) { return !result.ok() || *result == kAudioObjectUnknown; };
    if (failed(tap) && !isCalibrationIsolationActive_.load() && currentRoutingMode_ == AudioRoutingMode::selectedApps
        && !resources.isPlaceholderSelfLoop) {
        // A target may have exited since the routing was computed: retry once with the survivors.
        std::vector<AudioObjectID> stillAlive;
        if (auto liveNow = queryLiveProcessObjectIDs()) {
            for (auto target : kept) {
                if (contains(*liveNow, target))
                    stillAlive.push_back(target);
            }
        } else {
            stillAlive = kept;
        }
        // Retrying makes sense only with a different list. With targets 71 and 84 of which 84 has
        // exited, the second attempt taps 71 alone. If nobody survived, if nothing changed or if
        // the live list is unreadable, the placeholder is used instead.
        if (!stillAlive.empty() && stillAlive != kept) {
            description
                = describeTap(ProcessTapDescription::stereoMixdownOf(stillAlive), "TandrelProcessTap", streamingMute);
            resources.expectActiveCallbacks = isAnyProcessRunningOutput(stillAlive);
            label = "Target apps (resynced=" + objectListText(stillAlive) + ")";
        } else {
            description = describeTap(
                ProcessTapDescription::stereoMixdownOf(ownList), "TandrelProcessTap", TapMuteBehavior::unmuted);
            resources.isPlaceholderSelfLoop = true;
            resources.expectActiveCallbacks = false;
            label = "Waiting for target app (target closed)";
        }
        tap = hardware_->createProcessTap(description);
    }
    if (failed(tap)) {
        const AudioStatus status = tap.ok() ? kAudioStatusOK : tap.error().code;
        logCapture("Échec AudioHardwareCreateProcessTap (OSStatus=" + std::to_string(status) + ")", true);
        return audioStatusError(
            status, "Unable to create CoreAudio Process Tap (code " + std::to_string(status) + ").");
    }
    resources.tapID = *tap;

    AggregateDeviceDescription aggregate;
    aggregate.name = "TandrelAggregateTap";
    aggregate.uid = makeUUIDString();
    aggregate.isPrivate = true;
    aggregate.tapAutoStart = true;
    // Uses the UUID of the latest description, which is the retried one if the first attempt
    // failed.
    aggregate.taps = { AggregateTap { description.uuid, true } };
    auto device = hardware_->createAggregateDevice(aggregate);
    if (!device.ok() || *device == kAudioObjectUnknown) {
        const AudioStatus status = device.ok() ? kAudioStatusOK : device.error().code;
        // The tap belongs to nobody else yet, so it has to be released before returning.
        hardware_->destroyProcessTap(resources.tapID);
        logCapture("Échec AudioHardwareCreateAggregateDevice (OSStatus=" + std::to_string(status) + ")", true);
        return audioStatusError(
            status, "Unable to create CoreAudio aggregate device (code " + std::to_string(status) + ").");
    }
    resources.aggID = *device;

    // Only 32-bit float input is read as samples; any other format is never reinterpreted.
    bool isFloatInput = true;
    if (auto format = hardware_->getStreamFormat(resources.aggID, kInputStreamFormatAddress); format.ok()) {
        if (format->sampleRate > 0)
            resources.nativeSampleRate = format->sampleRate;
        isFloatInput = format->isFloat() && format->bitsPerChannel == 32;
    }

    {
        std::lock_guard tokens(ioTokenLock_);
        // The token is drawn before the IO proc exists because its block carries the token by
        // value. Until promotion, the active token is still that of the previous IO proc.
        resources.ioProcToken = nextIOProcToken_++;
    }
    // A muted or playing source must deliver two callbacks before it counts as ready. Otherwise
    // the first is enough.
    resources.targetCallbackCount = (resources.isGlobalMutedTap || resources.expectActiveCallbacks) ? 2 : 1;
    resources.readySemaphore = std::make_shared<DispatchSemaphore>(0);
    auto ready = std::make_shared<ReadyState>();
    ready->semaphore = resources.readySemaphore;
    ready->targetCallbackCount = resources.targetCallbackCount;

    // The block owns what it needs and holds the engine weakly, so a late callback cannot keep a
    // released engine alive for longer than one call. Callbacks are counted before the engine is
    // looked up, and the semaphore is signalled only once.
    auto block = [weak = weak_from_this(), ready, token = resources.ioProcToken, rate = resources.nativeSampleRate,
                     placeholder = resources.isPlaceholderSelfLoop,
                     isFloatInput](ConstAudioBufferList input, const AudioTimeStamp&) {
        ++ready->callbackCount;
        if (!ready->signalled && ready->callbackCount >= ready->targetCallbackCount) {
            ready->signalled = true;
            ready->semaphore->signal();
        }
        if (auto engine = weak.lock())
            engine->handleCoreAudioInput(input, token, rate, placeholder, isFloatInput);
    };
    auto ioProc = hardware_->createIOProc(resources.aggID, ioQueue_, std::move(block));
    if (!ioProc.ok() || *ioProc == kInvalidIOProcID) {
        const AudioStatus status = ioProc.ok() ? kAudioStatusOK : ioProc.error().code;
        hardware_->destroyAggregateDevice(resources.aggID);
        hardware_->destroyProcessTap(resources.tapID);
        return audioStatusError(status, "Unable to register CoreAudio IOProc (code " + std::to_string(status) + ").");
    }
    resources.ioProcID = *ioProc;
    // Done before the device starts, so that its first cycles are already short. The former length
    // travels with the resources and is kept for the restore.
    if (shortCycles)
        resources.shortenedFromCycle = shortenIOCycleLocked(resources.aggID);

    // A failed start is logged but does not fail the build. A hot swap then simply waits until its
    // time limit and goes on.
    if (auto status = hardware_->startDevice(resources.aggID, resources.ioProcID); status != kAudioStatusOK)
        logCapture("Avertissement AudioDeviceStart: code " + std::to_string(status), true);

    const bool mutedChoice = description.muteBehavior == TapMuteBehavior::mutedWhenTapped;
    logCapture("CoreAudio Process Tap actif [" + label + "] (tapID=" + std::to_string(resources.tapID) + ", aggID="
        + std::to_string(resources.aggID) + ", " + std::to_string(static_cast<long long>(resources.nativeSampleRate))
        + "Hz → 44100Hz, muteLocal=" + (mutedChoice ? "true" : "false") + ")");
    return resources;
}

// Makes freshly built objects the engine's current ones and overwrites the old handles without
// releasing them. A caller that replaces a tap must therefore have saved the old handles first.
void AudioCaptureEngine::promoteTapResourcesLocked(const ActiveTapResources& resources, bool resetResamplerBoundary)
{
    // After a swap, the last sample of the old tap must not be interpolated with the first one of
    // the new tap, so the resampler starts afresh.
    if (resetResamplerBoundary) {
        std::lock_guard ring(ringLock_);
        hasPrevSample_ = false;
        resamplePhase_ = 0;
    }
    {
        std::lock_guard tokens(ioTokenLock_);
        // From here on the new IO proc is the current one, while the old device may still be
        // running until the caller destroys it.
        activeIOProcToken_ = resources.ioProcToken;
    }
    tapObjectID_ = resources.tapID;
    aggregateDeviceID_ = resources.aggID;
    inputDevice_.store(resources.aggID);
    ioProcID_ = resources.ioProcID;
    isTapPlaceholderSelfLoop_ = resources.isPlaceholderSelfLoop;
    shortenedFromCycle_ = resources.shortenedFromCycle;
    isCurrentTapGlobalMuted_ = resources.isGlobalMutedTap;
    excludedOwnProcessObjectID_ = resources.excludedOwnObjID;
    // Always through the main queue: a subscriber runs without tapRebuildLock held.
    mainQueue().async([weak = weak_from_this(), rate = resources.nativeSampleRate] {
        if (auto engine = weak.lock())
            engine->nativeSampleRate_.set(rate);
    });
}

// Releases in the reverse order of creation: the device is stopped, then the IO proc, the device
// and the tap are destroyed. Unknown handles are skipped, so it can be called when nothing was
// built. It works on values alone, which lets the destructor run it on another thread.
void AudioCaptureEngine::destroyTapObjects(
    AudioHardware& hardware, AudioObjectID tap, AudioObjectID aggregate, std::optional<IOProcID> ioProc)
{
    if (ioProc && aggregate != kAudioObjectUnknown) {
        hardware.stopDevice(aggregate, *ioProc);
        hardware.destroyIOProc(aggregate, *ioProc);
        hardware.destroyAggregateDevice(aggregate);
    } else if (aggregate != kAudioObjectUnknown) {
        hardware.destroyAggregateDevice(aggregate);
    }
    if (tap != kAudioObjectUnknown)
        hardware.destroyProcessTap(tap);
}

void AudioCaptureEngine::cleanupCoreAudioObjectsLocked()
{
    // Leaves the active token alone. Callers set it to 0 beforehand.
    destroyTapObjects(*hardware_, tapObjectID_, aggregateDeviceID_, ioProcID_);
    ioProcID_.reset();
    aggregateDeviceID_ = kAudioObjectUnknown;
    inputDevice_.store(kAudioObjectUnknown);
    tapObjectID_ = kAudioObjectUnknown;
    isTapPlaceholderSelfLoop_ = false;
    shortenedFromCycle_.reset();
    isCurrentTapGlobalMuted_ = false;
}

// A device that cannot shorten its cycle (a machine's device, the simulator's) keeps it: its IO
// calls already come as they are due.
std::optional<std::uint32_t> AudioCaptureEngine::shortenIOCycleLocked(AudioObjectID device)
{
    // Returns the previous cycle in frames if the cycle was shortened, and nothing if the device
    // was left as it was. The caller stores the result, which thus also tells whether there is
    // something to restore.
    const auto cycle = hardware_->getUInt32(device, kBufferFrameSizeAddress);
    const auto rate = hardware_->getFloat64(device, kNominalSampleRateAddress);
    if (!cycle.ok() || !rate.ok())
        return std::nullopt;
    // At 48000 Hz the 10 ms cycle is 480 frames. A device running at 1024 is set to 480 and 1024
    // is returned, while one already at 256 keeps its shorter cycle.
    const auto frames = static_cast<std::uint32_t>(std::lround(*rate * std::chrono::duration<double>(kShortIOCycle).count()));
    if (frames == 0 || frames >= *cycle)
        return std::nullopt;
    if (hardware_->setProperty(device, kBufferFrameSizeAddress, PropertyValue { frames }) != kAudioStatusOK)
        return std::nullopt;
    return *cycle;
}

void AudioCaptureEngine::scheduleIOCycleRestoreLocked()
{
    // Each call makes earlier pending restores void, so that the full second is counted from the
    // latest transition.
    const std::uint64_t generation = ++ioCycleRestoreGeneration_;
    globalQueue().asyncAfter(kShortCyclesAfterIsolation, [weak = weak_from_this(), generation] {
        if (auto engine = weak.lock())
            engine->restoreIOCycle(generation);
    });
}

void AudioCaptureEngine::restoreIOCycle(std::uint64_t generation)
{
    std::lock_guard lock(tapRebuildLock_);
    // Skips the restore if a newer one is scheduled, if isolation has begun again and still needs
    // short cycles, or if there is no shortened cycle to undo, for example after a stop released
    // the device.
    if (generation != ioCycleRestoreGeneration_ || isCalibrationIsolationActive_.load() || !shortenedFromCycle_)
        return;
    hardware_->setProperty(aggregateDeviceID_, kBufferFrameSizeAddress, PropertyValue { *shortenedFromCycle_ });
    shortenedFromCycle_.reset();
}

// MARK: Start and stop

Status AudioCaptureEngine::startCapture()
{
    // The whole start runs under the lock: two concurrent starts must not both build, and a stop
    // that runs meanwhile must not stop the watchdog of the capture that follows it.
    std::lock_guard lock(tapRebuildLock_);
    // A second start while capturing succeeds and changes nothing.
    if (isCapturingLocked_)
        return {};
    resetRingBuffer();
    {
        // Made now, so that it is running and raised before an isolation needs it.
        std::lock_guard generator(generatorLock_);
        startQuantumClockThreadLocked();
    }
    // Started before the tap is built, so the failure path below has to stop it again.
    startSilentKeepAliveEngine();
    // Isolation may have been switched on before the capture. The first tap is then built for it
    // directly, with short cycles.
    auto built = createAndStartTapObjectsLocked(isCalibrationIsolationActive_.load());
    if (!built.ok()) {
        stopSilentKeepAliveEngine();
        return built.error();
    }
    promoteTapResourcesLocked(*built, false);
    isCapturingLocked_ = true;
    // Observers see the published flag change later, on the main queue. Decisions under the lock
    // use isCapturingLocked_, which is already set.
    mainQueue().async([weak = weak_from_this()] {
        if (auto engine = weak.lock())
            engine->isCapturing_.set(true);
    });
    return {};
}

void AudioCaptureEngine::stopCapture()
{
    // The generator and its clock are stopped before tapRebuildLock_ is taken, so that
    // generatorLock_ is not requested here while holding it.
    setHighPrecisionGeneratorActive(false);
    {
        std::lock_guard generator(generatorLock_);
        stopQuantumClockLocked(); // a hand-over's bridge too
    }
    {
        std::lock_guard lock(tapRebuildLock_);
        isCapturingLocked_ = false;
        // Stopping also ends isolation, so the next start follows the stored routing.
        isCalibrationIsolationActive_.store(false);
        excludedOwnProcessObjectID_.reset();
        {
            std::lock_guard tokens(ioTokenLock_);
            activeIOProcToken_ = 0;
        }
        cleanupCoreAudioObjectsLocked();
        stopSilentKeepAliveEngine();
        resetRingBuffer();
        mainQueue().async([weak = weak_from_this()] {
            if (auto engine = weak.lock())
                engine->isCapturing_.set(false);
        });
    }
    logCapture("Capture CoreAudio Process Tap arrêtée et buffers vidés.");
}

// MARK: Hot swap

bool AudioCaptureEngine::routingBuildsGlobalMutedTapLocked() const
{
    // Tells whether normal routing would want the same kind of tap as isolation, which is global
    // and muted. If so, leaving isolation can keep the current tap.
    return currentRoutingMode_ == AudioRoutingMode::allSystemAudio && muteLocalWhenStreaming_.load();
}

void AudioCaptureEngine::hotSwapProcessTapIfNeeded(bool isCalibrationTransition, bool stopHighPrecisionOnPromote)
{
    // A unique_lock, because it has to be released before the callback at the end of a successful
    // swap.
    std::unique_lock lock(tapRebuildLock_);
    if (!isCapturingLocked_)
        return;
    // Saved now because promotion overwrites these members, and the old objects must outlive the
    // build.
    const AudioObjectID oldTap = tapObjectID_;
    const AudioObjectID oldAggregate = aggregateDeviceID_;
    const std::optional<IOProcID> oldIOProc = ioProcID_;
    auto readyWait = [](const ActiveTapResources& resources) {
        using namespace std::chrono_literals;
        // The wait has a limit and its outcome is ignored: a silent source delays the swap by at
        // most 150 ms, a placeholder by 15 ms, and the new tap is promoted either way. Until then
        // the old tap remains current.
        resources.readySemaphore->waitFor(resources.isPlaceholderSelfLoop ? 15ms : 150ms);
    };

    // Both directions of a calibration transition use short cycles. Any other rebuild does so only
    // while isolation is active.
    const bool shortCycles = isCalibrationTransition || isCalibrationIsolationActive_.load();
    auto built = createAndStartTapObjectsLocked(shortCycles);
    if (built.ok()) {
        readyWait(*built);
        promoteTapResourcesLocked(*built, true);
        // Isolation is already off during such a transition only when it is ending, which is when
        // the short cycle should expire.
        if (isCalibrationTransition && !isCalibrationIsolationActive_.load())
            scheduleIOCycleRestoreLocked();
        // The generator is let go only after the new tap has been promoted, so it covers the time
        // of the change.
        if (stopHighPrecisionOnPromote)
            deactivateHighPrecisionGeneratorOnTapHandoff();
        destroyTapObjects(*hardware_, oldTap, oldAggregate, oldIOProc);
        std::string detail;
        if (isCalibrationIsolationActive_.load()) {
            detail = "isolation calibration globale";
        } else {
            detail = std::string("mode=") + std::string(rawValue(currentRoutingMode_))
                + ", cibles=" + objectListText(targetProcessObjectIDs_);
        }
        logCapture("Reconfiguration atomique du CoreAudio Process Tap réussie (" + detail + ").");
        // The callback runs without the lock, so it may call back into the engine. Calibration
        // transitions do not announce themselves this way.
        lock.unlock();
        if (!isCalibrationTransition)
            onTapReconfiguredOrAudioResumed_();
        return;
    }

    const Error& error = built.error();
    // A failed build normally keeps the old tap, as old sound is better than none. The exception
    // is a global muted tap that has lost its reason: after isolation with selected apps, for
    // instance, keeping it would leave the other apps silent on the local speakers.
    const bool mutedTapMustGo = isCurrentTapGlobalMuted_ && !isCalibrationIsolationActive_.load()
        && (isCalibrationTransition || !routingBuildsGlobalMutedTapLocked());
    if (mutedTapMustGo) {
        logCapture("Erreur reconfiguration atomique en sortie d'isolation calibration (" + error.message
                + ") — libération immédiate du tap global muté et tentative de reprise.",
            true);
        {
            std::lock_guard tokens(ioTokenLock_);
            activeIOProcToken_ = 0;
        }
        // Here the old tap is released before the second attempt, so the speakers are heard again
        // even if that attempt fails too.
        cleanupCoreAudioObjectsLocked();
        auto retried = createAndStartTapObjectsLocked(shortCycles);
        if (retried.ok()) {
            readyWait(*retried);
            promoteTapResourcesLocked(*retried, true);
            if (isCalibrationTransition)
                scheduleIOCycleRestoreLocked();
            logCapture("Reprise du Process Tap réussie après erreur de sortie d'isolation calibration.");
            if (stopHighPrecisionOnPromote)
                deactivateHighPrecisionGeneratorOnTapHandoff();
            lock.unlock();
            if (!isCalibrationTransition)
                onTapReconfiguredOrAudioResumed_();
            return;
        }
        logCapture(
            "Échec de reprise du Process Tap après libération du tap global muté: " + retried.error().message, true);
    } else {
        logCapture("Erreur reconfiguration atomique du Tap (ancien tap conservé): " + error.message, true);
    }
    // The generator is handed off after a failure as well, so it does not keep running for a tap
    // that never came.
    if (stopHighPrecisionOnPromote)
        deactivateHighPrecisionGeneratorOnTapHandoff();
}

void AudioCaptureEngine::applyRoutingConfiguration(AudioRoutingMode mode, std::vector<AudioObjectID> targetObjectIDs)
{
    {
        std::lock_guard lock(tapRebuildLock_);
        // The lists are compared in order, so the same targets in a different order count as a
        // change.
        if (mode == currentRoutingMode_ && targetObjectIDs == targetProcessObjectIDs_)
            return;
        currentRoutingMode_ = mode;
        targetProcessObjectIDs_ = std::move(targetObjectIDs);
        // During isolation the new routing waits for its end.
        if (!isCapturingLocked_ || isCalibrationIsolationActive_.load())
            return;
    }
    hotSwapProcessTapIfNeeded(false, false);
}

void AudioCaptureEngine::ensureOwnProcessExcludedIfNeeded()
{
    {
        std::lock_guard lock(tapRebuildLock_);
        const bool global
            = currentRoutingMode_ == AudioRoutingMode::allSystemAudio || isCalibrationIsolationActive_.load();
        // Only a global tap excludes the own process, and once an exclusion is recorded there is
        // nothing left to add.
        if (!isCapturingLocked_ || !global || excludedOwnProcessObjectID_)
            return;
    }
    // The process may still have no audio object. Nothing is rebuilt then, and a later call can
    // try again.
    if (!translatePIDToProcessObject(*hardware_, ownPID_))
        return;
    logCapture("Tandrel CoreAudio AudioObjectID detected after initialization → rebuilding Process Tap for clean "
               "self-exclusion.");
    hotSwapProcessTapIfNeeded(false, false);
}

// MARK: Calibration isolation

bool AudioCaptureEngine::isCurrentTapReusableLocked()
{
    // Isolation can take over a tap only if it is global and muted and all its objects exist.
    if (!isCurrentTapGlobalMuted_ || tapObjectID_ == kAudioObjectUnknown || aggregateDeviceID_ == kAudioObjectUnknown
        || !ioProcID_)
        return false;
    const auto own = translatePIDToProcessObject(*hardware_, ownPID_);
    // The exclusion must still match the process. A tap built without one is usable only while the
    // process still has no audio object, and one that excludes object 90 is not usable once the
    // process has become object 95.
    if (!excludedOwnProcessObjectID_)
        return !own;
    return own && *own == *excludedOwnProcessObjectID_;
}

void AudioCaptureEngine::setCalibrationIsolationActive(bool active)
{
    if (active) {
        // Switched on before the tap is touched, so the generator is already active while the tap
        // is being replaced.
        setHighPrecisionGeneratorActive(true);
        bool wasActive;
        bool capturing;
        bool reusable;
        {
            std::lock_guard lock(tapRebuildLock_);
            // The exchange tells the first activation from repeated ones, which leave the tap as
            // it is.
            wasActive = isCalibrationIsolationActive_.exchange(true);
            capturing = isCapturingLocked_;
            reusable = isCurrentTapReusableLocked();
            // A tap that already fits is kept, and only its cycle is shortened. This avoids a
            // rebuild at the start of a calibration.
            if (!wasActive && capturing && reusable && !shortenedFromCycle_)
                shortenedFromCycle_ = shortenIOCycleLocked(aggregateDeviceID_);
        }
        // Called after the lock is released, since the swap takes it itself. The flag set above
        // makes the builder choose the isolation tap.
        if (!wasActive && capturing && !reusable)
            hotSwapProcessTapIfNeeded(true, false);
        return;
    }

    bool wasActive;
    bool capturing;
    bool stale;
    bool reusable;
    {
        std::lock_guard lock(tapRebuildLock_);
        wasActive = isCalibrationIsolationActive_.exchange(false);
        capturing = isCapturingLocked_;
        // A global muted tap that the routing does not ask for is a leftover. It is replaced even
        // if isolation was already off.
        stale = isCurrentTapGlobalMuted_ && !routingBuildsGlobalMutedTapLocked();
        reusable = routingBuildsGlobalMutedTapLocked() && isCurrentTapReusableLocked();
    }
    if (capturing && (wasActive || stale)) {
        if (reusable) {
            // The tap stays, so there is no promotion to wait for and the generator is handed off
            // right away.
            deactivateHighPrecisionGeneratorOnTapHandoff();
            std::lock_guard lock(tapRebuildLock_);
            // Usually the cycle is still short from the isolation and is left alone. The restore
            // scheduled below gives the device its former cycle back after a second.
            if (!shortenedFromCycle_)
                shortenedFromCycle_ = shortenIOCycleLocked(aggregateDeviceID_);
            scheduleIOCycleRestoreLocked();
        } else {
            // For a leftover tap without active isolation both arguments are false, so this runs
            // as an ordinary rebuild that notifies the callback.
            hotSwapProcessTapIfNeeded(wasActive, wasActive);
        }
    }
    // Runs on every way out, including the one without a capture, where no tap change has switched
    // the generator off.
    setHighPrecisionGeneratorActive(false);
}

bool AudioCaptureEngine::isCurrentTapGlobalMutedForVerification() const
{
    std::lock_guard lock(tapRebuildLock_);
    return isCurrentTapGlobalMuted_;
}

AudioContinuity::Counts AudioCaptureEngine::continuity() const
{
    // Adds the gaps counted by the engine to those reported by the hardware for its input, so the
    // caller gets one total for both.
    AudioContinuity::Counts counts = continuity_.counts();
    const AudioContinuity::Counts device = hardware_->inputContinuity();
    counts.insertedStretches += device.insertedStretches;
    counts.insertedFrames += device.insertedFrames;
    counts.droppedStretches += device.droppedStretches;
    counts.droppedFrames += device.droppedFrames;
    return counts;
}

bool AudioCaptureEngine::isCalibrationIsolationActive() const
{
    // The flag is atomic, yet the lock is taken so that a call made during a tap rebuild waits
    // until the rebuild is done.
    std::lock_guard lock(tapRebuildLock_);
    return isCalibrationIsolationActive_.load();
}

} // namespace tandrel
