/*
 * Measures, wraps and paints a text, and can cross-fade it with the one before. setText goes
 * through setLook, which moves the old text, font and tint to the fading fields and restarts
 * fade_; painting then blends the two. linesAt does the wrapping and eliding for painting,
 * shownLines and heightForWidth alike, so the measured height matches the drawn lines. Setters
 * that can change the size call updateGeometry, so that the layout asks again.
 */
#include "ui/popover/PopoverText.h"

#include "ui/kit/DesktopWords.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/popover/PopoverPaint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace tandrel {

PopoverText::PopoverText(const QString& text, QFont font, Tint tint, QWidget* parent)
    : QWidget(parent), text_(tandrel::shownText(text)), font_(std::move(font)), tint_(tint)
{
    setFont(font_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PopoverText::setText(const QString& text, const std::optional<MotionCurve>& fade)
{
    setLook(text, font_, tint_, fade);
}

void PopoverText::setLook(const QString& newText, const QFont& font, Tint tint, const std::optional<MotionCurve>& fade)
{
    // Converted before the comparison because text_ holds the converted form. The qualified name
    // picks the free function over the member shownText().
    const QString text = tandrel::shownText(newText);
    if (text == text_ && font == font_ && tint == tint_)
        return;
    // A fade under way leaves from the text that had come furthest.
    if (fade_.progress() >= 0.5) {
        // At progress 0.3 the old text is still at 0.7, so it remains the one fading out and the
        // newer text is dropped; from 0.5 on the newer text takes this place.
        fadingText_ = text_;
        fadingFont_ = font_;
        fadingTint_ = tint_;
    }
    text_ = text;
    font_ = font;
    tint_ = tint;
    setFont(font_);
    fade_.restart(fade);
    if (fade_.motion()) // done, the frame fits the new text alone
        connect(fade_.motion(), &QAbstractAnimation::finished, this, &QWidget::updateGeometry);
    updateGeometry();
    update();
}

qreal PopoverText::shownFade() const { return std::clamp<qreal>(fade_.progress(), 0, 1); }

// At progress 0.25 the new text gives 0.25 and the old one 0.75; at rest the old one gives 0.
qreal PopoverText::textOpacity(const QString& text) const
{
    if (text == text_)
        return shownFade();
    return text == fadingText_ ? 1 - shownFade() : 0;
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

void PopoverText::setMaximumLines(int lines)
{
    maximumLines_ = std::max(lines, 1);
    // A fixed height would hold a wrapping text at its one-line hint in box layouts.
    QSizePolicy policy(QSizePolicy::Preferred, maximumLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(maximumLines_ > 1);
    setSizePolicy(policy);
    updateGeometry();
}

QStringList PopoverText::linesAt(const QString& text, qreal width, const QFont& font) const
{
    const QFontMetricsF metrics(font);
    if (maximumLines_ == 1)
        return {metrics.elidedText(text, Qt::ElideRight, width)};
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (int(lines.size()) == maximumLines_ - 1) {
            // The last line allowed takes the rest, cut at its tail.
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // Trimming drops the space at the wrap, which would push right-aligned or centred lines
        // off their place.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList PopoverText::shownLines() const { return linesAt(text_, width(), font_); }

// Measures at the width passed in, since a layout asks about widths the widget doesn't have yet.
// At least one line is counted, so an empty text keeps its height.
int PopoverText::heightForWidth(int width) const
{
    const qreal lineHeight = QFontMetricsF(font_).height();
    return qCeil(std::max<qsizetype>(linesAt(text_, width, font_).size(), 1) * lineHeight);
}

QSize PopoverText::sizeHint() const
{
    const QFontMetricsF metrics(font_);
    // The hint is for the whole text on one line; wrapped heights come from heightForWidth.
    qreal textWidth = metrics.horizontalAdvance(text_);
    if (shownFade() < 1)
        textWidth = std::max(textWidth, QFontMetricsF(fadingFont_).horizontalAdvance(fadingText_));
    return {std::max(minimumTextWidth_, qCeil(textWidth)), qCeil(metrics.height())};
}

// Two ellipses' width is enough, so a layout may squeeze a long text until it is elided, but not
// below the minimum width set.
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
    const KitPalette palette = UiEnvironment::paletteOf(this);
    const qreal fade = shownFade();
    const qreal opacity = painter.opacity();
    // At rest the fade is 1 and the old text is skipped. Both opacities are multiplied by the
    // painter's starting one, so a dimmed painter stays dimmed.
    if (fade < 1) {
        painter.setOpacity(opacity * (1 - fade));
        painter.setPen(resolveTint(fadingTint_, palette));
        paintText(painter, fadingText_, fadingFont_);
    }
    painter.setOpacity(opacity * fade);
    painter.setPen(resolveTint(tint_, palette));
    paintText(painter, text_, font_);
}

void PopoverText::paintText(QPainter& painter, const QString& text, const QFont& font) const
{
    painter.setFont(font);
    const QStringList lines = linesAt(text, width(), font);
    const qreal lineHeight = QFontMetricsF(font).height();
    // The lines are centred as a block: two of height 14 in a 40 px widget start at (40 - 28) / 2
    // = 6.
    QRectF box(0, (height() - lineHeight * lines.size()) / 2, width(), lineHeight);
    for (const QString& line : lines) {
        painter.drawText(box, alignment_ | Qt::AlignVCenter | Qt::TextSingleLine, line);
        box.translate(0, lineHeight);
    }
}

} // namespace tandrel
