#include "ui/kit/TandrelButton.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {

const MotionCurve kLabelSpring = MotionCurve::spring(0.22, 1.0);
const MotionCurve kTitleSpring = MotionCurve::spring(0.28, 1.0);

// A tint role resolved in the widget's palette; an invalid colour for the platform default.
QColor resolveTint(const std::optional<TintRole>& role, const std::optional<QColor>& custom, const KitPalette& palette)
{
    if (!role)
        return QColor();
    switch (*role) {
    case TintRole::custom:
        return custom.value_or(palette.accent);
    case TintRole::accent:
        return palette.accent;
    case TintRole::orange:
        return palette.orange;
    case TintRole::green:
        return palette.green;
    }
    return QColor();
}

GlassConditions glassConditions(const UiTraits& traits)
{
    return { glassAvailable(), traits.reduceTransparency, traits.isCapturingIntroSnapshot };
}

} // namespace

TandrelButton::TandrelButton(const QString& title, Options options, std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), title_(title), options_(std::move(options))
{
    setText(title);
    setCursor(Qt::ArrowCursor);
    relabel(false);
}

void TandrelButton::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    setText(title);
    relabel(true);
}

void TandrelButton::setIcon(const QString& symbolName)
{
    options_.icon = symbolName;
    relabel(false);
}

void TandrelButton::setBusy(bool busy)
{
    options_.isBusy = busy;
    relabel(false);
}

void TandrelButton::setIconSpinning(bool spinning)
{
    options_.iconSpinning = spinning;
    relabel(false);
}

void TandrelButton::setVariant(TandrelButtonVariant variant)
{
    options_.variant = variant;
    relabel(false);
    update();
}

void TandrelButton::setSize(TandrelControlSize size)
{
    if (options_.size == size)
        return;
    options_.size = size;
    relabel(false);
    updateGeometry();
    update();
}

void TandrelButton::setSurface(TandrelButtonSurface surface)
{
    options_.surface = surface;
    relabel(false);
    updateGeometry();
    update();
}

void TandrelButton::setCustomTint(std::optional<QColor> tint)
{
    options_.tint = std::move(tint);
    update();
}

TandrelButtonDecision TandrelButton::decision() const
{
    return decideTandrelButton(options_.surface, options_.variant, options_.tint.has_value(),
                               glassConditions(UiEnvironment::traitsOf(this)));
}

ButtonLabel TandrelButton::makeLabel() const
{
    const TandrelControlMetrics& metrics = controlMetrics(options_.size);
    ButtonLabel label;
    if (options_.isBusy || options_.iconSpinning) {
        label.lead = ButtonLabel::Lead::spinner;
    } else if (!options_.icon.isEmpty()) {
        label.lead = ButtonLabel::Lead::icon;
        label.icon = options_.icon;
        label.iconSize = metrics.iconFontSize;
        label.iconWeight = SymbolIcon::Weight::semibold;
    }
    label.slot = metrics.iconSlot;
    label.showTitle = !title_.isEmpty();
    label.title = title_;
    const bool inPill = options_.surface == TandrelButtonSurface::tintedGlassPill;
    label.titleFont = inPill ? kitFont(metrics.pillFontSize, QFont::DemiBold) : kitFont(bezelMetrics(options_.size).fontSize);
    label.spacing = metrics.labelSpacing;
    return label;
}

void TandrelButton::relabel(bool titleChanged)
{
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion;
    label_.set(makeLabel(), kLabelSpring, titleChanged ? kTitleSpring : kLabelSpring, reduceMotion);
    updateGeometry();
    update();
}

QSize TandrelButton::sizeHint() const
{
    const TandrelButtonDecision look = decision();
    const QSizeF content = label_.size();
    qreal width = content.width();
    qreal height = content.height();
    if (look.insidePill) {
        const TandrelControlMetrics& metrics = controlMetrics(options_.size);
        width += 2 * metrics.pillHorizontalPadding;
        height = std::max(height + 2 * metrics.pillVerticalPadding, metrics.pillMinimumHeight);
    } else if (look.look == ButtonLook::bordered || look.look == ButtonLook::borderedProminent) {
        const BezelMetrics bezel = bezelMetrics(options_.size);
        width += 2 * (look.capsuleShape ? bezel.horizontalPadding + bezel.height / 4 : bezel.horizontalPadding);
        height = std::max(height, bezel.height);
    }
    if (options_.minTouchTarget) {
        if (look.minTouchTargetWidth)
            width = std::max(width, *options_.minTouchTarget);
        if (look.minTouchTargetHeight)
            height = std::max(height, *options_.minTouchTarget);
    }
    return QSize(qCeil(width), qCeil(height));
}

void TandrelButton::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const TandrelButtonDecision look = decision();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());

    QRectF content = rect();
    QColor foreground;
    if (look.insidePill) {
        const TandrelControlMetrics& metrics = controlMetrics(options_.size);
        const qreal pillHeight = std::max(label_.size().height() + 2 * metrics.pillVerticalPadding, metrics.pillMinimumHeight);
        const QRectF pill(0, (height() - pillHeight) / 2, width(), pillHeight);
        const QColor tint = resolveTint(look.pillTint, options_.tint, palette);
        const std::optional<QColor> pillTint = tint.isValid() ? std::optional(tint) : std::nullopt;
        paintPillSurface(painter, pill, pillBackground(pillTint.has_value(), glassConditions(traits)), pillTint, palette,
                         traits);
        foreground = pillTint ? QColor(Qt::white) : palette.primary;
        content = pill;
    } else {
        const QColor tint = resolveTint(look.tint, options_.tint, palette);
        const BezelMetrics bezel = bezelMetrics(options_.size);
        const QRectF bezelRect(0, (height() - bezel.height) / 2, width(), bezel.height);
        paintBezel(painter, bezelRect, look.look, look.capsuleShape, tint, palette, traits);
        if (look.look == ButtonLook::borderedProminent)
            foreground = Qt::white;
        else if (options_.role == ButtonRole::destructive)
            foreground = palette.red;
        else if (look.look == ButtonLook::borderless)
            foreground = tint.isValid() ? tint : palette.accent;
        else
            foreground = tint.isValid() ? tint : palette.primary;
    }
    label_.paint(painter, content, foreground);
}


} // namespace tandrel
