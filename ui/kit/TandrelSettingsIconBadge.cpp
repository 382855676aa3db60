/*
 * Paints a symbol on a rounded fill and hands a change of symbol to a cross-fade. setSystemName()
 * records the outgoing name and notifies the fade, and paintEvent() gives the fade a painter for
 * each of the two names. The colours are worked out anew on each paint, so a change of highlight
 * needs no more than a repaint.
 */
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
    : QWidget(parent), systemName_(systemName), previousName_(systemName), tint_(std::move(tint)),
      isHighlighted_(isHighlighted)
{
    setFixedSize(kSide, kSide);
}

void TandrelSettingsIconBadge::setSystemName(const QString& systemName, const std::optional<MotionCurve>& motion)
{
    // A repeated name must not reach the fade, or it would count as a change.
    if (systemName == systemName_)
        return;
    // Asked before changed(), while the fade still describes the earlier change. If it keeps its
    // start, going from A to B to C leaves A as the outgoing symbol and C as the incoming one.
    if (!fade_.keepsItsStart())
        previousName_ = systemName_;
    systemName_ = systemName;
    fade_.changed(motion);
}

void TandrelSettingsIconBadge::setHighlighted(bool highlighted)
{
    isHighlighted_ = highlighted;
    update();
}

void TandrelSettingsIconBadge::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    // A highlight without a tint keeps the plain look, and tint_ is dereferenced only when this
    // holds.
    const bool tinted = isHighlighted_ && tint_;
    const QRectF rect(0, 0, kSide, kSide);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tinted ? withOpacity(*tint_, traits.isDark ? 0.2 : 0.14)
                            : withOpacity(palette.primary, traits.isDark ? 0.08 : 0.055));
    painter.drawRoundedRect(rect, 8, 8);
    // Only the symbol fades: the fill stays as it is.
    const QColor color = tinted ? *tint_ : palette.secondary;
    // Each painter holds its own copy of the name but refers to the local rect and color, so it
    // must not outlive this call.
    const auto symbol = [&](const QString& name) {
        return [&, name](QPainter& p) { SymbolIcon::paint(p, name, rect, 13.5, SymbolIcon::Weight::semibold, color); };
    };
    fade_.paint(painter, symbol(previousName_), symbol(systemName_));
}

} // namespace tandrel
