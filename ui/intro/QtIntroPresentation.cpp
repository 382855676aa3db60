/*
 * Ties an introduction to a Qt popover: it copies the content widget into a pixel snapshot,
 * reports presses inside the popover's window, and puts an overlay window beneath it. Everything
 * starts from one guarded pointer to the content, whose window() counts as the popover. The
 * overlay asks back through a callback for the corner radius, which is worked out from the
 * candidates collected here.
 */
#include "ui/intro/QtIntroPresentation.h"

#include "calibration/PopoverRevealKeyFrames.h"
#include "ui/intro/CompositorDetector.h"
#include "ui/kit/UiEnvironment.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>

#include <cstring>

namespace tandrel {

namespace {

// Widgets that round their corners say so with this property.
constexpr const char* cornerRadiusProperty = "cornerRadius";

} // namespace

QtIntroPresentation::QtIntroPresentation(QWidget* content)
    : content_(content)
{
}

QtIntroPresentation::~QtIntroPresentation()
{
    // The filter is installed exactly while a callback is set, so onPress_ tells whether there is
    // one to remove.
    if (onPress_)
        qApp->removeEventFilter(this);
}

bool QtIntroPresentation::popoverShown() const
{
    return content_ && content_->window() && content_->window()->isVisible();
}

std::vector<double> QtIntroPresentation::cornerRadiusCandidates() const
{
    std::vector<double> candidates;
    if (!content_)
        return candidates;
    const QWidget* parent = content_->parentWidget();
    // Outermost first: grandparent, parent, then the content itself. A missing ancestor is a null
    // entry and is skipped.
    for (const QWidget* w : std::initializer_list<const QWidget*> { parent ? parent->parentWidget() : nullptr, parent, content_.data() }) {
        if (!w)
            continue;
        bool ok = false;
        // An unset property gives an invalid QVariant, for which ok becomes false, so that widget
        // adds nothing; an explicit 0 still counts as a candidate.
        const double r = w->property(cornerRadiusProperty).toDouble(&ok);
        if (ok)
            candidates.push_back(r);
    }
    return candidates;
}

std::shared_ptr<const IntroSnapshot> QtIntroPresentation::captureSnapshot()
{
    if (!content_ || content_->width() <= 1 || content_->height() <= 1)
        return nullptr;
    // grab() renders at the widget's device pixel ratio, so the sizes below are in device pixels:
    // a 300 by 200 widget at ratio 2 gives 600 by 400, with scale 2.
    const QImage image = content_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return nullptr;
    auto snapshot = std::make_shared<IntroSnapshot>();
    snapshot->width = image.width();
    snapshot->height = image.height();
    snapshot->scale = image.devicePixelRatio();
    snapshot->pixels.resize(std::size_t(image.width()) * std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(&snapshot->pixels[std::size_t(y) * std::size_t(image.width())], image.constScanLine(y),
            std::size_t(image.width()) * sizeof(std::uint32_t));
    return snapshot;
}

void QtIntroPresentation::setClickMonitor(std::function<void()> onPopoverPress)
{
    // The filter changes only when a callback appears or goes away; swapping one callback for
    // another leaves it installed once.
    if (onPress_ && !onPopoverPress)
        qApp->removeEventFilter(this);
    else if (!onPress_ && onPopoverPress)
        qApp->installEventFilter(this);
    onPress_ = std::move(onPopoverPress);
}

bool QtIntroPresentation::eventFilter(QObject* watched, QEvent* event)
{
    // An application-wide filter also sees the QWindow that receives a press before its widget
    // does; the cast to QWidget below drops that one.
    if (event->type() == QEvent::MouseButtonPress && onPress_ && content_) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        auto* widget = qobject_cast<QWidget*>(watched);
        if ((button == Qt::LeftButton || button == Qt::RightButton) && widget && widget->window() == content_->window())
            onPress_();
    }
    return false; // every event passes on
}

bool QtIntroPresentation::createOverlay(std::shared_ptr<AcousticLiquidGlassBackdropState> state)
{
    // value_or takes an evaluated argument, so compositorAvailable() runs even when an override is
    // set.
    if (!content_ || !compositorOverride_.value_or(compositorAvailable()))
        return false;
    overlay_ = std::make_unique<AcousticOverlayWindow>(content_->window(), std::move(state),
        [this] { return detectPopoverCornerRadius(cornerRadiusCandidates()); });
    overlay_->show();
    content_->window()->raise(); // the overlay sits below the popover
    return true;
}

void QtIntroPresentation::tearDownOverlay()
{
    AcousticOverlayWindow::retire(std::move(overlay_));
}

bool QtIntroPresentation::reduceMotion() const
{
    return UiEnvironment::traitsOf(content_).reduceMotion;
}

bool QtIntroPresentation::reduceTransparency() const
{
    return UiEnvironment::traitsOf(content_).reduceTransparency;
}

} // namespace tandrel
