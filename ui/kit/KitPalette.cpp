#include "ui/kit/KitPalette.h"

#include "ui/kit/UiEnvironment.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace tandrel {

KitPalette KitPalette::make(const UiTraits& traits, const QPalette& palette)
{
    KitPalette colors;
    // The desktop's highlight, darkened where white does not read on it (Qt's own #308cc6, used
    // where no desktop theme sets one, gives 3.7:1): selected rows and prominent buttons put white
    // on it.
    colors.accent = readableOn(palette.color(QPalette::Active, QPalette::Highlight), Qt::white);
    if (traits.isDark) {
        colors.primary = Qt::white;
        colors.secondary = withOpacity(Qt::white, 0.66);
        colors.separator = withOpacity(Qt::white, 0.1);
        colors.controlBackground = QColor(30, 30, 30);
        colors.windowBackground = QColor(50, 50, 50);
        // Lighter than the usual vivid hues: those fall below 4.5:1 on the lighter greys of the
        // cards, rows and capsules.
        colors.orange = QColor(0xff, 0xc2, 0x66);
        colors.green = QColor(0x6e, 0xe8, 0x8b);
        colors.red = QColor(0xff, 0xab, 0xa4);
        // A deeper gold than the usual #ffd60a: that one's faint tint over the card lifts the
        // surface until the orange ink on it reads 4.2:1.
        colors.yellow = QColor(0xe6, 0xb4, 0x00);
        colors.link = QColor(0xa6, 0xd1, 0xff);
    } else {
        colors.primary = Qt::black;
        colors.secondary = withOpacity(Qt::black, 0.62);
        colors.separator = withOpacity(Qt::black, 0.1);
        colors.controlBackground = Qt::white;
        colors.windowBackground = QColor(236, 236, 236);
        // Dark inks: the vivid hues read about 1.5:1 on the light greys.
        colors.orange = QColor(0x80, 0x3e, 0x00);
        colors.green = QColor(0x0f, 0x5c, 0x26);
        colors.red = QColor(0x96, 0x1a, 0x12);
        colors.yellow = QColor(0xff, 0xcc, 0x00);
        colors.link = QColor(0x00, 0x45, 0x9c);
    }
    // The desktop's highlight is picked for fills; as text it is taken to where it reads on the
    // scheme's least favourable text surface (a tinted row or capsule).
    colors.textSurfaceFloor = traits.isDark ? QColor(0x4a, 0x4a, 0x4a) : QColor(0xd0, 0xd0, 0xd0);
    colors.live = readableOn(colors.accent, colors.textSurfaceFloor);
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
        // Qt's own link colour is #0000ff whatever the scheme (1.3:1 on a dark window).
        palette.setColor(group, QPalette::Link, link);
        palette.setColor(group, QPalette::LinkVisited, link);
        // What Qt selects itself (menus, list rows, selected text) wears the kit's selection.
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
    }
    return palette;
}

QColor KitPalette::textOnFaintTint(const QColor& tint, double fillOpacity) const
{
    return readableOn(tint, blend(textSurfaceFloor, withOpacity(tint, 1), fillOpacity));
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& ink, const QColor& surface, double ratio)
{
    const QColor end = surface.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    QColor shown = ink.toRgb();
    shown.setAlphaF(1);
    // Towards black or white in small steps: the hue and saturation stay as long as they can.
    for (int step = 1; step <= 50 && contrastRatio(shown, surface) < ratio; ++step)
        shown = blend(ink.toRgb(), end, step / 50.0);
    shown.setAlphaF(1);
    return shown;
}

QColor textOnFill(const QColor& fill)
{
    if (contrastRatio(Qt::white, fill) >= kReadableContrast)
        return Qt::white;
    return readableOn(fill, fill);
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
