/*
 * Decides from a launch's facts whether the introduction plays, and starts it once the popover is
 * up. Presenting is a retry chain on the main queue: a try either finds the icon placed and uses
 * the popover, or schedules the next try. Queued steps hold weak references, so the presenter must
 * be owned by a shared_ptr.
 */
#include "app/IntroductionPresenter.h"

#include "app/StatusItemController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/url/URLCommand.h"

namespace tandrel {

bool urlAsksForIntroduction(std::string_view url)
{
    auto command = URLCommand::from(URL::parse(url), "tandrel");
    return command && (command->command == "intro" || command->command == "replay-intro");
}

LaunchIntroduction decideLaunchIntroduction(bool played, bool replayArg, bool openSettings, bool selfTest,
                                            bool urlIntro)
{
    // Once played, only the switch replays it, and a URL that already asked suppresses that, so it
    // does not start twice.
    if (played)
        return {replayArg && !urlIntro, false};
    bool autoPlay = !openSettings && !selfTest;
    return {!urlIntro && (autoPlay || replayArg), !selfTest};
}

IntroductionPresenter::IntroductionPresenter(StatusItemController& statusItem, std::function<void()> startIntro)
    : statusItem_(statusItem)
    , startIntro_(std::move(startIntro))
{
}

void IntroductionPresenter::presentPopoverAndPlayIntro(int attempt)
{
    if (statusItem_.isPlacedInWindow()) {
        if (statusItem_.isPopoverShown()) {
            statusItem_.popover().activateWindow();
            startIntro_();
            return;
        }
        statusItem_.showPopover();
        // The popover's window settles on the next turn; a popover closed by then plays nothing.
        mainQueue().async([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->statusItem_.isPopoverShown())
                self->startIntro_();
        });
        return;
    }
    // Counted from 0, the last try comes about 1.8 s after the first (15 × 0.12 s).
    if (attempt >= kLastAttempt)
        return;
    mainQueue().asyncAfter(kRetryInterval, [weak = weak_from_this(), attempt] {
        if (auto self = weak.lock())
            self->presentPopoverAndPlayIntro(attempt + 1);
    });
}

} // namespace tandrel
