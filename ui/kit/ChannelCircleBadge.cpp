/*
 * Paints a letter on a disc, sized once in the constructor and coloured afresh from the current
 * scheme at each paint. paintEvent() only supplies the widget's values to the static paint(),
 * which can also draw into another painter.
 */
#include "ui/kit/ChannelCircleBadge.h"

#include "ui/kit/ButtonSurface.h"
#include "ui/kit/CenteredGlyphShape.h"
#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"

#include <QPainter>

namespace tandrel {

ChannelCircleBadge::ChannelCircleBadge(const QString& letter, qreal size, QWidget* parent)
    : QWidget(parent), letter_(letter), size_(size)
{
    setFixedSize(sizeHint());
}

// Rounded up so that a fractional size is not cut off: 17.5 gives an 18 px widget with a 17.5 px
// disc at its top left.
QSize ChannelCircleBadge::sizeHint() const { return QSize(qCeil(size_), qCeil(size_)); }

void ChannelCircleBadge::paint(QPainter& painter, const QRectF& rect, const QString& letter, bool isDark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(isDark ? 0.28 : 0.91));
    painter.drawEllipse(rect);
    painter.restore();
    strokeInside(painter, rect, rect.height() / 2, 0.5, isDark ? withOpacity(Qt::white, 0.12) : withOpacity(Qt::black, 0.08));
    // The same 0.53 as in glyphFontSize(); the two must change together.
    const CenteredGlyphShape glyph { letter, rect.width() * 0.53 };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grey(isDark ? 0.95 : 0.22));
    painter.drawPath(glyph.path(rect));
    painter.restore();
}

void ChannelCircleBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), letter_, UiEnvironment::traitsOf(this).isDark);
}

} // namespace tandrel
