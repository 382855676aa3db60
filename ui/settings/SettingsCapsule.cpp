/*
 * Paints a rounded status label whose text and colours can each move from an old value to a new
 * one. The setters keep the outgoing value beside the current one and start the transition; sizing
 * and painting then work from both ends and the progress between them. Text and tone run on
 * separate transitions, so one may start or finish while the other is still moving.
 */
#include "ui/settings/SettingsCapsule.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace tandrel {

namespace {
constexpr qreal kDotSpacing = 4;
}

SettingsCapsule::SettingsCapsule(const QString& text, Tone tone, Style style, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone), previousTone_(tone), style_(style)
{
    // A layout gives a fixed widget exactly its sizeHint, so the width worked out there is also
    // the width painted.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsCapsule::setText(const QString& text, const std::optional<MotionCurve>& motion)
{
    if (text_ == text)
        return;
    // Must come before text_ is overwritten. While the fade keeps its start, previousText_ stays
    // the text that fade began from.
    if (!textFade_.keepsItsStart())
        previousText_ = text_;
    text_ = text;
    textFade_.changed(motion);
}

void SettingsCapsule::setTone(Tone tone, const std::optional<MotionCurve>& motion)
{
    if (tone_ == tone)
        return;
    previousTone_ = tone_;
    tone_ = tone;
    // The earlier animation writes the same toneProgress_, so it has to stop before the progress
    // goes back to 0.
    if (toneMotion_)
        toneMotion_->stop();
    const auto apply = [this](const QVariant& value) {
        toneProgress_ = value.toReal();
        update();
    };
    if (!motion) {
        apply(1.0);
        return;
    }
    apply(0.0); // from the old colours, also before the first frame
    toneMotion_ = Motion::animate(this, *motion, 0.0, 1.0, apply, UiEnvironment::traitsOf(this).reduceMotion);
    if (toneMotion_)
        toneMotion_->setObjectName(QStringLiteral("toneMotion"));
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

QColor SettingsCapsule::fill(Tone tone, const KitPalette& palette) const
{
    if (tone == Tone::neutral)
        return withOpacity(palette.primary, 0.08);
    return withOpacity(foreground(tone, palette), style_.fillOpacity);
}

QFont SettingsCapsule::labelFont() const
{
    return kitFont(style_.fontSize, static_cast<QFont::Weight>(style_.fontWeight));
}

qreal SettingsCapsule::widthFor(const QString& text) const
{
    // The gap counts only when there is a dot, as in paintEvent. With insets of 7, a dot of 6 and
    // a text 40 wide: 2 * 7 + (6 + 4) + 40 = 64.
    const qreal dot = style_.dotSize > 0 ? style_.dotSize + kDotSpacing : 0;
    return 2 * style_.horizontalInset + dot + QFontMetricsF(labelFont()).horizontalAdvance(text);
}

QSize SettingsCapsule::sizeHint() const
{
    // Mid-fade the width lies between those of both texts; rounding up keeps a fractional text
    // width from being cut.
    const qreal width = textFade_.isRunning() ? textFade_.mix(widthFor(previousText_), widthFor(text_)) : widthFor(text_);
    return QSize(qCeil(width), qCeil(2 * style_.verticalInset + QFontMetricsF(labelFont()).height()));
}

void SettingsCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    const auto palette = UiEnvironment::paletteOf(this);
    const QRectF area(rect());
    painter.setPen(Qt::NoPen);
    // A spring may pass the new tone briefly; colours stop at it.
    const qreal moved = std::clamp<qreal>(toneProgress_, 0, 1);
    painter.setBrush(blend(fill(previousTone_, palette), fill(tone_, palette), moved));
    // A radius of half the height turns the short ends into half circles.
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    const QColor ink = blend(foreground(previousTone_, palette), foreground(tone_, palette), moved);
    qreal x = style_.horizontalInset;
    if (style_.dotSize > 0) {
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(x, area.center().y() - style_.dotSize / 2, style_.dotSize, style_.dotSize));
        x += style_.dotSize + kDotSpacing;
    }
    painter.setPen(ink);
    painter.setFont(labelFont());
    const QRectF textArea(x, 0, area.width() - x, area.height());
    const auto label = [&textArea](const QString& text) {
        return [&textArea, text](QPainter& p) { p.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text); };
    };
    textFade_.paint(painter, label(previousText_), label(text_));
}

} // namespace tandrel
