/*
 * Doubles for the collaborators that a coordinator test supplies, from media keys and login item
 * to microphone choice, acoustic measurement and diagnostics. They work alike: calls of interest
 * are kept in public members, and answers come from values the test set beforehand. The microphone
 * resolver and the analyses can be entered from other threads and guard their state with a lock;
 * the other classes have none. An analysis can also be held in the middle of its call, which lets
 * a test place a cancel before the result.
 */
#pragma once

#include "coordinator/AcousticMeasurement.h"
#include "coordinator/DiagnosticSnapshotSource.h"
#include "calibration/IntroController.h"
#include "coordinator/MicrophoneResolver.h"
#include "coordinator/SelfTestRunner.h"
#include "coordinator/StereoCoordinator.h"
#include "hotkeys/HotKeyControl.h"
#include "hotkeys/VolumeDisplay.h"
#include "platform/login/LoginItemService.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/UserNotificationCenter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

// The doubles of the seams that have no landed component yet. Main thread only.

// Records the media-key calls in order.
class FakeHotKeys final : public HotKeyControl {
public:
    std::vector<std::string> calls;
    bool forwarding = false;
    // observeChanges drops the number; it is there for a test to set and so fire the observers.
    // The setters below do not touch it.
    Published<int> changes {0};

    // Runs the handler on the caller's stack and checks neither forwarding nor the shortcuts, so
    // an action gets through even while forwarding is off.
    void trigger(HotKeyAction action)
    {
        if (handler_)
            handler_(action);
    }
    ActionHandler actionHandler() const { return handler_; }

    bool isMediaKeyForwardingEnabled() const override { return forwarding; }
    void setMediaKeyForwardingEnabled(bool enabled) override
    {
        forwarding = enabled;
        calls.push_back(std::string("setForwarding:") + (enabled ? "on" : "off"));
    }
    void startMediaKeyMonitorsAndTap() override { calls.push_back("start"); }
    void stopMediaKeyMonitorsAndTap() override { calls.push_back("stop"); }
    void rebindAllHotKeys() override { calls.push_back("rebind"); }
    void setOnActionTriggered(ActionHandler handler) override { handler_ = std::move(handler); }
    const Published<HotKeyShortcuts>& shortcuts() const override { return shortcuts_; }
    const Published<FunctionKeyModifier>& functionKeyModifier() const override { return modifier_; }
    void setShortcut(std::optional<KeyCombo> combo, HotKeyAction action) override
    {
        auto next = shortcuts_.get();
        // Both branches are cast to void because assignment and erase return different types, and
        // a conditional expression needs a common one. Without a combo the entry is erased, so an
        // unbound action is absent from the map. The edit is made on a copy, and subscribers get
        // the finished map in one step.
        combo ? void(next[action] = *combo) : void(next.erase(action));
        shortcuts_.set(std::move(next));
    }
    void setFunctionKeyModifier(FunctionKeyModifier modifier) override { modifier_.set(modifier); }
    const Published<bool>& isAccessibilityGranted() const override { return trusted_; }
    void requestAccessibilityPermissionPrompt() override { calls.push_back("promptAccessibility"); }
    Subscription observeChanges(std::function<void()> handler) const override
    {
        return changes.subscribe([handler = std::move(handler)](int) { handler(); });
    }

private:
    ActionHandler handler_;
    Published<HotKeyShortcuts> shortcuts_;
    Published<FunctionKeyModifier> modifier_ {FunctionKeyModifier::command};
    // Starts as granted and is not changed by the permission prompt, which is only logged.
    Published<bool> trusted_ {true};
};

// Keeps each volume and mute pair in the order shown and draws nothing.
class RecordingVolumeDisplay final : public VolumeDisplay {
public:
    std::vector<std::pair<float, bool>> shown;
    void showVolumeHUD(float volume, bool isMuted) override { shown.emplace_back(volume, isMuted); }
};

// A login item that reports what it was told and fails on demand.
class FakeLoginItemService final : public LoginItemService {
public:
    LoginItemStatus reported = LoginItemStatus::notRegistered;
    std::optional<Error> failure;
    std::vector<std::string> calls;

    LoginItemStatus status() const override { return reported; }
    Status registerItem() override
    {
        calls.push_back("register");
        // The attempt is logged before this check, so a failed registration still appears in calls
        // while reported keeps its former value. The failure applies to later calls of both
        // methods until the test clears it.
        if (failure)
            return *failure;
        reported = LoginItemStatus::enabled;
        return {};
    }
    Status unregisterItem() override
    {
        calls.push_back("unregister");
        if (failure)
            return *failure;
        reported = LoginItemStatus::notRegistered;
        return {};
    }
};

// Accepts notifications whether or not authorization was requested first; the two lists are
// independent, so a test checks each by itself.
class RecordingNotificationCenter final : public UserNotificationCenter {
public:
    std::vector<unsigned> authorizationRequests;
    std::vector<UserNotificationRequest> added;
    void requestAuthorization(unsigned options) override { authorizationRequests.push_back(options); }
    void add(const UserNotificationRequest& request) override { added.push_back(request); }
};

// Answers with the microphone a test sets. The coordinator asks on its hardware queue, any
// thread; `lock` guards the answer.
class FakeMicrophoneResolver final : public MicrophoneResolver {
public:
    void set(std::optional<PhysicalMicrophoneDevice> microphone)
    {
        std::lock_guard guard(lock_);
        microphone_ = std::move(microphone);
    }
    // The set passed in is ignored: the answer is the microphone last given to set(), or none
    // before that. It is copied while the lock is held, so a set() on another thread cannot change
    // it halfway.
    std::optional<PhysicalMicrophoneDevice> resolvePreferredPhysicalMicrophone(
        const std::set<std::string>&) const override
    {
        std::lock_guard guard(lock_);
        return microphone_;
    }

private:
    mutable std::mutex lock_;
    std::optional<PhysicalMicrophoneDevice> microphone_;
};

