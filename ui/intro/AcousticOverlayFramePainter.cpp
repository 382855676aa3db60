#include "ui/intro/AcousticOverlayFramePainter.h"

#include "calibration/AcousticLiquidGlassWaveRingShape.h"
#include "calibration/IntroEasing.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <limits>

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

void AcousticOverlayFramePainter::paint(QImage& target, const OverlayUniforms& uniforms,
    const std::vector<RingSpec>& rings, const AcousticLiquidGlassBackdropState& backdrop)
{
    const bool halo = uniforms.intensity > 0;
    if (!halo && rings.empty()) {
        target.fill(Qt::transparent);
        return;
    }
    prepareBuffer(target);
    buffer_.fill(Qt::transparent);
    if (halo)
        writeHalo(uniforms);
    // The fills are faint and lie under full-resolution outlines: at a quarter of the
    // resolution, without antialiasing and smoothed by the scaled drawing, they look the same.
    bands_.resize(rings.size());
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const RingSpec& ring = rings[k];
        const AcousticLiquidGlassWaveRingShape shape { ring.center, backdrop.halfSize, backdrop.cornerRadius,
            backdrop.screenSize, ring.inner, ring.outer, ring.tau, ring.warpAmp };
        bands_[k] = shape.path();
        filler_.fill(buffer_, bands_[k], bufferPixelsPerPoint_,
            qPremultiply(QColor::fromRgbF(1, 1, 1, float(0.10 * ring.opacity)).rgba()));
    }
    // The layer replaces the former frame in one pass, clearing it on the way, and the outlines
    // go over it.
    scaler_.scale(buffer_, target);
    for (std::size_t k = 0; k < rings.size(); ++k)
        stroker_.stroke(target, bands_[k], target.devicePixelRatio(),
            qPremultiply(QColor::fromRgbF(1, 1, 1, float(0.35 * rings[k].opacity)).rgba()));
}

void AcousticOverlayFramePainter::prepareBuffer(const QImage& target)
{
    const QSize size(
        (target.width() + haloDownscale - 1) / haloDownscale, (target.height() + haloDownscale - 1) / haloDownscale);
    if (buffer_.size() != size)
        buffer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    bufferPixelsPerPoint_ = target.devicePixelRatio() / haloDownscale;
}

void AcousticOverlayFramePainter::updateDistanceField(const OverlayUniforms& u)
{
    const FieldKey key { { u.screenSize[0], u.screenSize[1] }, { u.popoverCenter[0], u.popoverCenter[1] },
        { u.popoverHalfSize[0], u.popoverHalfSize[1] }, u.popoverRadius, bufferPixelsPerPoint_ };
    if (fieldKey_ == key && field_.size() == std::size_t(buffer_.width()) * std::size_t(buffer_.height()))
        return;
    fieldKey_ = key;
    field_.resize(std::size_t(buffer_.width()) * std::size_t(buffer_.height()));
    fieldMax_ = 0;
    constexpr double largest = std::numeric_limits<std::uint16_t>::max() - 1;
    for (int py = 0; py < buffer_.height(); ++py) {
        const double y = (py + 0.5) / bufferPixelsPerPoint_;
        for (int px = 0; px < buffer_.width(); ++px) {
            const double sdf = roundedRectDistance((px + 0.5) / bufferPixelsPerPoint_, y, u);
            const auto value = std::uint16_t(sdf <= 0 ? 0 : 1 + std::min(std::lround(sdf), long(largest)));
            field_[std::size_t(py) * std::size_t(buffer_.width()) + std::size_t(px)] = value;
            fieldMax_ = std::max(fieldMax_, value);
        }
    }
}

void AcousticOverlayFramePainter::writeHalo(const OverlayUniforms& u)
{
    updateDistanceField(u);
    // alpha = intensity·0.55·e^(−d/λ) outside the popover, none under it.
    const double lambda = 24 + 260 * intro::smoothstep(u.elapsed / 0.85);
    const double peak = u.intensity * haloPeakAlpha;
    haloTable_.resize(std::size_t(fieldMax_) + 1);
    std::fill(haloTable_.begin(), haloTable_.end(), 0);
    std::size_t reach = 0; // the largest field value still drawn
    // One exponential a frame: each point farther multiplies the alpha by the same factor, and
    // once it rounds to nothing it stays so (the screen's farthest point is thousands away).
    const double decay = std::exp(-1 / lambda);
    double alpha = peak;
    for (std::size_t value = 1; value < haloTable_.size(); ++value, alpha *= decay) {
        const int level = int(alpha * 255 + 0.5);
        if (level == 0)
            break;
        haloTable_[value] = qPremultiply(qRgba(haloColour.red(), haloColour.green(), haloColour.blue(), level));
        reach = value;
    }
    if (reach == 0)
        return;
    // Only the rectangle round the popover that the halo reaches is written.
    const double k = bufferPixelsPerPoint_;
    const double margin = double(reach) * k + 1;
    const QRect dirty = QRect(QPoint(int(std::floor((u.popoverCenter[0] - u.popoverHalfSize[0]) * k - margin)),
                                  int(std::floor((u.popoverCenter[1] - u.popoverHalfSize[1]) * k - margin))),
        QPoint(int(std::ceil((u.popoverCenter[0] + u.popoverHalfSize[0]) * k + margin)),
            int(std::ceil((u.popoverCenter[1] + u.popoverHalfSize[1]) * k + margin))))
                            .intersected(buffer_.rect());
    const std::uint16_t* field = field_.data();
    const std::size_t stride = std::size_t(buffer_.width());
    for (int py = dirty.top(); py <= dirty.bottom(); ++py) {
        auto* row = reinterpret_cast<QRgb*>(buffer_.scanLine(py));
        const std::uint16_t* values = field + std::size_t(py) * stride;
        for (int px = dirty.left(); px <= dirty.right(); ++px)
            row[px] = haloTable_[values[px]];
    }
}

} // namespace tandrel
