/*
 * Draws a named symbol in a palette colour and passes from one look to the next through fade_.
 * Both setters ignore an unchanged value and otherwise go through change(), which records the
 * outgoing look; paintEvent() then hands fade_ one callback for each look. A look holds a role
 * rather than a colour, so each paint takes the colour from the current palette.
 */
#include "ui/kit/KitSymbol.h"

#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

KitSymbol::KitSymbol(const QString& systemName, qreal size, SymbolIcon::Weight weight, Role role, QWidget* parent)
    : QWidget(parent), systemName_(systemName), size_(size), weight_(weight), role_(role), previous_ {systemName, role}
{
    setFixedSize(qCeil(size), qCeil(size));
}

void KitSymbol::setSystemName(const QString& systemName, const std::optional<MotionCurve>& motion)
{
    if (systemName_ != systemName)
        change({systemName, role_}, motion);
}

void KitSymbol::setRole(Role role, const std::optional<MotionCurve>& motion)
{
    if (role_ != role)
        change({systemName_, role}, motion);
}

void KitSymbol::change(const Look& next, const std::optional<MotionCurve>& motion)
{
    // The outgoing look must be copied before the fields below are overwritten. While fade_ keeps
    // its start, previous_ stays as it is, so a second change does not replace the look being
    // faded from.
    if (!fade_.keepsItsStart())
        previous_ = {systemName_, role_};
    systemName_ = next.systemName;
    role_ = next.role;
    fade_.changed(motion);
}

void KitSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    fade_.paint(painter, [this](QPainter& p) { paintLook(p, previous_); },
                [this](QPainter& p) { paintLook(p, {systemName_, role_}); });
}

void KitSymbol::paintLook(QPainter& painter, const Look& look) const
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QColor color = palette.secondary;
    switch (look.role) {
    case Role::primary:
        color = palette.primary;
        break;
    case Role::accent:
        color = palette.accent;
        break;
    case Role::orange:
        color = palette.orange;
        break;
    case Role::green:
        color = palette.green;
        break;
    case Role::secondary:
        break;
    }
    SymbolIcon::paint(painter, look.systemName, QRectF(rect()), size_, weight_, color);
}

} // namespace tandrel
