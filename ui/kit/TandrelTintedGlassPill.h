#pragma once

#include "ui/kit/TintedGlassPillStyle.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace tandrel {

// The tinted glass pill around any content (a label, an icon and a text in a row...): the
// content is centred in the pill's padding, at least the pill's height; it inherits the pill's
// font and its foreground as the palette's text colours (widgets with a font or colour of their
// own keep theirs). The container takes the content as its child. Main thread only.
class TandrelTintedGlassPill final : public QWidget {
    Q_OBJECT
public:
    TandrelTintedGlassPill(QWidget* content, TintedGlassPillStyle style, QWidget* parent = nullptr);

    const TintedGlassPillStyle& pillStyle() const { return style_; }
    void setPillStyle(const TintedGlassPillStyle& style);
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyTextLook();
    QSize capsuleFor(const QSize& content) const;

    QPointer<QWidget> content_;
    TintedGlassPillStyle style_;
    QMetaObject::Connection environmentChanged_;
};

} // namespace tandrel
