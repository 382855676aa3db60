#pragma once

#include "ui/popover/model/PopoverTint.h"

#include <QFont>
#include <QWidget>

namespace tandrel {

// A line of popover text (or up to a few wrapped lines) in a colour role resolved when painting,
// so a scheme switch shows the new scheme's colour; cut at the tail of its last line when the
// width runs short. Main thread only.
class PopoverText final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    PopoverText(const QString& text, QFont font, Tint tint, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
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
    QStringList linesAt(qreal width) const;

    QString text_;
    QFont font_;
    Tint tint_;
    int minimumTextWidth_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    int maximumLines_ = 1;
};

} // namespace tandrel
