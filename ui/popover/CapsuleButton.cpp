/*
 * Sizes, paints and animates a capsule-shaped button from one Look value. capsuleSize() feeds both
 * the size hint and the painted rectangle, so layout and painting agree. A new look starts the
 * fill's motion, is then stored whole, and asks for a fresh layout and repaint; painting takes the
 * fill from the motion and the other colours from the stored look. Clicks and hover changes leave
 * through callbacks that may be empty.
 */
#include "ui/popover/CapsuleButton.h"

#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace tandrel {

// The fill motion starts from look_.fill, since the parameter has been moved from by then; this
// relies on look_ being declared before fill_.
CapsuleButton::CapsuleButton(Look look, bool interactive, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), fill_(this, {look_.fill}), action_(std::move(action))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A tag is only shown; a toggle is reached by Tab and pressed with Space.
    setFocusPolicy(interactive ? Qt::TabFocus : Qt::NoFocus);
    if (!interactive)
        setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

void CapsuleButton::setLook(Look look, const std::optional<MotionCurve>& fillMotion)
{
    // Reads the fill before the next line moves `look` away.
    fill_.moveTo({look.fill}, fillMotion);
    look_ = std::move(look);
    updateGeometry();
    update();
}

QSizeF CapsuleButton::capsuleSize() const
{
    // With the default symbol, spacing and padding, a text 40 wide and 14 high gives 40 + 9.5 + 4
    // + 12 = 65.5 by 14 + 4 = 18. Without text the spacing is dropped too.
    const QFontMetricsF metrics(look_.font);
    qreal width = metrics.horizontalAdvance(look_.text);
    qreal height = metrics.height();
    if (!look_.symbolName.isEmpty()) {
        width += look_.symbolSize + (look_.text.isEmpty() ? 0 : look_.spacing);
        height = std::max(height, look_.symbolSize);
    }
    return {width + 2 * look_.paddingHorizontal, height + 2 * look_.paddingVertical};
}

QSize CapsuleButton::sizeHint() const
{
    // Rounded up so that a fractional capsule is not cut off: 65.5 asks for 66.
    const QSizeF capsule = capsuleSize();
    return {qCeil(std::max(capsule.width(), look_.minimumHitTarget.width())),
            qCeil(std::max(capsule.height(), look_.minimumHitTarget.height()))};
}

QRectF CapsuleButton::capsuleRect() const
{
    const QSizeF size = capsuleSize();
    return {(width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()};
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const QRectF capsule = capsuleRect();
    const qreal radius = capsule.height() / 2;
    fillRoundedRect(painter, capsule, radius, fill_.color(0));
    if (look_.border)
        strokeRoundedRectInside(painter, capsule, radius, resolveTint(*look_.border, palette), look_.borderWidth);

    // Set after the fill and border are painted, so a press dims only the symbol and the text.
    if (isDown())
        painter.setOpacity(0.7);
    const QColor foreground = resolveTint(look_.foreground, palette);
    QRectF content = capsule.adjusted(look_.paddingHorizontal, 0, -look_.paddingHorizontal, 0);
    if (!look_.symbolName.isEmpty()) {
        const QRectF symbolBox(content.left(), capsule.center().y() - look_.symbolSize / 2, look_.symbolSize,
                               look_.symbolSize);
        SymbolIcon::paint(painter, look_.symbolName, symbolBox, look_.symbolSize, look_.symbolWeight, foreground);
        content.setLeft(symbolBox.right() + look_.spacing);
    }
    painter.setFont(look_.font);
    painter.setPen(foreground);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, look_.text);
}

void CapsuleButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    if (onHoverChanged_)
        onHoverChanged_(true);
}

void CapsuleButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (onHoverChanged_)
        onHoverChanged_(false);
}

} // namespace tandrel
