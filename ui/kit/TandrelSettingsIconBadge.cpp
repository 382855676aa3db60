#include "ui/kit/TandrelSettingsIconBadge.h"

#include "ui/kit/SymbolIcon.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

namespace {
constexpr int kSide = 30;
} // namespace

TandrelSettingsIconBadge::TandrelSettingsIconBadge(const QString& systemName, std::optional<QColor> tint,
                                                   bool isHighlighted, QWidget* parent)
    : QWidget(parent), systemName_(systemName), tint_(std::move(tint)), isHighlighted_(isHighlighted)
{
    setFixedSize(kSide, kSide);
}

void TandrelSettingsIconBadge::setHighlighted(bool highlighted)
{
    isHighlighted_ = highlighted;
    update();
}

void TandrelSettingsIconBadge::paint(QPainter& painter, const QRectF& rect, const QString& systemName,
                                     const std::optional<QColor>& tint, bool isHighlighted, const UiTraits& traits,
                                     const KitPalette& palette)
{
    const bool tinted = isHighlighted && tint;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tinted ? withOpacity(*tint, traits.isDark ? 0.2 : 0.14)
                            : withOpacity(palette.primary, traits.isDark ? 0.08 : 0.055));
    painter.drawRoundedRect(rect, 8, 8);
    painter.restore();
    SymbolIcon::paint(painter, systemName, rect, 13.5, SymbolIcon::Weight::semibold, tinted ? *tint : palette.secondary);
}

void TandrelSettingsIconBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, kSide, kSide), systemName_, tint_, isHighlighted_, UiEnvironment::traitsOf(this),
          UiEnvironment::paletteOf(this));
}

} // namespace tandrel
