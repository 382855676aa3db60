#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace tandrel {

class StatusItemController;

// Whether a URL command asks for the acoustic introduction: its host, or its first path
// component, is "intro" or "replay-intro" in any letter case.
bool urlAsksForIntroduction(std::string_view url);

// What a launch does about the introduction, from the stored "played" flag, the switches and
// whether a URL replayed at launch already asked for it.
struct LaunchIntroduction {
    bool play = false;      // 0.3 s after launch
    bool markPlayed = false; // write "Tandrel.HasPlayedAcousticIntro.v1" = true now

    bool operator==(const LaunchIntroduction&) const = default;
};
LaunchIntroduction decideLaunchIntroduction(bool played, bool replayArg, bool openSettings, bool selfTest,
                                            bool urlIntro);

// Opens the popover and starts the introduction in it. The tray may not have placed the icon
// yet: then it tries again every 0.12 s, 16 tries in all, and gives up silently.
// Main thread only; delayed tries hold the presenter weakly.
class IntroductionPresenter : public std::enable_shared_from_this<IntroductionPresenter> {
public:
    static constexpr std::chrono::milliseconds kRetryInterval {120};
    static constexpr int kLastAttempt = 15;

    IntroductionPresenter(StatusItemController& statusItem, std::function<void()> startIntro);

    void presentPopoverAndPlayIntro(int attempt);

private:
    StatusItemController& statusItem_; // owned by the delegate, which owns this presenter too
    std::function<void()> startIntro_;
};

} // namespace tandrel
