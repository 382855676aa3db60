#include "ui/popover/PopoverText.h"

#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace tandrel {

PopoverText::PopoverText(const QString& text, QFont font, Tint tint, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), tint_(tint)
{
    setFont(font_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PopoverText::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

void PopoverText::setTint(Tint tint)
{
    tint_ = tint;
    update();
}

void PopoverText::setTextFont(const QFont& font)
{
    font_ = font;
    setFont(font_);
    updateGeometry();
    update();
}

void PopoverText::setMinimumTextWidth(int width, Qt::Alignment alignment)
{
    minimumTextWidth_ = width;
    alignment_ = alignment;
    updateGeometry();
}

QString PopoverText::shownText() const
{
    return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
}

QSize PopoverText::sizeHint() const
{
    const QFontMetricsF metrics(font_);
    return {std::max(minimumTextWidth_, qCeil(metrics.horizontalAdvance(text_))), qCeil(metrics.height())};
}

QSize PopoverText::minimumSizeHint() const
{
    const QFontMetricsF metrics(font_);
    return {std::max(minimumTextWidth_, qCeil(metrics.horizontalAdvance(QStringLiteral("\u2026")) * 2)),
            qCeil(metrics.height())};
}

void PopoverText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginKitPaint(painter, this);
    painter.setFont(font_);
    painter.setPen(resolveTint(tint_, UiEnvironment::paletteOf(this), UiEnvironment::traitsOf(this).isDark));
    painter.drawText(rect(), alignment_ | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace tandrel
