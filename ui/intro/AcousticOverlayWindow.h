#pragma once

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/AcousticOverlayFrame.h"
#include "ui/intro/AcousticOverlayFramePainter.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace tandrel {

// The full-screen transparent window behind the popover: it follows the popover's geometry and
// redraws at the screen's refresh rate (60 to 120 per second) until the overlay's time is over.
// Input passes through it. Main thread only.
class AcousticOverlayWindow final : public QWidget {
public:
    // `radius` gives the popover's current corner radius.
    AcousticOverlayWindow(QWidget* popover, std::shared_ptr<AcousticLiquidGlassBackdropState> state,
        std::function<float()> radius);

    // Ends an overlay without a dark frame. A compositor shows a window's last frame until it
    // has taken the unmap in (and a fading one for a while after), and one torn down at once left
    // a black screen behind: the window draws a transparent frame now, is unmapped after
    // `kUnmapDelay` and destroyed `kDestroyDelay` after that.
    static void retire(std::unique_ptr<AcousticOverlayWindow> overlay);
    static constexpr std::chrono::milliseconds kUnmapDelay {100};
    static constexpr std::chrono::milliseconds kDestroyDelay {600};
    bool isRetired() const { return retired_; }

    // The frame of the overlay at media time `now`, drawn onto `target`, clear, in the screen's
    // pixels (nothing once retired).
    void paintFrame(QImage& target, double now);
    const OverlayPopoverGeometry& geometryCache() const { return cached_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePopoverGeometry();

    QPointer<QWidget> popover_;
    QPointer<QScreen> screen_;
    std::shared_ptr<AcousticLiquidGlassBackdropState> state_;
    std::function<float()> radius_;
    OverlayPopoverGeometry cached_;
    AcousticOverlayFramePainter painter_;
    QImage frame_; // only where the window does not paint into an image
    QTimer frameTimer_;
    bool retired_ = false;
};

} // namespace tandrel
