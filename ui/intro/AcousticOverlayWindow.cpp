/*
 * A precise timer requests one repaint per frame, and the paint event reads the media clock once
 * and hands that time to the frame drawing. There the popover's geometry is refreshed first, since
 * the uniforms and rings are computed from the cached copy and the shared backdrop state it
 * updates. `retire` ends the cycle: it stops the timer, shows a clear frame, then hides and
 * destroys the window in that order.
 */
#include "ui/intro/AcousticOverlayWindow.h"

#include "calibration/AcousticRoomIntroController.h"

#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace tandrel {

AcousticOverlayWindow::AcousticOverlayWindow(
    QWidget* popover, std::shared_ptr<AcousticLiquidGlassBackdropState> state, std::function<float()> radius)
    : QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus)
    , popover_(popover)
    , state_(std::move(state))
    , radius_(std::move(radius))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    screen_ = popover && popover->screen() ? popover->screen() : QGuiApplication::primaryScreen();
    if (screen_) {
        setScreen(screen_);
        setGeometry(screen_->geometry());
        // `state_` is dereferenced here and on each tick without a check, so the caller must pass
        // a non-null state.
        state_->screenSize = { double(screen_->geometry().width()), double(screen_->geometry().height()) };
    }
    updatePopoverGeometry();
    // Rates outside 60 to 120 are clamped and the interval is rounded to whole milliseconds: 144
    // Hz counts as 120 and gives 8 ms, 60 Hz gives 17 ms.
    const double rate = screen_ ? std::clamp(screen_->refreshRate(), 60.0, 120.0) : 60.0;
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(int(std::lround(1000.0 / rate)));
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] {
        const double elapsed = AcousticRoomIntroController::mediaTime() - state_->startTime;
        if (elapsed > overlayEndTime(state_->reduceMotion))
            frameTimer_.stop(); // one more paint clears the window
        update();
    });
    frameTimer_.start();
}

void AcousticOverlayWindow::updatePopoverGeometry()
{
    // A popover or screen that went away keeps the last geometry until the teardown.
    if (!popover_ || !screen_ || !popover_->isVisible())
        return;
    const QRect screen = screen_->geometry();
    const QRect rect(popover_->mapToGlobal(QPoint(0, 0)), popover_->size());
    // Coordinates are relative to the screen's corner, as the window covers that screen: a popover
    // 400 wide at global x 2100, on a screen starting at 1920, has its centre at 380.
    cached_.center = { rect.x() + rect.width() * 0.5 - screen.x(), rect.y() + rect.height() * 0.5 - screen.y() };
    cached_.halfSize = { std::max(rect.width() * 0.5, 1.0), std::max(rect.height() * 0.5, 1.0) };
    cached_.cornerRadius = radius_();
    syncBackdropGeometry(*state_, cached_, { double(screen.width()), double(screen.height()) });
}

void AcousticOverlayWindow::retire(std::unique_ptr<AcousticOverlayWindow> overlay)
{
    if (!overlay)
        return;
    // From here the window has no outside owner and deletes itself at the end. Both timers take it
    // as context, so they lapse if it is destroyed sooner.
    AcousticOverlayWindow* window = overlay.release();
    window->frameTimer_.stop();
    // Set before the repaint, because `paintFrame` reads it to choose the transparent frame;
    // `repaint` paints at once, where `update` would only queue it.
    window->retired_ = true;
    window->repaint(); // the transparent frame goes to the server now
    QTimer::singleShot(kUnmapDelay, window, [window] {
        window->hide();
        QTimer::singleShot(kDestroyDelay, window, [window] { window->deleteLater(); });
    });
}

void AcousticOverlayWindow::paintFrame(QImage& target, double now)
{
    if (retired_) {
        target.fill(Qt::transparent);
        return;
    }
    updatePopoverGeometry();
    const auto uniforms = overlayFrameUniforms(now, state_->startTime, state_->reduceMotion,
        state_->earlyClickResolveStartTime, cached_, state_->screenSize, target.devicePixelRatio());
    // The target may still hold the former frame, so it has to be cleared even when there is
    // nothing to draw.
    if (!uniforms) {
        target.fill(Qt::transparent);
        return;
    }
    painter_.paint(target, *uniforms, ringsToDraw(*state_, now), *state_);
}

void AcousticOverlayWindow::paintEvent(QPaintEvent*)
{
    const double now = AcousticRoomIntroController::mediaTime();
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // The frame is written straight into the image behind the painter (the backing store's) when
    // that is this window's whole image: copying a full-screen frame costs about as much as
    // drawing it.
    QPaintDevice* device = painter.paintEngine()->paintDevice();
    auto* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    // Direct writing ignores the painter's transform and clip, so the image must match in format,
    // ratio and size, and the transform must be the plain scale, with no offset into a larger
    // image.
    if (image && image->format() == QImage::Format_ARGB32_Premultiplied && image->devicePixelRatio() == ratio
        && image->deviceIndependentSize() == QSizeF(size())
        && painter.deviceTransform() == QTransform::fromScale(ratio, ratio)) {
        painter.end();
        paintFrame(*image, now);
        return;
    }
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (frame_.size() != pixels)
        frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(ratio);
    paintFrame(frame_, now);
    // Source mode replaces the pixels, alpha included; blending would let what lay there show
    // through the frame's transparent parts.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame_);
}

} // namespace tandrel
