/*
 * Sizes and paints a push button from a set of options, working out its look afresh at each
 * measurement and each paint. Setters that can alter the label end in relabel(), which hands a
 * newly built label to the label animation and asks for layout and repaint. A surface change keeps
 * two surfaces in play: sizeHint() mixes their sizes and paintEvent() paints both, with
 * surfaceFade_ giving the progress for each. Both ends go through the same helpers, which
 * therefore take the surface as a parameter instead of reading it from the options.
 */
#include "ui/kit/TandrelButton.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/DesktopWords.h"
#include "ui/kit/KitButtonStyle.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/TintedGlassPillStyle.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

#include <algorithm>

namespace tandrel {

namespace {

const MotionCurve kLabelSpring = MotionCurve::spring(0.22, 1.0);
const MotionCurve kTitleSpring = MotionCurve::spring(0.28, 1.0);

// A tint role resolved in the widget's palette; an invalid colour for the platform default.
QColor resolveTint(const std::optional<TintRole>& role, const std::optional<QColor>& custom, const KitPalette& palette)
{
    // Callers test the invalid colour with isValid() or pass it on to the style, so each surface
    // picks its own default.
    if (!role)
        return QColor();
    switch (*role) {
    case TintRole::custom:
        // A custom role with no stored colour falls back to the accent instead of reading an empty
        // optional.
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

} // namespace

// previousSurface_ reads the member options_, because the parameter has been moved from by then;
// options_ must stay declared before it. Both surfaces start out equal, so sizeHint() has nothing
// to mix until setSurface() is called.
TandrelButton::TandrelButton(const QString& title, Options options, std::function<void()> action, QWidget* parent)
    : KitButtonBase(std::move(action), parent), title_(shownText(title)), options_(std::move(options)),
      previousSurface_(options_.surface)
{
    setText(title_);
    setCursor(Qt::ArrowCursor);
    relabel(false);
}

void TandrelButton::setTitle(const QString& newTitle)
{
    // Compared in its shown form, so two inputs that shownText() turns into the same text start no
    // animation.
    const QString title = shownText(newTitle);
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

void TandrelButton::setSurface(TandrelButtonSurface surface, const std::optional<MotionCurve>& motion)
{
    if (options_.surface == surface)
        return;
    // Must run before options_.surface is overwritten. If the fade keeps its start, the older
    // surface stays: going from bordered to pill and then to borderless, previousSurface_ is still
    // bordered and the fade runs from there to borderless.
    if (!surfaceFade_.keepsItsStart())
        previousSurface_ = options_.surface;
    options_.surface = surface;
    // The title font depends on whether the surface is the pill, so the label is rebuilt although
    // its text is the same.
    relabel(false);
    surfaceFade_.changed(motion);
}

void TandrelButton::setCustomTint(std::optional<QColor> tint)
{
    // makeLabel() does not read the tint, so no new label is handed over.
    options_.tint = std::move(tint);
    update();
}

// Only the presence of a custom tint goes into the decision; the colour itself is looked up later
// by resolveTint().
TandrelButtonDecision TandrelButton::decisionFor(TandrelButtonSurface surface) const
{
    return decideTandrelButton(surface, options_.variant, options_.tint.has_value(),
                               glassConditions(UiEnvironment::traitsOf(this)));
}

std::optional<KitButtonStyle> TandrelButton::bezelStyle(TandrelButtonSurface surface) const
{
    const bool prominent = options_.variant == TandrelButtonVariant::accent;
    switch (surface) {
    case TandrelButtonSurface::bordered:
        return KitButtonStyle::bordered(prominent, options_.size);
    case TandrelButtonSurface::adaptiveGlass:
        return KitButtonStyle::adaptiveGlass(
            prominent ? AdaptiveGlassButtonVariant::prominent : AdaptiveGlassButtonVariant::standard, options_.size);
    // sizeOn() and paintSurface() test look.insidePill first and ask for a bezel second, so a
    // surface with neither is measured and drawn as the bare label.
    case TandrelButtonSurface::tintedGlassPill:
    case TandrelButtonSurface::borderless:
        return std::nullopt;
    }
    return std::nullopt;
}

ButtonLabel TandrelButton::makeLabel() const
{
    const TandrelControlMetrics& metrics = controlMetrics(options_.size);
    ButtonLabel label;
    // The spinner takes the icon's place while either flag is set; the icon name stays in the
    // options and returns when both are off.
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
    // Follows the target surface, so during a fade the label already has the new surface's font.
    const bool inPill = options_.surface == TandrelButtonSurface::tintedGlassPill;
    label.titleFont = inPill ? TintedGlassPillStyle { std::nullopt, options_.size }.font()
                             : kitFont(bezelMetrics(options_.size).fontSize);
    label.spacing = metrics.labelSpacing;
    return label;
}

// A changed title passes the slower title spring as the second curve; otherwise both curves are
// the label spring. The geometry update is needed because sizeHint() reads label_.size().
void TandrelButton::relabel(bool titleChanged)
{
    const bool reduceMotion = UiEnvironment::traitsOf(this).reduceMotion;
    label_.set(makeLabel(), kLabelSpring, titleChanged ? kTitleSpring : kLabelSpring, reduceMotion);
    updateGeometry();
    update();
}

QSize TandrelButton::sizeHint() const
{
    const QSizeF from = sizeOn(previousSurface_);
    const QSizeF to = sizeOn(options_.surface);
    // Rounded up after mixing, so a width of 90.2 becomes 91 and the label does not lose a
    // fraction of a pixel.
    return QSize(qCeil(surfaceFade_.mix(from.width(), to.width())), qCeil(surfaceFade_.mix(from.height(), to.height())));
}

QSizeF TandrelButton::sizeOn(TandrelButtonSurface surface) const
{
    const TandrelButtonDecision look = decisionFor(surface);
    const QSizeF content = label_.size();
    qreal width = content.width();
    qreal height = content.height();
    if (look.insidePill) {
        // Built without a tint because only its measurements are wanted here; paintSurface()
        // builds the tinted one.
        const QSizeF capsule = TintedGlassPillStyle { std::nullopt, options_.size }.capsuleSize(content);
        width = capsule.width();
        height = capsule.height();
    } else if (const auto bezel = bezelStyle(surface)) {
        const QSizeF button = bezel->buttonSize(content, glassConditions(UiEnvironment::traitsOf(this)));
        width = button.width();
        height = button.height();
    }
    // Comes last and can only enlarge: with a target of 44 and both flags set, 60 × 30 becomes 60
    // × 44. The decision may ask for the minimum in one direction alone.
    if (options_.minTouchTarget) {
        if (look.minTouchTargetWidth)
            width = std::max(width, *options_.minTouchTarget);
        if (look.minTouchTargetHeight)
            height = std::max(height, *options_.minTouchTarget);
    }
    return QSizeF(width, height);
}

void TandrelButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());
    // The label is drawn once, over both surfaces, in a colour between theirs.
    std::pair<QColor, QRectF> before;
    // Both pairs are filled by the callbacks below and must not be read before
    // surfaceFade_.paint() returns.
    std::pair<QColor, QRectF> now;
    surfaceFade_.paint(painter, [&](QPainter& p) { before = paintSurface(p, previousSurface_); },
                       [&](QPainter& p) { now = paintSurface(p, options_.surface); });
    // The clamp keeps a progress below 0 from pushing the blend past the old colour. From 1 on,
    // the new colour is used directly and the old pair is not read.
    const QColor foreground = surfaceFade_.progress() < 1
        ? blend(before.first, now.first, std::clamp<qreal>(surfaceFade_.progress(), 0, 1))
        : now.first;
    // The label sits where the new surface puts it for the whole fade; only its colour moves
    // between the two.
    label_.paint(painter, now.second, foreground);
}

std::pair<QColor, QRectF> TandrelButton::paintSurface(QPainter& painter, TandrelButtonSurface surface) const
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const TandrelButtonDecision look = decisionFor(surface);
    QRectF content = rect();
    QColor foreground;
    if (look.insidePill) {
        const QColor tint = resolveTint(look.pillTint, options_.tint, palette);
        const TintedGlassPillStyle style { tint.isValid() ? std::optional(tint) : std::nullopt, options_.size, isEnabled() };
        // The pill keeps its own height inside a taller touch target.
        const qreal pillHeight = style.capsuleSize(label_.size()).height();
        // Centred vertically: a capsule 28 high in a widget 44 high starts at 8. The width is the
        // widget's own, so a stretched button gets a stretched pill.
        const QRectF pill(0, (height() - pillHeight) / 2, width(), pillHeight);
        style.paint(painter, pill, traits, palette);
        foreground = style.foreground(palette);
        // The label has to be laid out in the pill, not in the taller widget.
        content = pill;
    } else if (const auto bezel = bezelStyle(surface)) {
        const QColor tint = resolveTint(look.tint, options_.tint, palette);
        bezel->paint(painter, rect(), tint, traits, palette);
        foreground = bezel->foreground(tint, traits, palette);
        // Red marks a destructive button only where the bezel is unfilled; on a filled one the
        // style's own foreground stays.
        if (!bezel->filled(glassConditions(traits)) && options_.role == ButtonRole::destructive)
            foreground = palette.red;
    } else {
        // Borderless: the label alone, in the tint (the accent by default) or red when destructive.
        const QColor tint = resolveTint(look.tint, options_.tint, palette);
        // The destructive role wins over a custom tint.
        foreground = options_.role == ButtonRole::destructive ? palette.red : tint.isValid() ? tint : palette.accent;
    }
    return {foreground, content};
}


} // namespace tandrel
