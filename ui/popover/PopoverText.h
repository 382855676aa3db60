#pragma once

#include "ui/popover/model/PopoverTint.h"

#include <QFont>
#include <QWidget>

namespace tandrel {

// One line of popover text in a colour role resolved when painting (so a scheme switch shows the
// new scheme's colour), cut at the tail when the width runs short. Main thread only.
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
    // The text as painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    Tint tint_;
    int minimumTextWidth_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

} // namespace tandrel
