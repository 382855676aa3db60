#pragma once

#include <QProxyStyle>

class QScrollBar;

namespace tandrel {

// The windows' scroll bars: no arrows and no track, a rounded thumb in the scheme's primary
// colour (stronger under the pointer and while dragged) over whatever lies behind, read from the
// kit's palette when painted so a scheme change shows at once. Main thread only.
class KitScrollBarStyle final : public QProxyStyle {
public:
    static constexpr int kExtent = 10;
    static constexpr int kInset = 2; // between the thumb and the bar's edges
    static constexpr int kMinimumThumb = 28;

    // Styles `bar`, which owns the style.
    static void applyTo(QScrollBar* bar);
    // The thumb's colour for these looks: the primary colour at a scheme's opacity.
    static QColor thumbColor(const QColor& primary, bool dark, bool active);

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

} // namespace tandrel
