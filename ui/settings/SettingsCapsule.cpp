#include "ui/settings/SettingsCapsule.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tandrel {

namespace {
constexpr qreal kDotSpacing = 4;
}

SettingsCapsule::SettingsCapsule(const QString& text, Tone tone, Style style, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone), style_(style)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsCapsule::setText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    updateGeometry();
    update();
}

void SettingsCapsule::setTone(Tone tone)
{
    tone_ = tone;
    update();
}

QColor SettingsCapsule::foreground(Tone tone, const KitPalette& palette)
{
    switch (tone) {
    case Tone::green:
        return palette.green;
    case Tone::orange:
        return palette.orange;
    case Tone::neutral:
        return palette.secondary;
    }
    return palette.secondary;
}

QColor SettingsCapsule::fill(const KitPalette& palette) const
{
    if (tone_ == Tone::neutral)
        return withOpacity(palette.primary, 0.08);
    return withOpacity(foreground(tone_, palette), style_.fillOpacity);
}

QFont SettingsCapsule::labelFont() const
{
    return kitFont(style_.fontSize, static_cast<QFont::Weight>(style_.fontWeight));
}

QSize SettingsCapsule::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const qreal dot = style_.dotSize > 0 ? style_.dotSize + kDotSpacing : 0;
    return QSize(qCeil(2 * style_.horizontalInset + dot + metrics.horizontalAdvance(text_)),
                 qCeil(2 * style_.verticalInset + metrics.height()));
}

void SettingsCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const auto palette = UiEnvironment::paletteOf(this);
    const QRectF area(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill(palette));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    const QColor ink = foreground(tone_, palette);
    qreal x = style_.horizontalInset;
    if (style_.dotSize > 0) {
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(x, area.center().y() - style_.dotSize / 2, style_.dotSize, style_.dotSize));
        x += style_.dotSize + kDotSpacing;
    }
    painter.setPen(ink);
    painter.setFont(labelFont());
    painter.drawText(QRectF(x, 0, area.width() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

} // namespace tandrel
