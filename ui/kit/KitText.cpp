/*
 * Draws a string as one elided line or as a wrapped paragraph, and reports its size to the layout.
 * Text and font changes both go through change(), which keeps the outgoing contents in previous_
 * and then tells the fade. While the fade runs, sizeHint(), heightForWidth() and paintEvent()
 * combine previous_ with the current contents through the same fade_. Colour stays outside that
 * path: a new role or colour only asks for a repaint.
 */
#include "ui/kit/KitText.h"

#include "ui/kit/DesktopWords.h"
#include "ui/kit/UiEnvironment.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace tandrel {

namespace {

QColor roleColor(KitText::Role role, const KitPalette& palette)
{
    switch (role) {
    case KitText::Role::primary:
        return palette.primary;
    case KitText::Role::secondary:
        return palette.secondary;
    case KitText::Role::red:
        return palette.red;
    case KitText::Role::orange:
        return palette.orange;
    case KitText::Role::green:
        return palette.green;
    case KitText::Role::accent:
        return palette.live; // the accent as text, readable on the scheme's surfaces
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return palette.primary;
}

} // namespace

KitText::KitText(const QString& text, const QFont& font, Role role, bool wraps, QWidget* parent)
    : QWidget(parent), text_(shownText(text)), font_(font), role_(role), wraps_(wraps)
{
    setFont(font);
    // A fixed height would cap a wrapping paragraph at its one-line hint in box layouts.
    QSizePolicy policy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
}

void KitText::setText(const QString& text, const std::optional<MotionCurve>& motion)
{
    // text_ holds what shownText() returned, so the new text is converted before the comparison.
    // Comparing the raw text would treat an unchanged text as new whenever the conversion alters
    // it.
    const QString shown = shownText(text);
    if (text_ == shown)
        return;
    change({shown, font_}, motion);
}

void KitText::setTextFont(const QFont& font, const std::optional<MotionCurve>& motion)
{
    if (font_ == font)
        return;
    change({text_, font}, motion);
}

void KitText::change(const Contents& next, const std::optional<MotionCurve>& motion)
{
    // The old contents have to be saved before text_ and font_ are overwritten below. While the
    // fade keeps its start, previous_ stays as it is.
    if (!fade_.keepsItsStart())
        previous_ = {text_, font_};
    text_ = next.text;
    font_ = next.font;
    setFont(font_);
    fade_.changed(motion);
}

void KitText::setRole(Role role)
{
    // Colour has no effect on the size, so a repaint is enough and the layout is left alone.
    role_ = role;
    update();
}

void KitText::setColor(std::optional<QColor> color)
{
    color_ = std::move(color);
    update();
}

QSize KitText::sizeOf(const Contents& contents) const
{
    const QFontMetricsF metrics(contents.font);
    // Rounded up because a width even a fraction too small would make elidedText() shorten the
    // text: an advance of 41.2 asks for 42.
    return QSize(qCeil(metrics.horizontalAdvance(contents.text)), qCeil(metrics.height()));
}

int KitText::heightOf(const Contents& contents, int width) const
{
    const QFontMetricsF metrics(contents.font);
    // The height of 1e6 only gives the wrapped text room to grow; the result is the height the
    // text takes up at this width.
    return qCeil(metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, contents.text).height());
}

QSize KitText::sizeHint() const
{
    const QSize to = sizeOf({text_, font_});
    if (!fade_.isRunning())
        return to;
    const QSize from = sizeOf(previous_);
    return QSize(qRound(fade_.mix(from.width(), to.width())), qRound(fade_.mix(from.height(), to.height())));
}

QSize KitText::minimumSizeHint() const
{
    const QFontMetricsF metrics(font_);
    // A single line may shrink to the width of two ellipses, as paintContents() elides what does
    // not fit: an ellipsis of 9.3 gives 19. A paragraph wraps instead, so it sets no minimum
    // width.
    return QSize(wraps_ ? 0 : qCeil(metrics.horizontalAdvance(QStringLiteral("…")) * 2), qCeil(metrics.height()));
}

int KitText::heightForWidth(int width) const
{
    const int to = heightOf({text_, font_}, width);
    if (!fade_.isRunning())
        return to;
    // The floor at 0 keeps a mix that overshoots on its way to a smaller height from going
    // negative.
    return std::max(0, qRound(fade_.mix(heightOf(previous_, width), to)));
}

void KitText::paintContents(QPainter& painter, const Contents& contents) const
{
    painter.setFont(contents.font);
    if (wraps_) {
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, contents.text);
        return;
    }
    const QFontMetricsF metrics(contents.font);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(contents.text, Qt::ElideRight, width()));
}

void KitText::paintEvent(QPaintEvent*)
{
    const KitPalette palette = UiEnvironment::paletteOf(this);
    QPainter painter(this);
    painter.setPen(color_.value_or(roleColor(role_, palette)));
    fade_.paint(painter, [this](QPainter& p) { paintContents(p, previous_); },
                [this](QPainter& p) { paintContents(p, {text_, font_}); });
}

} // namespace tandrel
