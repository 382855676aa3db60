#pragma once

#include "calibration/IntroPresentation.h"
#include "ui/intro/AcousticOverlayWindow.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tandrel {

// The introduction's windowing side on Qt: the popover's content widget, its snapshot, a click
// monitor on the popover's window and the overlay window. Main thread only.
class QtIntroPresentation final : public QObject, public IntroPresentation {
public:
    // `content` is the popover's content; its window is the popover.
    explicit QtIntroPresentation(QWidget* content);
    ~QtIntroPresentation() override;

    // Tests stand in for the compositor check.
    void setCompositorOverride(std::optional<bool> available) { compositorOverride_ = available; }
    AcousticOverlayWindow* overlayWindow() const { return overlay_.get(); }

    bool popoverShown() const override;
    std::vector<double> cornerRadiusCandidates() const override;
    std::shared_ptr<const IntroSnapshot> captureSnapshot() override;
    void setClickMonitor(std::function<void()> onPopoverPress) override;
    bool createOverlay(std::shared_ptr<AcousticLiquidGlassBackdropState> state) override;
    void tearDownOverlay() override;
    bool reduceMotion() const override;
    bool reduceTransparency() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> content_;
    std::function<void()> onPress_;
    std::optional<bool> compositorOverride_;
    std::unique_ptr<AcousticOverlayWindow> overlay_;
};

} // namespace tandrel