// Counts the calls and ties them to nothing: a close is counted even if no intro was started.
class FakeIntroController final : public IntroController {
public:
    int started = 0;
    int closed = 0;
    void startIntro() override { ++started; }
    void handlePopoverClosed() override { ++closed; }
};

// Recorders on a simulated audio layer (a test adds the microphone and may script failures), and
// analyses that answer from a script, oldest first; with none left an analysis fails as a capture
// too short would. The analyses run on a worker: the script takes a lock.
class ScriptedAcousticMeasurement final : public AcousticMeasurement {
public:
    std::shared_ptr<SimulatedAudioHardware> hardware = SimulatedAudioHardware::create();
    std::vector<std::shared_ptr<CoreAudioMicRecorder>> recorders; // every one made, in order

    void scriptStereo(Result<AcousticSyncCalibrator::StereoAnalysis> result)
    {
        std::lock_guard guard(lock_);
        stereo_.push_back(std::move(result));
    }
    void scriptSingle(Result<AcousticSyncCalibrator::SingleChannelAnalysis> result)
    {
        std::lock_guard guard(lock_);
        single_.push_back(std::move(result));
    }
    // Holds every analysis until release(); tests of a result that arrives after a cancel.
    void holdAnalyses()
    {
        std::lock_guard guard(lock_);
        held_ = true;
    }
    void release()
    {
        {
            // The flag changes under the lock so that a waiter cannot miss it between testing the
            // flag and going to sleep. The lock is released before the notification, so woken
            // analyses can take it at once; notify_all because several may be waiting.
            std::lock_guard guard(lock_);
            held_ = false;
        }
        cv_.notify_all();
    }
    bool isHolding() const
    {
        std::lock_guard guard(lock_);
        return held_;
    }
    int analysesStarted() const
    {
        std::lock_guard guard(lock_);
        return started_;
    }
    int analysesFinished() const
    {
        std::lock_guard guard(lock_);
        return finished_;
    }

    // All recorders share the one hardware object, so a microphone added to it once serves each of
    // them. The list keeps every recorder alive as long as this double, and it lies outside the
    // lock, so make and read recorders on the same thread.
    std::shared_ptr<CoreAudioMicRecorder> makeRecorder(const PhysicalMicrophoneDevice& device) override
    {
        recorders.push_back(CoreAudioMicRecorder::create(hardware, device));
        return recorders.back();
    }
    Result<AcousticSyncCalibrator::StereoAnalysis> analyzeRecording(
        const Recording&, const CalibrationProbeSchedule&, double) const override
    {
        // Stereo and single-channel results have separate queues, so a result left over in one is
        // not used for the other. The recording and its schedule play no part in the answer.
        return next(stereo_);
    }
    Result<AcousticSyncCalibrator::SingleChannelAnalysis> analyzeSingleChannelRecording(
        const Recording&, const CalibrationProbeSchedule&, bool, double) const override
    {
        return next(single_);
    }

private:
    template <class T>
    Result<T> next(std::deque<Result<T>>& script) const
    {
        // Common body of both analyses. The start is counted before the wait and the finish after
        // it, so with the first analysis held the counts read 1 started and 0 finished. The
        // analysis methods are const, which is why the queues and counts are mutable.
        std::unique_lock guard(lock_);
        ++started_;
        mainQueue().async([] {}); // wakes a test that waits on the main loop for this count
        // Gives up the lock while asleep, so release(), the counters and the script methods stay
        // usable. If nothing is held it passes straight through.
        cv_.wait(guard, [this] { return !held_; });
        ++finished_;
        // Tested after the wait, so a result scripted while the analysis was held is still used.
        if (script.empty())
            return Error {AcousticSyncCalibrator::kErrorDomain, -1, "Microphone capture too short to measure latency."};
        auto result = std::move(script.front());
        script.pop_front();
        return result;
    }

    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    mutable std::deque<Result<AcousticSyncCalibrator::StereoAnalysis>> stereo_;
    mutable std::deque<Result<AcousticSyncCalibrator::SingleChannelAnalysis>> single_;
    bool held_ = false;
    mutable int started_ = 0;
    mutable int finished_ = 0;
};

// Remembers the coordinator it was run with, and how many log lines had been written by then.
class RecordingSelfTestRunner final : public SelfTestRunner {
public:
    std::function<std::size_t()> logLineCount;
    std::shared_ptr<StereoCoordinator> ranWith;
    std::optional<std::size_t> linesBeforeRun;
    void run(std::shared_ptr<StereoCoordinator> coordinator) override
    {
        // Counted at the moment of the call; nullopt means the test gave no counter, which differs
        // from 0 for an empty log.
        linesBeforeRun = logLineCount ? std::optional(logLineCount()) : std::nullopt;
        // Shares ownership, so the coordinator stays alive until this is reset or the double goes.
        ranWith = std::move(coordinator);
    }
};

// Gives the same answer whatever state the coordinator is in; a test can store an Error in it to
// play a failed snapshot.
class ScriptedDiagnostics final : public DiagnosticSnapshotSource {
public:
    Result<std::string> answer = std::string("{\n  \"a\": 1\n}");
    Result<std::string> makeSnapshotJSON(const StereoCoordinator&) const override { return answer; }
};

} // namespace tandrel::testing
