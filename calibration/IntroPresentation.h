#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tandrel {

struct AcousticLiquidGlassBackdropState;

// A bitmap of the popover content taken at the start: premultiplied ARGB32 rows, `scale` pixels
// per point.
struct IntroSnapshot {
    int width = 0;
    int height = 0;
    double scale = 1;
    std::vector<std::uint32_t> pixels;
};

// The windowing side of the introduction: the popover, its snapshot, the click monitor and the
// overlay window. Main thread only.
class IntroPresentation {
public:
    virtual ~IntroPresentation() = default;

    // Whether the popover is shown with its content and window.
    virtual bool popoverShown() const = 0;
    // Corner radii of the popover's frame, its parent and its content, outermost first.
    virtual std::vector<double> cornerRadiusCandidates() const = 0;
    // Renders the popover content; null when it is 1 point or less wide or tall, or is gone.
    virtual std::shared_ptr<const IntroSnapshot> captureSnapshot() = 0;
    // Starts reporting presses on the popover window (every event passes on); an empty handler
    // stops it.
    virtual void setClickMonitor(std::function<void()> onPopoverPress) = 0;
    // Builds the overlay window below the popover around the shared state (its rings show while
    // the state is active); false when it cannot be shown (no compositor, no screen).
    virtual bool createOverlay(std::shared_ptr<AcousticLiquidGlassBackdropState> state) = 0;
    // Removes the overlay window, if any.
    virtual void tearDownOverlay() = 0;
    // The desktop's accessibility settings, read at each start.
    virtual bool reduceMotion() const = 0;
    virtual bool reduceTransparency() const = 0;
};

// The sound of one run. Main thread only.
class IntroSoundPlayer {
public:
    virtual ~IntroSoundPlayer() = default;
    // Starts at full volume; `finished` is posted to the main thread at the natural end.
    virtual void play(std::function<void()> finished) = 0;
    virtual bool isPlaying() const = 0;
    // Ramps the volume to silence over `seconds`, sample-exact.
    virtual void fadeOut(double seconds) = 0;
    virtual void stop() = 0;
};

} // namespace tandrel
