/*
 * Shows an audio level as a bar that moves with the frame clock. Each tick reads the level
 * provider, smooths the value and turns it into a fill width, and a repaint is requested only when
 * that width changes enough to matter. Painting uses the stored width and never reads the level
 * itself. The clock runs while the bar is on screen and either active or still falling to zero, so
 * configuration, show, hide and window state changes all go through syncDisplayLinkState().
 */
#include "ui/kit/DisplayLinkVUMeterBar.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/QtFrameClock.h"
#include "ui/kit/UiEnvironment.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tandrel {

class DisplayLinkVUMeterBar::Tick final : public FrameClockClient {
public:
    explicit Tick(DisplayLinkVUMeterBar* owner) : owner_(owner) {}
    void frameClockTick(const FrameTime& frame) override { owner_->stepDisplayLink(frame); }

private:
    DisplayLinkVUMeterBar* owner_; // the owner holds this tick and outlives it
};

DisplayLinkVUMeterBar::DisplayLinkVUMeterBar(bool isActive, std::optional<QColor> accentColor,
                                             LevelProvider levelProvider, QWidget* parent)
    : QWidget(parent), clock_(kitFrameClock()), tick_(std::make_shared<Tick>(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(5);
    updateConfiguration(isActive, std::move(accentColor), std::move(levelProvider));
}

DisplayLinkVUMeterBar::DisplayLinkVUMeterBar(std::weak_ptr<DSPProcessor> dsp, StereoChannelSide channel,
                                             bool isActive, std::optional<QColor> accentColor,
                                             bool scaleToSpeakerVolume, QWidget* parent)
    : DisplayLinkVUMeterBar(isActive, std::move(accentColor), dspLevel(dsp, channel, scaleToSpeakerVolume), parent)
{
    // The delegated constructor has already synchronised the clock without knowing the processor.
    // With dsp_ set, an expired one counts as inactive, so the state is worked out again.
    dsp_ = std::move(dsp);
    syncDisplayLinkState();
}

// Stops the clock first, because the tick holds a plain pointer to this bar.
DisplayLinkVUMeterBar::~DisplayLinkVUMeterBar() { stopDisplayLink(); }

DisplayLinkVUMeterBar::LevelProvider DisplayLinkVUMeterBar::dspLevel(std::weak_ptr<DSPProcessor> dsp,
                                                                     StereoChannelSide channel,
                                                                     bool scaleToSpeakerVolume)
{
    // Captured weakly, so the bar does not keep the processor alive; once it is gone the level
    // reads 0.
    return [dsp = std::move(dsp), channel, scaleToSpeakerVolume]() -> float {
        const auto processor = dsp.lock();
        if (!processor)
            return 0;
        const bool left = channel == StereoChannelSide::left;
        // Either switch is enough to ask for scaling: the raw meter levels are used only when both
        // the bar's and the processor's are off.
        if (!scaleToSpeakerVolume && !processor->scaleMeterToSpeakerVolume)
            return left ? processor->leftMeterLevel() : processor->rightMeterLevel();
        const auto [leftLevel, rightLevel] = processor->readEffectiveMeterLevels();
        return left ? leftLevel : rightLevel;
    };
}

void DisplayLinkVUMeterBar::updateConfiguration(bool isActive, std::optional<QColor> accentColor,
                                                LevelProvider levelProvider)
{
    isActive_ = isActive;
    if (accentColor != customAccentColor_) {
        customAccentColor_ = std::move(accentColor);
        update();
    }
    levelProvider_ = std::move(levelProvider);
    // A bar switched off while its level is still up keeps ticking, so the fill falls smoothly.
    // Once decayed, it is cleared at once and the clock stops.
    if (effectiveActive() || !smoother_.hasDecayed()) {
        syncDisplayLinkState();
        return;
    }
    smoother_.smoothedLevel = 0;
    applyMeterGeometry(true);
    stopDisplayLink();
}

// A bar built with a plain provider has no dsp_ and depends on isActive_ alone.
bool DisplayLinkVUMeterBar::effectiveActive() const { return isActive_ && !(dsp_ && dsp_->expired()); }

bool DisplayLinkVUMeterBar::isClockRunning() const { return clock_.isStarted(tick_.get()); }

std::optional<double> DisplayLinkVUMeterBar::renderedFillWidth() const
{
    if (lastRenderedHidden_)
        return std::nullopt;
    return lastRenderedWidth_;
}

void DisplayLinkVUMeterBar::stepDisplayLink(const FrameTime& frame)
{
    const bool active = effectiveActive();
    // An inactive bar is fed 0 instead of its provider's level, which lets the smoother bring the
    // fill down over the following frames.
    smoother_.step(active ? levelProvider_() : 0.0f, LevelMeterSmoother::frameInterval(frame));
    applyMeterGeometry(false);
    if (!active && smoother_.hasDecayed()) {
        smoother_.smoothedLevel = 0;
        stopDisplayLink();
    }
}

// Stores the fill to paint, hidden when the smoother gives no width. Unless forced, changes within
// the tolerance are dropped; the comparison is with the last stored width, not the last tick's, so
// a slow drift still shows once it adds up.
void DisplayLinkVUMeterBar::applyMeterGeometry(bool force)
{
    const std::optional<double> width = LevelMeterSmoother::fillWidth(smoother_.smoothedLevel, this->width(), height());
    if (!width) {
        if (!force && lastRenderedHidden_)
            return;
        lastRenderedHidden_ = true;
        lastRenderedWidth_ = 0;
    } else {
        if (!force && !lastRenderedHidden_ && std::abs(*width - lastRenderedWidth_) <= LevelMeterSmoother::kWidthTolerance)
            return;
        lastRenderedHidden_ = false;
        lastRenderedWidth_ = *width;
    }
    ++fillLayoutCount_;
    update();
}

void DisplayLinkVUMeterBar::syncDisplayLinkState()
{
    if (isOnScreen(this) && (effectiveActive() || !smoother_.hasDecayed()))
        clock_.start(tick_);
    else
        stopDisplayLink();
}

void DisplayLinkVUMeterBar::stopDisplayLink() { clock_.stop(tick_.get()); }

void DisplayLinkVUMeterBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width depends on the bar's size as well as the level, so it is recomputed even when no
    // tick is running.
    applyMeterGeometry(true);
}

void DisplayLinkVUMeterBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The bar may have moved to another window since it was last shown, so the filter moves with
    // it. A bar that is its own window installs none.
    if (watchedWindow_ != window()) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        if (watchedWindow_ != this)
            watchedWindow_->installEventFilter(this);
    }
    syncDisplayLinkState();
}

bool DisplayLinkVUMeterBar::eventFilter(QObject* watched, QEvent* event)
{
    // Minimising is reported to the window and not to its children, hence the filter. The event is
    // passed on unconsumed.
    if (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange)
        syncDisplayLinkState();
    return QWidget::eventFilter(watched, event);
}

void DisplayLinkVUMeterBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncDisplayLinkState();
}

void DisplayLinkVUMeterBar::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const qreal radius = std::max(track.height() * 0.5, 1.0);
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, radius, radius);
    painter.fillPath(trackShape, traits.isDark ? withOpacity(Qt::white, 0.18) : withOpacity(Qt::black, 0.14));
    if (lastRenderedHidden_)
        return;
    const QColor accent = customAccentColor_.value_or(palette.accent).toRgb();
    // The gradient spans the fill, not the track, so the fainter end is at the current level
    // whatever the width.
    const QRectF fill(0, 0, lastRenderedWidth_, track.height());
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, withOpacity(accent, 0.8));
    QPainterPath fillShape;
    fillShape.addRoundedRect(fill, radius, radius);
    // A fill narrower than the track's rounded end, say 2 px against a radius of 2.5, would
    // otherwise stick out at the corners.
    painter.setClipPath(trackShape); // the track masks its fill
    painter.fillPath(fillShape, gradient);
}

} // namespace tandrel
