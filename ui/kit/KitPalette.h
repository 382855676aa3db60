#pragma once

#include <QColor>

class QPalette;

namespace tandrel {

struct UiTraits;

// The colours the kit paints with, for one colour scheme. The accent is the desktop's highlight;
// the rest are fixed per scheme so that a dark scheme reads as dark even over a light palette.
struct KitPalette {
    QColor accent;
    QColor primary;           // text and glyphs
    QColor secondary;         // subdued text and glyphs
    QColor separator;
    QColor controlBackground; // flat card fill when transparency is reduced
    QColor windowBackground;
    QColor material;          // the translucent window fill standing in for the platform's materials
    QColor orange;
    QColor green;
    QColor red;

    static KitPalette make(const UiTraits& traits, const QPalette& palette);

    // The Qt palette a window of this scheme wears, so that what Qt draws itself (the window's
    // background, scroll bars, text fields, menus) matches what the kit paints. The highlight
    // and the link colours stay those of `base`.
    QPalette qtPalette(const QPalette& base) const;
};

// How far a disabled control's contents fade.
constexpr double kDisabledOpacity = 0.45;

// `color` with its alpha replaced by `opacity` (0 to 1).
QColor withOpacity(QColor color, double opacity);
// `from` moved towards `to` by `progress` (0 gives `from`, 1 `to`), channel by channel with alpha;
// for colours that follow a motion.
QColor blend(const QColor& from, const QColor& to, double progress);
// Part of the way from one colour to another (0 to 1, cut at the ends), mixed with premultiplied
// alpha so that a faint fill turning into a strong one passes through no stray shade.
QColor mixColors(const QColor& from, const QColor& to, double progress);
// White (1) to black (0) at full opacity, as an sRGB grey of that white level.
QColor grey(double whiteLevel);

} // namespace tandrel
