#pragma once

// Reads a text's contrast from a render, as a person with a colour picker would: the surface is
// the colour most pixels of the text's box have, the ink the pixel farthest from it in contrast
// (a stem's fully covered pixel). Renders at scale 2 so that thin stems have such pixels.

#include "ui/kit/KitFocusRing.h"
#include "ui/kit/KitPalette.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <optional>

namespace tandrel::testing {

// Hues (degrees) an ink is looked for in, where a box holds more than one text (a status word
// beside a grey detail): only saturated pixels of that hue count.
struct HueBand {
    int from = 0;
    int to = 360;
};

struct InkReading {
    QColor surface;
    QColor ink;
    double contrast = 1;
};

// `widget`'s window drawn at `scale`.
inline QImage renderWindow(QWidget& window, qreal scale = 2)
{
    QImage image((QSizeF(window.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    window.render(&image);
    return image.convertToFormat(QImage::Format_RGB32);
}

// The reading inside `box` (logical coordinates of the render).
inline InkReading readInk(const QImage& image, QRect box, std::optional<HueBand> hues = std::nullopt)
{
    const qreal scale = image.devicePixelRatio();
    const QRect pixels = QRect(QPoint(int(box.left() * scale), int(box.top() * scale)), box.size() * scale)
                             .intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb surface = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            surface = it.key();
        }
    }
    InkReading reading {QColor(surface), QColor(surface), 1};
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QColor pixel(it.key());
        if (hues) {
            const int hue = pixel.hsvHue();
            if (pixel.hsvSaturationF() < 0.25 || hue < hues->from || hue > hues->to)
                continue;
        }
        const double contrast = contrastRatio(pixel, reading.surface);
        if (contrast > reading.contrast) {
            reading.contrast = contrast;
            reading.ink = pixel;
        }
    }
    return reading;
}

// `widget`'s box in `window`'s coordinates, or a part of it.
inline QRect boxIn(QWidget& window, QWidget& widget, QRect part = {})
{
    const QRect local = part.isNull() ? widget.rect() : part;
    return QRect(widget.mapTo(&window, local.topLeft()), local.size());
}

// What the kit's focus ring changes around `box`: at the middle of each side, on the ring's middle
// line, the pixel of `now` against the same pixel of `before` (renders of one window at scale 2,
// with and without the ring). The weakest side.
struct RingReading {
    QPoint at;
    QColor now;
    QColor before;
    double contrast = 21;
};

inline RingReading weakestRingSide(const QImage& before, const QImage& now, const QRect& box)
{
    const int out = int(KitFocusRing::kGap + KitFocusRing::kWidth / 2 + 0.5);
    const QPoint sides[] = {{box.center().x(), box.top() - out}, {box.center().x(), box.bottom() + out},
                            {box.left() - out, box.center().y()}, {box.right() + out, box.center().y()}};
    RingReading weakest;
    for (const QPoint& at : sides) {
        const QPoint pixel(at.x() * 2 + 1, at.y() * 2 + 1);
        const RingReading side {at, now.pixelColor(pixel), before.pixelColor(pixel),
                                contrastRatio(now.pixelColor(pixel), before.pixelColor(pixel))};
        if (side.contrast < weakest.contrast)
            weakest = side;
    }
    return weakest;
}

} // namespace tandrel::testing
