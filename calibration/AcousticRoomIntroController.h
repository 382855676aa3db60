#pragma once

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/IntroController.h"
#include "calibration/IntroPresentation.h"
#include "calibration/PopoverRevealKeyFrames.h"
#include "core/Published.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tandrel {

// Runs the first-launch introduction around the popover: a snapshot of the content, the sound,
// the reveal flags the popover's host reads, the overlay window and the early-click monitor.
// Every start and close bumps the generation; delayed steps of an older run do nothing. Media
// time is the main queue's clock (virtual under a ManualMainLoop). Main thread only.
class AcousticRoomIntroController final : public IntroController {
public:
    using SoundFactory = std::function<std::unique_ptr<IntroSoundPlayer>()>;

    static constexpr const char* firstLaunchPlayedKey = "Tandrel.HasPlayedAcousticIntro.v1";
    static constexpr double climaxTime = 0.4;
    static constexpr double popoverRevealEndTime = 0.85;
    static constexpr double reduceMotionRevealEndTime = 0.65;
    static constexpr double visualOverlayEndTime = 3.22;
    static constexpr double reduceMotionOverlayEndTime = 1.18;
    static constexpr double earlyClickResolveDuration = 0.15;
    static constexpr double audioDismissFadeDuration = 0.15;
    static constexpr double audioRestartFadeDuration = 0.08;

    AcousticRoomIntroController();
    ~AcousticRoomIntroController() override;
    AcousticRoomIntroController(const AcousticRoomIntroController&) = delete;
    AcousticRoomIntroController& operator=(const AcousticRoomIntroController&) = delete;

    // The windowing side, attached once the popover exists; without it a start does nothing.
    // It must outlive the controller or be detached with null.
    void setPresentation(IntroPresentation* presentation);
    // Prepares the sound of a run; no factory or a null player gives a silent run.
    void setSoundFactory(SoundFactory factory);

    // Plays the introduction around the popover shown now; a run in progress restarts.
    void startIntro() override;
    // The popover closed: pending steps stop, the presentation goes, the sound fades over 0.15 s.
    void handlePopoverClosed() override;

    const Published<bool>& isPopoverShaderActive() const { return isPopoverShaderActive_; }
    const Published<bool>& isReduceMotionActive() const { return isReduceMotionActive_; }
    const Published<std::shared_ptr<const IntroSnapshot>>& popoverSnapshotImage() const { return popoverSnapshotImage_; }
    const Published<bool>& isCapturingSnapshot() const { return isCapturingSnapshot_; }

    std::uint64_t animationGeneration() const { return animationGeneration_; }
    double startTime() const { return startTime_; }
    std::optional<double> earlyClickResolveStartTime() const { return earlyClickResolveStartTime_; }
    // The current run's overlay state, while an overlay is up.
    std::shared_ptr<const AcousticLiquidGlassBackdropState> overlayState() const { return overlayState_; }

    PopoverShaderParameters currentPopoverParameters(double t) const;
    double currentReduceMotionVeilOpacity(double t) const;

    // Seconds of the main queue's clock.
    static double mediaTime();

private:
    class WorkItem;

    void beginSynchronizedSequence(std::uint64_t generation, std::shared_ptr<IntroSoundPlayer> player);
    void setupOverlay(bool reduceMotion);
    void notifyUserClickInsidePopover();
    void scheduleRevealStop(double at);
    void tearDownVisualPresentationOnly();
    void fadeOutActiveAudio(double seconds);
    void soundFinished(const IntroSoundPlayer* player);
    void removeClickMonitor();
    PopoverRevealState revealState() const;

    IntroPresentation* presentation_ = nullptr;
    SoundFactory soundFactory_;

    Published<bool> isPopoverShaderActive_ { false };
    Published<bool> isReduceMotionActive_ { false };
    Published<std::shared_ptr<const IntroSnapshot>> popoverSnapshotImage_;
    Published<bool> isCapturingSnapshot_ { false };

    std::uint64_t animationGeneration_ = 0;
    double startTime_ = 0;
    std::optional<double> earlyClickResolveStartTime_;
    bool tracking_ = false; // a popover is being introduced
    bool clickMonitorInstalled_ = false;
    std::shared_ptr<AcousticLiquidGlassBackdropState> overlayState_;
    std::shared_ptr<WorkItem> revealStop_;
    std::shared_ptr<WorkItem> overlayTeardown_;
    std::shared_ptr<IntroSoundPlayer> activePlayer_;
    std::vector<std::shared_ptr<IntroSoundPlayer>> fadingPlayers_;
    // Delayed blocks hold this weakly: a block that outlives the controller does nothing.
    std::shared_ptr<AcousticRoomIntroController*> self_;
};

} // namespace tandrel
