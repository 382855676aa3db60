#include "app/IntroductionPresenter.h"

#include "app/StatusItemController.h"
#include "platform/dispatch/MainQueue.h"

#include <QString>
#include <QUrl>

namespace tandrel {

bool urlAsksForIntroduction(std::string_view url)
{
    QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    QString command = parsed.host();
    if (command.isEmpty()) {
        for (const auto& component : parsed.path().split(u'/', Qt::SkipEmptyParts)) {
            command = component;
            break;
        }
    }
    command = command.toLower();
    return command == u"intro" || command == u"replay-intro";
}

LaunchIntroduction decideLaunchIntroduction(bool played, bool replayArg, bool openSettings, bool selfTest,
                                            bool urlIntro)
{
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
    if (attempt >= kLastAttempt)
        return;
    mainQueue().asyncAfter(kRetryInterval, [weak = weak_from_this(), attempt] {
        if (auto self = weak.lock())
            self->presentPopoverAndPlayIntro(attempt + 1);
    });
}

} // namespace tandrel
