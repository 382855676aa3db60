// Volume, mute and balance actions.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"
#include "core/DiagnosticLogger.h"
#include "hotkeys/VolumeDisplay.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

constexpr float kSilentVolume = 0.001f;
constexpr float kMutedByStepVolume = 0.0001f;
constexpr float kUnmuteRestoreBelow = 0.005f;
constexpr float kGridSteps = 64.0f;

} // namespace

void StereoCoordinator::adjustVolume(float delta, bool showNativeHUD)
{
    if (dsp_->isMuted.get()) {
        dsp_->isMuted.set(false);
        // A step down while muted at silence only unmutes.
        if (delta < 0 && dsp_->masterVolume.get() <= kSilentVolume) {
            if (showNativeHUD && volumeDisplay_)
                volumeDisplay_->showVolumeHUD(dsp_->masterVolume.get(), false);
            return;
        }
    }
    // Both the step and the volume go onto the 1/64 grid, so a volume set by a slider snaps onto it.
    const float steps = std::round(delta * kGridSteps) + std::round(dsp_->masterVolume.get() * kGridSteps);
    const float volume = std::clamp(steps / kGridSteps, 0.0f, 1.0f);
    dsp_->masterVolume.set(volume); // a non-finite step ends here: the DSP refuses it
    if (volume <= kMutedByStepVolume)
        dsp_->isMuted.set(true);
    if (showNativeHUD && volumeDisplay_)
        volumeDisplay_->showVolumeHUD(dsp_->masterVolume.get(), dsp_->isMuted.get());
}

void StereoCoordinator::toggleMute(bool showNativeHUD)
{
    const bool muted = !dsp_->isMuted.get();
    if (!muted && dsp_->masterVolume.get() <= kUnmuteRestoreBelow)
        dsp_->masterVolume.set(standardVolumeStep);
    dsp_->isMuted.set(muted);
    if (showNativeHUD && volumeDisplay_)
        volumeDisplay_->showVolumeHUD(dsp_->masterVolume.get(), muted);
}

void StereoCoordinator::resetBalanceToCenter()
{
    dsp_->balance.set(0.0f);
    DiagnosticLogger::shared().log(LogCategory::dsp, "Balance centrée (Gauche / Droite équilibrées)");
}

void StereoCoordinator::resetInterSpeakerDelay()
{
    dsp_->interSpeakerDelayMs.set(0.0f);
    const auto& left = discovery_->leftSpeakerID().get();
    const auto& right = discovery_->rightSpeakerID().get();
    if (left && right) {
        auto profiles = calibratedProfiles_.get();
        const auto removed = profiles.erase(CalibratedPairProfile::pairKey(*left, *right))
            + profiles.erase(CalibratedPairProfile::pairKey(*right, *left));
        if (removed > 0) {
            calibratedProfiles_.set(std::move(profiles));
            persistCalibratedProfiles();
        }
    }
    DiagnosticLogger::shared().log(LogCategory::dsp, "Délai inter-enceintes réinitialisé (0 ms)");
}

void StereoCoordinator::scheduleHardwareVolumesUpdate()
{
    const DispatchTime now = mainQueue().now();
    const auto elapsed = lastVolumeSentTime_ ? now - *lastVolumeSentTime_ : DispatchClock::duration::max();
    if (elapsed >= hardwareVolumeInterval) {
        if (volumeTrailingTimer_) {
            volumeTrailingTimer_->cancel();
            volumeTrailingTimer_.reset();
        }
        sendHardwareVolumesNow();
        return;
    }
    if (!volumeTrailingTimer_) {
        volumeTrailingTimer_ = DispatchTimer::create(mainQueueHandle(), [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->sendHardwareVolumesNow();
        });
    }
    // The newest value goes out no sooner than 15 ms after the last change.
    volumeTrailingTimer_->schedule(std::max<std::chrono::nanoseconds>(hardwareVolumeInterval - elapsed, minimumTrailingDelay));
}

} // namespace tandrel
