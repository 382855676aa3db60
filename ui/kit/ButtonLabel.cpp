/*
 * Measures and draws a button's label: an optional icon or spinner, a gap and an optional title,
 * centred as one group. size() and paint() share leadExtent but each work out the gap, so a change
 * to that rule has to be made in both. The spinner keeps no state: the phase passed in decides
 * which spoke is brightest.
 */
#include "ui/kit/ButtonLabel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace tandrel {

namespace {

qreal leadExtent(const ButtonLabel& label)
{
    switch (label.lead) {
    case ButtonLabel::Lead::none:
        return 0;
    case ButtonLabel::Lead::icon:
        // The slot is a minimum: with a slot of 16, an icon of 13 takes 16 and an icon of 20 takes
        // 20.
        return std::max(label.slot, label.iconSize);
    case ButtonLabel::Lead::spinner:
        return std::max(label.slot, kMiniSpinnerDiameter);
    }
    return 0;
}

} // namespace

QSizeF ButtonLabel::size() const
{
    const qreal leadSize = leadExtent(*this);
    const QFontMetricsF metrics(titleFont);
    const qreal titleWidth = showTitle ? metrics.horizontalAdvance(title) : 0;
    // The gap stands only between two parts, so a lone icon or a lone title stays centred.
    const qreal gap = leadSize > 0 && showTitle ? spacing : 0;
    return QSizeF(leadSize + gap + titleWidth, std::max(leadSize, showTitle ? metrics.height() : 0));
}

void ButtonLabel::paint(QPainter& painter, const QRectF& rect, const QColor& color, qreal spinnerPhase) const
{
    const QSizeF total = size();
    qreal x = rect.center().x() - total.width() / 2;
    const qreal midY = rect.center().y();
    const qreal leadSize = leadExtent(*this);
    const QRectF leadRect(x, midY - leadSize / 2, leadSize, leadSize);
    if (lead == Lead::icon)
        SymbolIcon::paint(painter, icon, leadRect, iconSize, iconWeight, color);
    else if (lead == Lead::spinner)
        paintSpinner(painter, leadRect, spinnerPhase, color);
    if (!showTitle)
        return;
    x += leadSize > 0 ? leadSize + spacing : 0;
    const QFontMetricsF metrics(titleFont);
    painter.save();
    painter.setFont(titleFont);
    painter.setPen(color);
    // The title may run to the right edge of rect. Since the group is centred, that is less than
    // the title's width only when the whole label is wider than rect, and only then is it elided.
    const QRectF titleRect(x, midY - metrics.height() / 2, rect.right() - x, metrics.height());
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(title, Qt::ElideRight, titleRect.width()));
    painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& rect, qreal phase, const QColor& color)
{
    // Eight spokes, the brightest one going round.
    constexpr int kSpokes = 8;
    const qreal radius = kMiniSpinnerDiameter / 2;
    const QPointF centre = rect.center();
    // The phase counts turns: 0.25 gives spoke 2, and 1.25 gives 10, which wraps to 2 again.
    const int head = int(std::floor(phase * kSpokes)) % kSpokes;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kSpokes; ++i) {
        // The quarter turn taken off puts spoke 0 at the top; as y grows downwards, the following
        // spokes go clockwise.
        const qreal angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // Steps behind the head: with head 2, spoke 1 has age 1 and spoke 3 has age 7. The opacity
        // falls from full at age 0 to a fifth at age 7.
        const int age = (head - i + kSpokes) % kSpokes;
        QColor spoke = color;
        spoke.setAlphaF(float(color.alphaF() * (1.0 - 0.8 * age / (kSpokes - 1))));
        painter.setPen(QPen(spoke, 1.4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + direction * radius * 0.45, centre + direction * radius);
    }
    painter.restore();
}

} // namespace tandrel
