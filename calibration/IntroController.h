#pragma once

namespace tandrel {

// The first-launch acoustic introduction, created with the coordinator and played by the
// application around its popover. Main thread only.
class IntroController {
public:
    virtual ~IntroController() = default;
    // Plays the introduction around the popover that is shown now; a previous run ends first.
    virtual void startIntro() = 0;
    // Stops pending animation steps, removes the presentation and fades any sound out.
    virtual void handlePopoverClosed() = 0;
};

} // namespace tandrel
