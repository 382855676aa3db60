/*
 * Draws a capsule button whose label and tint change by separate animations. Changes to the title
 * or busy state go through relabel(), which builds a complete label and hands it to label_ with
 * the springs to use. A tint change keeps the colours shown so far and mixes them towards the new
 * ones as tintProgress_ advances. Size and painting both derive from the current style and label.
 */
#include "ui/kit/TandrelTintedGlassPillButton.h"

#include "ui/kit/DesktopWords.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {

const MotionCurve kLabelSpring = MotionCurve::spring(0.22, 1.0);
const MotionCurve kTitleSpring = MotionCurve::spring(0.28, 1.0);

} // namespace

TandrelTintedGlassPillButton::TandrelTintedGlassPillButton(const QString& title, Options options,
                                                           std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), title_(shownText(title)), options_(std::move(options))
{
    setText(title_);
    relabel(false);
}

void TandrelTintedGlassPillButton::setTitle(const QString& newTitle)
{
    // Converted before comparing, because title_ holds the converted text.
    const QString title = shownText(newTitle);
    if (title == title_)
        return;
    title_ = title;
    setText(title);
    relabel(true);
}

void TandrelTintedGlassPillButton::setBusy(bool busy)
{
    options_.isBusy = busy;
    // The title stays the same, so it moves on the label's spring.
    relabel(false);
}

void TandrelTintedGlassPillButton::setTint(std::optional<QColor> tint, const std::optional<MotionCurve>& curve)
{
    if (tint == options_.tint)
        return;
    // Must come before the new tint is stored, since shownColors() reads options_.tint.
    // Interrupted halfway, the next move starts from the half-mixed colours instead of jumping.
    tintFrom_ = shownColors();
    options_.tint = std::move(tint);
    tintProgress_.restart(curve);
    update();
}

PillColors TandrelTintedGlassPillButton::shownColors() const
{
    // The target is worked out at each call, so a scheme change during a move still ends on the
    // right colours.
    const PillColors now = pillStyle().colors(UiEnvironment::traitsOf(this), UiEnvironment::paletteOf(this));
    return tintProgress_.progress() < 1 ? tintFrom_.mixedWith(now, tintProgress_.progress()) : now;
}

void TandrelTintedGlassPillButton::relabel(bool titleChanged)
{
    const TandrelControlMetrics& metrics = controlMetrics(options_.size);
    ButtonLabel label;
    // Busy takes precedence: the icon gives way to the spinner but stays in options_ for later.
    if (options_.isBusy) {
        label.lead = ButtonLabel::Lead::spinner;
    } else if (!options_.icon.isEmpty()) {
        label.lead = ButtonLabel::Lead::icon;
        label.icon = options_.icon;
        label.iconSize = metrics.iconFontSize;
    }
    label.title = title_;
    label.titleFont = pillStyle().font();
    label.spacing = metrics.pillLabelSpacing;
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion;
    label_.set(label, kLabelSpring, titleChanged ? kTitleSpring : kLabelSpring, reduceMotion);
    updateGeometry();
    update();
}

TintedGlassPillStyle TandrelTintedGlassPillButton::pillStyle() const
{
    // Built on demand so that tint, size and enabled state are current.
    return { options_.tint, options_.size, isEnabled() };
}

QSize TandrelTintedGlassPillButton::sizeHint() const
{
    const QSizeF capsule = pillStyle().capsuleSize(label_.size());
    // The touch height enlarges only the widget: a capsule 30 high with a minimum of 44 gives a
    // hint of 44, and paintEvent() centres the capsule 7 from the top.
    return QSize(qCeil(capsule.width()), qCeil(std::max(capsule.height(), options_.minTouchHeight)));
}

void TandrelTintedGlassPillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal height = pillStyle().capsuleSize(label_.size()).height();
    const QRectF pill(0, (this->height() - height) / 2, width(), height);
    const PillColors colors = shownColors();
    paintPillSurface(painter, pill, colors.surface);
    // Set after the surface is painted, so it applies to the label alone.
    painter.setOpacity(contentOpacity());
    label_.paint(painter, pill, colors.foreground);
}

} // namespace tandrel
