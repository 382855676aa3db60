#include "ui/kit/KitPalette.h"

#include "ui/kit/UiEnvironment.h"

#include <QPalette>

#include <algorithm>

namespace tandrel {

KitPalette KitPalette::make(const UiTraits& traits, const QPalette& palette)
{
    KitPalette colors;
    colors.accent = palette.color(QPalette::Active, QPalette::Highlight);
    if (traits.isDark) {
        colors.primary = Qt::white;
        colors.secondary = withOpacity(Qt::white, 0.55);
        colors.separator = withOpacity(Qt::white, 0.1);
        colors.controlBackground = QColor(30, 30, 30);
        colors.windowBackground = QColor(50, 50, 50);
        colors.orange = QColor(255, 159, 10);
        colors.green = QColor(50, 215, 75);
        colors.red = QColor(255, 69, 58);
    } else {
        colors.primary = Qt::black;
        colors.secondary = withOpacity(Qt::black, 0.5);
        colors.separator = withOpacity(Qt::black, 0.1);
        colors.controlBackground = Qt::white;
        colors.windowBackground = QColor(236, 236, 236);
        colors.orange = QColor(255, 149, 0);
        colors.green = QColor(40, 205, 65);
        colors.red = QColor(255, 59, 48);
    }
    colors.material = withOpacity(colors.windowBackground, 0.6);
    return colors;
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

QColor blend(const QColor& from, const QColor& to, double progress)
{
    const auto mix = [progress](float a, float b) { return float(a + (b - a) * progress); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

QColor mixColors(const QColor& from, const QColor& to, double progress)
{
    const double t = std::clamp<double>(progress, 0, 1);
    const double alpha = from.alphaF() + (to.alphaF() - from.alphaF()) * t;
    if (alpha <= 0)
        return QColor(0, 0, 0, 0);
    auto channel = [&](double a, double b) {
        const double premultiplied = a * from.alphaF() + (b * to.alphaF() - a * from.alphaF()) * t;
        return std::clamp<double>(premultiplied / alpha, 0, 1);
    };
    return QColor::fromRgbF(float(channel(from.redF(), to.redF())), float(channel(from.greenF(), to.greenF())),
                            float(channel(from.blueF(), to.blueF())), float(alpha));
}

QColor grey(double whiteLevel) { return QColor::fromRgbF(float(whiteLevel), float(whiteLevel), float(whiteLevel)); }

} // namespace tandrel
