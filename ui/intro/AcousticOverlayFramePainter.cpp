#include "ui/intro/AcousticOverlayFramePainter.h"

#include "calibration/AcousticLiquidGlassWaveRingShape.h"
#include "calibration/IntroEasing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

constexpr int haloDownscale = 4;
constexpr double haloPeakAlpha = 0.55;
const QColor haloColour(255, 244, 226);

// Distance from the rounded rectangle's outline, negative inside.
double roundedRectDistance(double x, double y, const OverlayUniforms& u)
{
    const double r = std::min<double>({ u.popoverRadius, u.popoverHalfSize[0], u.popoverHalfSize[1] });
    const double qx = std::abs(x - u.popoverCenter[0]) - (u.popoverHalfSize[0] - r);
    const double qy = std::abs(y - u.popoverCenter[1]) - (u.popoverHalfSize[1] - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

} // namespace

QPainterPath AcousticOverlayFramePainter::toPainterPath(const ContourPath& path)
{
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    for (const auto& contour : path.contours) {
        out.moveTo(contour.start.x, contour.start.y);
        for (const auto& q : contour.quads)
            out.quadTo(q.control.x, q.control.y, q.end.x, q.end.y);
        out.closeSubpath();
    }
    return out;
}

void AcousticOverlayFramePainter::paint(QPainter& painter, const OverlayUniforms& uniforms,
    const std::vector<RingSpec>& rings, const AcousticLiquidGlassBackdropState& backdrop)
{
    if (uniforms.intensity > 0)
        paintHalo(painter, uniforms);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const RingSpec& ring : rings) {
        const AcousticLiquidGlassWaveRingShape shape { ring.center, backdrop.halfSize, backdrop.cornerRadius,
            backdrop.screenSize, ring.inner, ring.outer, ring.tau, ring.warpAmp };
        const QPainterPath band = toPainterPath(shape.path());
        painter.fillPath(band, QColor::fromRgbF(1, 1, 1, float(0.10 * ring.opacity)));
        painter.strokePath(band, QPen(QColor::fromRgbF(1, 1, 1, float(0.35 * ring.opacity)), 1));
    }
}

void AcousticOverlayFramePainter::paintHalo(QPainter& painter, const OverlayUniforms& u)
{
    const QSize size(std::max(1, int(std::ceil(u.screenSize[0] / haloDownscale))),
        std::max(1, int(std::ceil(u.screenSize[1] / haloDownscale))));
    if (halo_.size() != size)
        halo_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    const double lambda = 24 + 260 * intro::smoothstep(u.elapsed / 0.85);
    const double peak = u.intensity * haloPeakAlpha;
    for (int py = 0; py < size.height(); ++py) {
        auto* row = reinterpret_cast<QRgb*>(halo_.scanLine(py));
        const double y = (py + 0.5) * haloDownscale;
        for (int px = 0; px < size.width(); ++px) {
            const double sdf = roundedRectDistance((px + 0.5) * haloDownscale, y, u);
            if (sdf <= 0) {
                row[px] = 0; // no halo under the popover
                continue;
            }
            const double alpha = peak * std::exp(-sdf / lambda);
            row[px] = qPremultiply(qRgba(haloColour.red(), haloColour.green(), haloColour.blue(), int(alpha * 255 + 0.5)));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, size.width() * haloDownscale, size.height() * haloDownscale), halo_);
    painter.restore();
}

} // namespace tandrel
