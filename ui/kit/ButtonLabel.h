#pragma once

#include "ui/kit/SymbolIcon.h"

#include <QFont>
#include <QString>

class QPainter;
class QRectF;

namespace tandrel {

// The contents of a button's label: an icon or a spinner in a slot, then a one-line title.
// A value: buttons keep the current one and, while a change animates, the previous one.
struct ButtonLabel {
    enum class Lead { none, icon, spinner };

    Lead lead = Lead::none;
    QString icon;             // symbol name, with Lead::icon
    qreal iconSize = 13;      // the symbol's font size
    SymbolIcon::Weight iconWeight = SymbolIcon::Weight::semibold;
    qreal slot = 0;           // minimum width and height of the icon or spinner (0: its own size)
    bool showTitle = true;    // TandrelButton leaves an empty title out; the pill keeps it
    QString title;
    QFont titleFont;
    qreal spacing = 0;

    QSizeF size() const;
    // Paints centred in `rect`; `spinnerPhase` 0..1 turns the spinner.
    void paint(QPainter& painter, const QRectF& rect, const QColor& color, qreal spinnerPhase) const;

    bool operator==(const ButtonLabel&) const = default;
};

// The platform's small indeterminate spinner, 10 px across at the mini control size.
constexpr qreal kMiniSpinnerDiameter = 10;
void paintSpinner(QPainter& painter, const QRectF& rect, qreal phase, const QColor& color);

} // namespace tandrel
