/*
 * Declares a widget that keeps a symbol's name, size, weight and tint until it paints; of these,
 * the size alone decides how much room it asks for.
 */
#pragma once

#include "ui/kit/SymbolIcon.h"
#include "ui/popover/model/PopoverTint.h"

#include <QWidget>

namespace tandrel {

// A symbol in a fixed box, its colour role resolved when painting. Main thread only.
class PopoverGlyph final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    PopoverGlyph(const QString& symbolName, qreal size, SymbolIcon::Weight weight, Tint tint, QWidget* parent = nullptr);

    QString symbolName() const { return symbolName_; }
    void setSymbol(const QString& symbolName, SymbolIcon::Weight weight, Tint tint);
    qreal symbolSize() const { return size_; }
    void setSymbolSize(qreal size);
    Tint tint() const { return tint_; }

    QSize sizeHint() const override;
    // Equal to the hint, so the widget doesn't offer a layout less room than the symbol's size.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName_;
    qreal size_;
    SymbolIcon::Weight weight_;
    Tint tint_;
};

} // namespace tandrel
