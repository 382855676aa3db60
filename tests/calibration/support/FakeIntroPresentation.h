/*
 * Answers the introduction's questions about windows from plain fields that a test sets
 * beforehand. Calls in the other direction are recorded as counters, the overlay flag, the stored
 * state and the press handler, which the test then inspects or fires through click(). No real
 * window or compositor takes part.
 */
#pragma once

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/IntroPresentation.h"

#include <functional>
#include <memory>
#include <vector>

namespace tandrel::testing {

// The windowing side of the introduction as a test scripts it. Test thread only.
class FakePresentation final : public IntroPresentation {
public:
    bool shown = true;
    bool motionReduced = false;
    bool transparencyReduced = false;
    bool compositor = true;
    int snapshotSize = 40;
    int captures = 0;
    int overlaysCreated = 0;
    bool overlayUp = false;
    std::shared_ptr<AcousticLiquidGlassBackdropState> overlayState;
    std::function<void()> clickMonitor;

    bool popoverShown() const override { return shown; }
    std::vector<double> cornerRadiusCandidates() const override { return { 4, 12 }; }
    std::shared_ptr<const IntroSnapshot> captureSnapshot() override
    {
        ++captures;
        // The attempt is already counted, so captures includes the failed ones.
        if (snapshotSize <= 1)
            return nullptr;
        auto image = std::make_shared<IntroSnapshot>();
        image->width = image->height = snapshotSize;
        image->pixels.assign(std::size_t(snapshotSize * snapshotSize), 0xffffffff);
        return image;
    }
    void setClickMonitor(std::function<void()> onPress) override { clickMonitor = std::move(onPress); }
    bool createOverlay(std::shared_ptr<AcousticLiquidGlassBackdropState> state) override
    {
        // A refusal leaves the counter, flag and stored state untouched, so overlaysCreated counts
        // successes only.
        if (!compositor)
            return false;
        ++overlaysCreated;
        overlayUp = true;
        overlayState = std::move(state);
        return true;
    }
    // overlayState is kept, so a test can still examine it after the teardown.
    void tearDownOverlay() override { overlayUp = false; }
    bool reduceMotion() const override { return motionReduced; }
    bool reduceTransparency() const override { return transparencyReduced; }

    void click()
    {
        // Calling an empty std::function would throw, so a click without a monitor does nothing.
        if (clickMonitor)
            clickMonitor();
    }
};

} // namespace tandrel::testing
