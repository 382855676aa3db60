#pragma once

#include "ui/kit/Motion.h"
#include "ui/popover/model/PopoverTint.h"

#include <QFont>
#include <QWidget>

#include <optional>

namespace tandrel {

// A line of popover text (or up to a few wrapped lines) in a colour role resolved when painting,
// so a scheme switch shows the new scheme's colour; cut at the tail of its last line when the
// width runs short. A new text may cross-fade with the old one. Main thread only.
class PopoverText final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    PopoverText(const QString& text, QFont font, Tint tint, QWidget* parent = nullptr);

    QString text() const { return text_; }
    // With `fade`, the old text fades out as the new one fades in, in a frame wide enough for both
    // until they are done (at once under reduce motion or with motion off).
    void setText(const QString& text, const std::optional<MotionCurve>& fade = std::nullopt);
    // A new text with its own font and colour: with `fade`, the old one fades out in its own.
    void setLook(const QString& text, const QFont& font, Tint tint, const std::optional<MotionCurve>& fade);
    // How opaque `text` is drawn now: 1 for the text at rest, 0 for one not shown.
    qreal textOpacity(const QString& text) const;
    Tint tint() const { return tint_; }
    void setTint(Tint tint);
    void setTextFont(const QFont& font);
    // A frame of at least `width`, the text placed by `alignment` in it.
    void setMinimumTextWidth(int width, Qt::Alignment alignment);
    // Wraps at word boundaries onto at most `lines` lines (1: one line, the default).
    void setMaximumLines(int lines);
    // The text as painted at the current width, one entry a line.
    QStringList shownLines() const;
    QString shownText() const { return shownLines().join(QLatin1Char(' ')); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maximumLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesAt(const QString& text, qreal width, const QFont& font) const;
    qreal shownFade() const; // the way of a cross-fade, cut at its ends
    void paintText(QPainter& painter, const QString& text, const QFont& font) const;

    QString text_;
    QString fadingText_; // the text fading out while a new one fades in, in its font and colour
    QFont fadingFont_;
    Tint fadingTint_;
    MotionProgress fade_ {this};
    QFont font_;
    Tint tint_;
    int minimumTextWidth_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    int maximumLines_ = 1;
};

} // namespace tandrel
