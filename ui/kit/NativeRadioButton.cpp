/*
 * Paints a radio button by hand and reports clicks without letting them alter the checked state. A
 * click reaches nextCheckState(), which does nothing here, and then the clicked signal, whose
 * handler runs action_; the owner answers with setSelected(). sizeHint() and paintEvent() share
 * the indicator and gap sizes, so measuring and drawing have to change together.
 */
#include "ui/kit/NativeRadioButton.h"

#include "ui/kit/KitFont.h"
#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tandrel {

namespace {
constexpr qreal kIndicator = 14;
constexpr qreal kGap = 5;
} // namespace

NativeRadioButton::NativeRadioButton(const QString& title, bool isSelected, std::function<void()> action,
                                     QWidget* parent)
    : QRadioButton(title, parent), action_(std::move(action))
{
    // Radio buttons are auto-exclusive by default. Left so, checking one would uncheck its
    // siblings, and Qt would ignore a request to uncheck the one that is on.
    setAutoExclusive(false);
    setChecked(isSelected);
    setFont(kitFont(13));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // hugs its content
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

QSize NativeRadioButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const qreal textWidth = text().isEmpty() ? 0 : kGap + metrics.horizontalAdvance(text());
    // The extra 2 leaves a pixel on either side of the circle, matching the offset of 1 in
    // paintEvent(). A title 40 wide gives 14 + 2 + 5 + 40 = 61.
    return QSize(qCeil(kIndicator + 2 + textWidth), qCeil(std::max(kIndicator + 2, metrics.height())));
}

void NativeRadioButton::paintEvent(QPaintEvent*)
{
    const UiTraits traits = UiEnvironment::traitsOf(this);
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    beginKitPaint(painter, this);
    const QRectF indicator(1, (height() - kIndicator) / 2, kIndicator, kIndicator);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? palette.accent.darker(115) : palette.accent);
        painter.drawEllipse(indicator);
        painter.setBrush(Qt::white);
        painter.drawEllipse(indicator.center(), 3, 3);
    } else {
        painter.setPen(QPen(traits.isDark ? withOpacity(Qt::white, 0.25) : withOpacity(Qt::black, 0.25), 0.75));
        painter.setBrush(traits.isDark ? withOpacity(Qt::white, isDown() ? 0.2 : 0.1) : QColor(isDown() ? QColor(235, 235, 235) : Qt::white));
        // Inset by half the 0.75 pen width, so the outer edge of the stroke falls where the filled
        // circle of the checked state ends.
        painter.drawEllipse(indicator.adjusted(0.375, 0.375, -0.375, -0.375));
    }
    if (text().isEmpty())
        return;
    painter.setPen(palette.primary);
    painter.drawText(QRectF(indicator.right() + kGap, 0, width() - indicator.right() - kGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace tandrel
