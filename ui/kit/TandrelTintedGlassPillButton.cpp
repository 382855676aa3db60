#include "ui/kit/TandrelTintedGlassPillButton.h"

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
    label.titleFont = pillStyle().font();
    label.spacing = metrics.pillLabelSpacing;
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion;
    label_.set(label, kLabelSpring, titleChanged ? kTitleSpring : kLabelSpring, reduceMotion);
    updateGeometry();
    update();
}

TintedGlassPillStyle TandrelTintedGlassPillButton::pillStyle() const
{
    return { options_.tint, options_.size, isEnabled() };
}

QSize TandrelTintedGlassPillButton::sizeHint() const
{
    const QSizeF capsule = pillStyle().capsuleSize(label_.size());
    return QSize(qCeil(capsule.width()), qCeil(std::max(capsule.height(), options_.minTouchHeight)));
}

void TandrelTintedGlassPillButton::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TintedGlassPillStyle style = pillStyle();
    const qreal height = style.capsuleSize(label_.size()).height();
    const QRectF pill(0, (this->height() - height) / 2, width(), height);
    style.paint(painter, pill, traits, palette);
    painter.setOpacity(contentOpacity());
    label_.paint(painter, pill, style.foreground(palette));
}


} // namespace tandrel
