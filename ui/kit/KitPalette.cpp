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
    if (traits.increasedContrast) {
        // Stronger edges and subdued text, and a window as far from the text as the scheme goes.
        const QColor ink = colors.primary;
        colors.secondary = withOpacity(ink, traits.isDark ? 0.8 : 0.75);
        colors.separator = withOpacity(ink, 0.35);
        colors.windowBackground = traits.isDark ? QColor(18, 18, 18) : QColor(255, 255, 255);
        colors.controlBackground = traits.isDark ? QColor(0, 0, 0) : QColor(255, 255, 255);
    }
    colors.material = withOpacity(colors.windowBackground, 0.6);
    return colors;
}

QPalette KitPalette::qtPalette(const QPalette& base) const
{
    QPalette palette = base;
    const QColor window = windowBackground;
    const QColor text = primary;
    const QColor subdued = mixColors(window, withOpacity(text, 1), secondary.alphaF());
    const bool dark = window.lightness() < 128;
    const auto shade = [&](int factor) { return dark ? window.lighter(factor) : window.darker(factor); };
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor ink = disabled ? mixColors(window, withOpacity(text, 1), kDisabledOpacity) : text;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, ink);
        palette.setColor(group, QPalette::Base, controlBackground);
        palette.setColor(group, QPalette::AlternateBase, shade(108));
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::PlaceholderText, subdued);
        palette.setColor(group, QPalette::Button, shade(104));
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
        palette.setColor(group, QPalette::ToolTipBase, controlBackground);
        palette.setColor(group, QPalette::ToolTipText, ink);
        // The bevel roles that styles draw scroll bars, frames and handles with.
        palette.setColor(group, QPalette::Light, shade(dark ? 160 : 80));
        palette.setColor(group, QPalette::Midlight, shade(dark ? 130 : 90));
        palette.setColor(group, QPalette::Mid, shade(dark ? 200 : 125));
        palette.setColor(group, QPalette::Dark, shade(dark ? 250 : 150));
        palette.setColor(group, QPalette::Shadow, dark ? QColor(0, 0, 0) : shade(200));
    }
    return palette;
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
