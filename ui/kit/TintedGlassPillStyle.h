#pragma once

#include "ui/kit/ButtonStyle.h"
#include "ui/kit/ButtonSurface.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QSizeF>

#include <optional>

class QPainter;
class QRectF;

namespace tandrel {

// Every colour a tinted glass pill draws with, resolved for its window.
struct PillColors {
    PillSurface surface;
    QColor foreground;

    // Part of the way to `to`, each colour mixed as `mixColors` does; for a tint that moves.
    PillColors mixedWith(const PillColors& to, double progress) const;
};

// What the tinted glass pill does to a label: semibold text at the pill's font size, on a tint
// white or a dark ink of its hue (textOnFill), else the primary colour; the pill's padding, at
// least the pill's height, and behind it a capsule (glass where the desktop has it; here always a
// fallback) under a hairline.
// TandrelButton's pill surface, TandrelTintedGlassPillButton and the TandrelTintedGlassPill
// container all draw through it. A value; painting reads the window's traits. Main thread only.
struct TintedGlassPillStyle {
    std::optional<QColor> tint;
    TandrelControlSize size = TandrelControlSize::large;
    bool isEnabled = true; // only glass reacts to the pointer; the fallbacks look the same

    QFont font() const;
    QColor foreground(const KitPalette& palette) const;
    QMarginsF padding() const;
    // The capsule around a label of `content` size.
    QSizeF capsuleSize(const QSizeF& content) const;
    PillColors colors(const UiTraits& traits, const KitPalette& palette) const;
    void paint(QPainter& painter, const QRectF& capsule, const UiTraits& traits, const KitPalette& palette) const;

    bool operator==(const TintedGlassPillStyle&) const = default;
};

} // namespace tandrel
