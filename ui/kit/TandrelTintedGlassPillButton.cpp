#include "ui/kit/TandrelTintedGlassPillButton.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {

const MotionCurve kLabelSpring = MotionCurve::spring(0.22, 1.0);
const MotionCurve kTitleSpring = MotionCurve::spring(0.28, 1.0);

} // namespace

TandrelTintedGlassPillButton::TandrelTintedGlassPillButton(const QString& title, Options options,
                                                           std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), title_(title), options_(std::move(options))
{
    setText(title);
    relabel(false);
}

void TandrelTintedGlassPillButton::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    setText(title);
    relabel(true);
}

void TandrelTintedGlassPillButton::setBusy(bool busy)
{
    options_.isBusy = busy;
    relabel(false);
}

void TandrelTintedGlassPillButton::setTint(std::optional<QColor> tint)
{
    options_.tint = std::move(tint);
    update();
}

void TandrelTintedGlassPillButton::relabel(bool titleChanged)
{
    const TandrelControlMetrics& metrics = controlMetrics(options_.size);
    ButtonLabel label;
    if (options_.isBusy) {
        label.lead = ButtonLabel::Lead::spinner;
    } else if (!options_.icon.isEmpty()) {
        label.lead = ButtonLabel::Lead::icon;
        label.icon = options_.icon;
        label.iconSize = metrics.iconFontSize;
    }
    label.title = title_;
    label.titleFont = kitFont(metrics.pillFontSize, QFont::DemiBold);
    label.spacing = metrics.pillLabelSpacing;
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion;
    label_.set(label, kLabelSpring, titleChanged ? kTitleSpring : kLabelSpring, reduceMotion);
    updateGeometry();
    update();
}

qreal TandrelTintedGlassPillButton::pillHeight() const
{
    const TandrelControlMetrics& metrics = controlMetrics(options_.size);
    return std::max(label_.size().height() + 2 * metrics.pillVerticalPadding, metrics.pillMinimumHeight);
}

QSize TandrelTintedGlassPillButton::sizeHint() const
{
    const TandrelControlMetrics& metrics = controlMetrics(options_.size);
    const qreal width = label_.size().width() + 2 * metrics.pillHorizontalPadding;
    return QSize(qCeil(width), qCeil(std::max(pillHeight(), options_.minTouchHeight)));
}

void TandrelTintedGlassPillButton::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal height = pillHeight();
    const QRectF pill(0, (this->height() - height) / 2, width(), height);
    const GlassConditions glass { glassAvailable(), traits.reduceTransparency, traits.isCapturingIntroSnapshot };
    paintPillSurface(painter, pill, pillBackground(options_.tint.has_value(), glass), options_.tint, palette, traits);
    painter.setOpacity(contentOpacity());
    label_.paint(painter, pill, options_.tint ? QColor(Qt::white) : palette.primary);
}


} // namespace tandrel
