/*
 * Two steps of the popover's reveal: choosing what the host shows for a frame, and distorting a
 * snapshot on the CPU. The distortion works row by row on premultiplied pixels, and each output
 * channel stays within its pixel's alpha.
 */
#include "ui/intro/PopoverRevealEffect.h"

#include "calibration/IntroPresentation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tandrel {

IntroHostFrame introHostFrame(bool shaderActive, bool reduceMotion, bool effectsAvailable, bool hasSnapshot,
    const PopoverShaderParameters& parameters, double veil)
{
    IntroHostFrame frame;
    frame.parameters = parameters;
    if (!shaderActive)
        return frame;
    // Reduced motion is settled before the effect is considered, so it yields a veil alone, even
    // when effects and a snapshot are available.
    if (reduceMotion) {
        frame.veilOpacity = veil;
        return frame;
    }
    frame.useEffect = effectsAvailable && !parameters.isSettled && hasSnapshot;
    if (frame.useEffect)
        frame.snapshotOpacity = parameters.snapshotOpacity;
    return frame;
}

QImage applyRevealEffect(const QImage& snapshot, const PopoverShaderParameters& p, RevealLook look)
{
    const bool glowing = look == RevealLook::glowing;
    const QImage source = snapshot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(source.devicePixelRatio());
    const int w = source.width();
    const int h = source.height();
    const double scale = source.devicePixelRatio();
    const double white = glowing ? 0.6 * p.overexposure : 0.0;
    const int chroma = glowing ? int(std::lround(3 * p.chromaAmount * scale)) : 0;
    const auto clampX = [w](int x) { return std::clamp(x, 0, w - 1); };
    for (int y = 0; y < h; ++y) {
        const double yPoints = y / scale;
        // The whole row moves by one offset, a sine over 90 points of height that travels with
        // `elapsed`. With `warpAmount` 1 at scale 2 it reaches 8 pixels either way.
        const int shift = int(std::lround(
            4 * p.warpAmount * scale * std::sin(2 * std::numbers::pi * yPoints / 90 + 12 * double(p.elapsed))));
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Reads past either side repeat the edge pixel, so a shifted row has no gaps.
            const int sx = clampX(x - shift);
            const QRgb centre = in[sx];
            const int a = qAlpha(centre);
            const int r = qRed(in[clampX(sx + chroma)]);
            const int b = qBlue(in[clampX(sx - chroma)]);
            // With `white` 0.6, a channel of 100 under alpha 200 becomes 160.
            const int g = qGreen(centre);
            // Screen with premultiplied white: c + w·(a − c), so transparent pixels stay clear.
            const auto screen = [&](int c) { return std::min(int(c + white * (a - c) + 0.5), a); };
            // Red and blue come from neighbours that may be more opaque than the centre; without
            // the cap they could exceed its alpha, which premultiplied pixels must not.
            row[x] = qRgba(std::min(screen(r), a), screen(g), std::min(screen(b), a), a);
        }
    }
    return out;
}

QImage toQImage(const IntroSnapshot& snapshot)
{
    // This image only borrows the snapshot's memory, read as tightly packed rows of four bytes per
    // pixel; the deep copy lets the result outlive the snapshot.
    QImage image(reinterpret_cast<const uchar*>(snapshot.pixels.data()), snapshot.width, snapshot.height,
        snapshot.width * 4, QImage::Format_ARGB32_Premultiplied);
    QImage copy = image.copy();
    copy.setDevicePixelRatio(snapshot.scale);
    return copy;
}

} // namespace tandrel
