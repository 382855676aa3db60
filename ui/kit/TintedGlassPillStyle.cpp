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
    return tint ? QColor(Qt::white) : palette.primary;
}

QMarginsF TintedGlassPillStyle::padding() const
{
    const TandrelControlMetrics& metrics = controlMetrics(size);
    return { metrics.pillHorizontalPadding, metrics.pillVerticalPadding, metrics.pillHorizontalPadding,
             metrics.pillVerticalPadding };
}

QSizeF TintedGlassPillStyle::capsuleSize(const QSizeF& content) const
{
    const QMarginsF pad = padding();
    return { content.width() + pad.left() + pad.right(),
             std::max(content.height() + pad.top() + pad.bottom(), controlMetrics(size).pillMinimumHeight) };
}

void TintedGlassPillStyle::paint(QPainter& painter, const QRectF& capsule, const UiTraits& traits,
                                 const KitPalette& palette) const
{
    const GlassConditions glass { glassAvailable(), traits.reduceTransparency, traits.isCapturingIntroSnapshot };
    paintPillSurface(painter, capsule, pillBackground(tint.has_value(), glass), tint, palette, traits);
}

} // namespace tandrel
