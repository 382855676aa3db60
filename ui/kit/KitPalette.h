#pragma once

#include <QColor>

class QPalette;

namespace tandrel {

struct UiTraits;

// The colours the kit paints with, for one colour scheme. The accent is the desktop's highlight,
// as dark as white text on it needs; the rest are fixed per scheme so that a dark scheme reads as
// dark even over a light palette.
struct KitPalette {
    QColor accent;
    QColor primary;           // text and glyphs
    QColor secondary;         // subdued text and glyphs
    QColor separator;
    QColor controlBackground; // flat card fill when transparency is reduced
    QColor windowBackground;
    QColor material;          // the translucent window fill standing in for the platform's materials
    // The status colours (warning, success, error) and the live accent, as inks: each reads at
    // least kReadableContrast on every surface the windows draw text on in its scheme, the
    // status capsules' own tint included. They fill dots, capsules and tints too.
    QColor orange;
    QColor green;
    QColor red;
    QColor live;              // the accent darkened or lightened until it reads as text
    QColor yellow;            // a fill only (the paused capsule and orb), under the orange ink
    QColor link;
    // The scheme's least favourable surface for text (a tinted row or capsule over a card): what
    // an ink is made readable against where the kit does not know what lies under it.
    QColor textSurfaceFloor;

    static KitPalette make(const UiTraits& traits, const QPalette& palette);

    // The Qt palette a window of this scheme wears, so that what Qt draws itself (the window's
    // background, scroll bars, text fields, menus) matches what the kit paints, its selection
    // white on the accent included.
    QPalette qtPalette(const QPalette& base) const;

    // `tint` as a label on a faint fill of itself (`fillOpacity` of it): taken from the fill until
    // it reads at kReadableContrast over the least favourable surface.
    QColor textOnFaintTint(const QColor& tint, double fillOpacity) const;
};

// The least contrast (WCAG 2 ratio) a text of the kit keeps against its surface.
constexpr double kReadableContrast = 4.5;

// The WCAG 2 contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// `ink` with its lightness moved away from `surface` until the two reach `ratio` (or black or
// white is reached); the hue stays. An ink already there comes back unchanged.
QColor readableOn(const QColor& ink, const QColor& surface, double ratio = kReadableContrast);
// The label colour on an opaque `fill` (a tinted pill, a prominent button): white where it reads,
// else the fill's own hue taken dark enough (the dark scheme's status colours are pale).
QColor textOnFill(const QColor& fill);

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
