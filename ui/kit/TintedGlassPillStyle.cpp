/*
 * Turns a tint and a control size into the font, padding, capsule size and colours of a pill. It
 * holds no window state: traits and palette come in with each call, so the same style can be drawn
 * in different windows. paint() draws only the surface; the label is its caller's.
 */
#include "ui/kit/TintedGlassPillStyle.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/UiEnvironment.h"

namespace tandrel {

QFont TintedGlassPillStyle::font() const
{
    return kitFont(controlMetrics(size).pillFontSize, QFont::DemiBold);
}

QColor TintedGlassPillStyle::foreground(const KitPalette& palette) const
{
    return tint ? textOnFill(*tint) : palette.primary;
}

QMarginsF TintedGlassPillStyle::padding() const
{
    const TandrelControlMetrics& metrics = controlMetrics(size);
    return { metrics.pillHorizontalPadding, metrics.pillVerticalPadding, metrics.pillHorizontalPadding,
             metrics.pillVerticalPadding };
}

QSizeF TintedGlassPillStyle::capsuleSize(const QSizeF& content) const
{
    // Only the height has a minimum. For example, content 14 high with 6 above and below makes 26,
    // which a minimum of 30 raises to 30.
    const QMarginsF pad = padding();
    return { content.width() + pad.left() + pad.right(),
             std::max(content.height() + pad.top() + pad.bottom(), controlMetrics(size).pillMinimumHeight) };
}

PillColors TintedGlassPillStyle::colors(const UiTraits& traits, const KitPalette& palette) const
{
    // The background is chosen from whether there is a tint and from these conditions, then
    // resolved into colours.
    const GlassConditions glass { glassAvailable(), traits.reduceTransparency, traits.isCapturingIntroSnapshot };
    return { pillSurface(pillBackground(tint.has_value(), glass), tint, palette, traits), foreground(palette) };
}

void TintedGlassPillStyle::paint(QPainter& painter, const QRectF& capsule, const UiTraits& traits,
                                 const KitPalette& palette) const
{
    paintPillSurface(painter, capsule, colors(traits, palette).surface);
}

// Surface and text move by the same progress, so they stay in step.
PillColors PillColors::mixedWith(const PillColors& to, double progress) const
{
    return { { mixColors(surface.fill, to.surface.fill, progress), mixColors(surface.veil, to.surface.veil, progress),
               mixColors(surface.border, to.surface.border, progress) },
             mixColors(foreground, to.foreground, progress) };
}

} // namespace tandrel
