/*
 * Runs the intro that plays when the popover opens: a snapshot, a sound, the popover reveal and a
 * screen overlay, all timed from one startTime_. startIntro() clears the previous run and hands
 * over to beginSynchronizedSequence(), which starts the parts and queues their ends on the main
 * queue. Queued steps can outlive their run, so they check a weak self_, animationGeneration_ and,
 * where they can be cancelled, a WorkItem. Picture and sound end separately: visual teardown
 * leaves the player alone.
 */
#include "calibration/AcousticRoomIntroController.h"

#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <chrono>

namespace tandrel {

// A delayed main-queue step that can be called off before it runs.
class AcousticRoomIntroController::WorkItem {
public:
    // The queued closure still fires at its time; it sees the flag and returns.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

namespace {

// The inverse of mediaTime(): seconds since the queue clock's epoch become an absolute deadline.
DispatchTime atMediaTime(double seconds)
{
    return DispatchTime(std::chrono::duration_cast<DispatchClock::duration>(std::chrono::duration<double>(seconds)));
}

} // namespace

// self_ holds a pointer back to this object, and queued closures keep it weakly, so their lock
// fails once the controller is gone. A successful lock keeps the pointer alive, not the
// controller, so destruction must not overlap with main-queue work.
AcousticRoomIntroController::AcousticRoomIntroController()
    : self_(std::make_shared<AcousticRoomIntroController*>(this))
{
}

AcousticRoomIntroController::~AcousticRoomIntroController()
{
    removeClickMonitor();
    if (overlayState_ && presentation_)
        presentation_->tearDownOverlay();
    // Fading players are stopped at once instead of playing on until their delayed stop.
    for (const auto& player : fadingPlayers_)
        player->stop();
    if (activePlayer_)
        activePlayer_->stop();
}

double AcousticRoomIntroController::mediaTime()
{
    return std::chrono::duration<double>(mainQueue().now().time_since_epoch()).count();
}

void AcousticRoomIntroController::setPresentation(IntroPresentation* presentation)
{
    // Not owned. The destructor still calls through it, so it must outlive the controller or be
    // replaced by null first.
    presentation_ = presentation;
}

void AcousticRoomIntroController::setSoundFactory(SoundFactory factory)
{
    soundFactory_ = std::move(factory);
}

void AcousticRoomIntroController::startIntro()
{
    if (!presentation_ || !presentation_->popoverShown())
        return;
    // Teardown comes first because it clears tracking_ and the snapshot state that this start sets
    // below. The new generation then makes closures left from the previous run return early.
    tearDownVisualPresentationOnly();
    fadeOutActiveAudio(audioRestartFadeDuration);
    const std::uint64_t generation = ++animationGeneration_;

    const bool reduceMotion = presentation_->reduceMotion();
    isReduceMotionActive_.set(reduceMotion);
    earlyClickResolveStartTime_.reset();
    tracking_ = true;
    // Made before the clock starts, so the time the factory takes does not shift the sound against
    // the picture.
    std::shared_ptr<IntroSoundPlayer> player = soundFactory_ ? soundFactory_() : nullptr;

    if (reduceMotion) {
        popoverSnapshotImage_.set(nullptr);
        isCapturingSnapshot_.set(false);
        beginSynchronizedSequence(generation, std::move(player));
        return;
    }
    // One main-queue turn with the content drawn flat for the snapshot.
    isCapturingSnapshot_.set(true);
    std::weak_ptr<AcousticRoomIntroController*> weakSelf = self_;
    mainQueue().async([weakSelf, generation, player = std::move(player)]() mutable {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        AcousticRoomIntroController& c = **self;
        // A close or a newer start during that turn changes the generation; the prepared player is
        // then dropped without being played.
        if (c.animationGeneration_ != generation || !c.presentation_ || !c.presentation_->popoverShown()) {
            c.isCapturingSnapshot_.set(false);
            return;
        }
        // Capture while the flat drawing is still on, and before the reveal shader is switched on
        // in beginSynchronizedSequence().
        c.popoverSnapshotImage_.set(c.presentation_->captureSnapshot());
        c.isCapturingSnapshot_.set(false);
        c.beginSynchronizedSequence(generation, std::move(player));
    });
}

void AcousticRoomIntroController::beginSynchronizedSequence(std::uint64_t generation, std::shared_ptr<IntroSoundPlayer> player)
{
    // Taken after the snapshot turn, so that wait does not eat into the animation.
    startTime_ = mediaTime();
    const bool reduceMotion = isReduceMotionActive_.get();
    if (player) {
        std::weak_ptr<AcousticRoomIntroController*> weakSelf = self_;
        // A bare address, used for comparison alone. Capturing the shared pointer in the player's
        // own callback could keep the player alive through itself.
        const IntroSoundPlayer* identity = player.get();
        player->play([weakSelf, identity] {
            if (const auto self = weakSelf.lock())
                (*self)->soundFinished(identity);
        });
        activePlayer_ = std::move(player);
    }
    isPopoverShaderActive_.set(true);
    setupOverlay(reduceMotion);

    removeClickMonitor();
    std::weak_ptr<AcousticRoomIntroController*> weakSelf = self_;
    presentation_->setClickMonitor([weakSelf] {
        if (const auto self = weakSelf.lock())
            (*self)->notifyUserClickInsidePopover();
    });
    clickMonitorInstalled_ = true;

    // Both ends are absolute times from startTime_, so delay in this setup does not stretch the
    // run.
    scheduleRevealStop(startTime_ + (reduceMotion ? reduceMotionRevealEndTime : popoverRevealEndTime));

    overlayTeardown_ = std::make_shared<WorkItem>();
    // The closure holds the item weakly, so resetting overlayTeardown_ disarms it just as cancel()
    // does.
    std::weak_ptr<WorkItem> item = overlayTeardown_;
    mainQueue().asyncAt(atMediaTime(startTime_ + (reduceMotion ? reduceMotionOverlayEndTime : visualOverlayEndTime)),
        [weakSelf, item, generation] {
            const auto self = weakSelf.lock();
            const auto work = item.lock();
            if (!self || !work || work->cancelled() || (*self)->animationGeneration_ != generation)
                return;
            (*self)->tearDownVisualPresentationOnly();
        });
}

void AcousticRoomIntroController::scheduleRevealStop(double at)
{
    // Replacing the item releases the previous one, so at most one reveal stop stays armed. This
    // step ends the popover's part; the overlay runs on until its own teardown.
    revealStop_ = std::make_shared<WorkItem>();
    std::weak_ptr<WorkItem> item = revealStop_;
    std::weak_ptr<AcousticRoomIntroController*> weakSelf = self_;
    const std::uint64_t generation = animationGeneration_;
    mainQueue().asyncAt(atMediaTime(at), [weakSelf, item, generation] {
        const auto self = weakSelf.lock();
        const auto work = item.lock();
        if (!self || !work || work->cancelled() || (*self)->animationGeneration_ != generation)
            return;
        AcousticRoomIntroController& c = **self;
        c.isPopoverShaderActive_.set(false);
        c.popoverSnapshotImage_.set(nullptr);
        c.removeClickMonitor();
    });
}

void AcousticRoomIntroController::setupOverlay(bool reduceMotion)
{
    auto state = std::make_shared<AcousticLiquidGlassBackdropState>();
    state->startTime = startTime_;
    state->reduceMotion = reduceMotion;
    if (!presentation_->createOverlay(state))
        return; // sound, reveal and timers go on without an overlay
    // The rings: neither with Reduce Motion nor with Reduce Transparency.
    state->isActive = !reduceMotion && !presentation_->reduceTransparency();
    overlayState_ = std::move(state);
}

void AcousticRoomIntroController::notifyUserClickInsidePopover()
{
    // The first click during the reveal counts; later ones would restart the fade and are ignored.
    if (!isPopoverShaderActive_.get() || earlyClickResolveStartTime_ || mediaTime() - startTime_ > popoverRevealEndTime)
        return;
    const double now = mediaTime();
    earlyClickResolveStartTime_ = now;
    // The backdrop reads its own copy, so the rings fade together with the popover.
    if (overlayState_)
        overlayState_->earlyClickResolveStartTime = now;
    if (revealStop_)
        revealStop_->cancel();
    // The stop moves from the planned end to the click: a click 1 s into the run ends the reveal
    // at 1 s plus the resolve duration and 0.03 s, which lets the fade finish first. The overlay's
    // teardown time is unchanged.
    scheduleRevealStop(now + earlyClickResolveDuration + 0.03);
}

void AcousticRoomIntroController::removeClickMonitor()
{
    if (!clickMonitorInstalled_)
        return;
    // Cleared before the call, so repeated removals do nothing.
    clickMonitorInstalled_ = false;
    if (presentation_)
        presentation_->setClickMonitor({});
}

void AcousticRoomIntroController::tearDownVisualPresentationOnly()
{
    // The generation does not change here, so cancelling is what stops the pending steps of this
    // run.
    for (auto* item : { &revealStop_, &overlayTeardown_ }) {
        if (*item)
            (*item)->cancel();
        item->reset();
    }
    removeClickMonitor();
    if (overlayState_) {
        // The state is shared with the overlay; clearing the flag makes ringsToDraw() return
        // nothing for a holder that still has it.
        overlayState_->isActive = false;
        overlayState_.reset();
        if (presentation_)
            presentation_->tearDownOverlay();
    }
    tracking_ = false;
    isPopoverShaderActive_.set(false);
    isCapturingSnapshot_.set(false);
    popoverSnapshotImage_.set(nullptr);
}

void AcousticRoomIntroController::handlePopoverClosed()
{
    // The queued snapshot step has no WorkItem, so the new generation is what stops it from
    // starting a sequence after the close.
    ++animationGeneration_;
    tearDownVisualPresentationOnly();
    fadeOutActiveAudio(audioDismissFadeDuration);
}

void AcousticRoomIntroController::fadeOutActiveAudio(double seconds)
{
    // Emptied first, so a new run can install its player while this one fades.
    auto player = std::exchange(activePlayer_, nullptr);
    if (!player)
        return;
    if (!player->isPlaying()) {
        player->stop();
        return;
    }
    fadingPlayers_.push_back(player);
    player->fadeOut(seconds);
    std::weak_ptr<AcousticRoomIntroController*> weakSelf = self_;
    // The closure owns the player, so the stop happens even if the controller is gone by then. The
    // extra 0.03 s lets the fade finish.
    mainQueue().asyncAt(atMediaTime(mediaTime() + seconds + 0.03), [weakSelf, player] {
        player->stop();
        if (const auto self = weakSelf.lock())
            std::erase((*self)->fadingPlayers_, player);
    });
}

void AcousticRoomIntroController::soundFinished(const IntroSoundPlayer* player)
{
    // Compared by address, because a late callback from a fading player must not drop the player
    // of a newer run.
    if (activePlayer_.get() == player)
        activePlayer_.reset();
    std::erase_if(fadingPlayers_, [player](const auto& p) { return p.get() == player; });
}

PopoverRevealState AcousticRoomIntroController::revealState() const
{
    return { isPopoverShaderActive_.get(), startTime_, earlyClickResolveStartTime_ };
}

PopoverShaderParameters AcousticRoomIntroController::currentPopoverParameters(double t) const
{
    // Outside a run the presentation is not asked, and the radius is worked out from an empty
    // list.
    const auto candidates = tracking_ && presentation_ ? presentation_->cornerRadiusCandidates() : std::vector<double> {};
    return popoverParametersAt(revealState(), t, detectPopoverCornerRadius(candidates));
}

double AcousticRoomIntroController::currentReduceMotionVeilOpacity(double t) const
{
    return reduceMotionVeilOpacityAt(revealState(), t);
}

} // namespace tandrel
