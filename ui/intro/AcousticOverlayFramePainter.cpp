#include "ui/intro/AcousticOverlayFramePainter.h"

#include "calibration/AcousticLiquidGlassWaveRingShape.h"
#include "calibration/IntroEasing.h"

#include <QPainter>
#include <QPainterPath>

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

QPainterPath AcousticOverlayFramePainter::toPainterPath(const ContourPath& path)
{
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    std::size_t elements = 0;
    for (const auto& contour : path.contours)
        elements += 2 + 3 * contour.quads.size(); // a quadratic segment is stored as a cubic one
    out.reserve(int(elements));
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
    const bool halo = uniforms.intensity > 0;
    if (!halo && rings.empty())
        return;
    std::vector<std::pair<QPainterPath, double>> bands;
    bands.reserve(rings.size());
    for (const RingSpec& ring : rings) {
        const AcousticLiquidGlassWaveRingShape shape { ring.center, backdrop.halfSize, backdrop.cornerRadius,
            backdrop.screenSize, ring.inner, ring.outer, ring.tau, ring.warpAmp };
        bands.emplace_back(toPainterPath(shape.path()), ring.opacity);
    }

    prepareBuffer(uniforms);
    if (halo)
        writeHalo(uniforms);
    else
        buffer_.fill(Qt::transparent);
    if (!bands.empty()) {
        // The fills are faint and lie under full-resolution outlines: at a quarter of the
        // resolution, without antialiasing and smoothed by the scaled drawing, they look the
        // same. Antialiased, these long complex bands cost several times more.
        QPainter fills(&buffer_);
        fills.scale(1.0 / haloDownscale, 1.0 / haloDownscale);
        for (const auto& [band, opacity] : bands)
            fills.fillPath(band, QColor::fromRgbF(1, 1, 1, float(0.10 * opacity)));
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, buffer_.width() * haloDownscale, buffer_.height() * haloDownscale), buffer_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const auto& [band, opacity] : bands) {
        QPen outline(QColor::fromRgbF(1, 1, 1, float(0.35 * opacity)), 1);
        outline.setCosmetic(true);
        painter.setPen(outline);
        painter.drawPath(band);
    }
    painter.restore();
}

void AcousticOverlayFramePainter::prepareBuffer(const OverlayUniforms& u)
{
    const QSize size(std::max(1, int(std::ceil(u.screenSize[0] / haloDownscale))),
        std::max(1, int(std::ceil(u.screenSize[1] / haloDownscale))));
    if (buffer_.size() != size)
        buffer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
}

void AcousticOverlayFramePainter::updateDistanceField(const OverlayUniforms& u)
{
    const FieldKey key { { u.screenSize[0], u.screenSize[1] }, { u.popoverCenter[0], u.popoverCenter[1] },
        { u.popoverHalfSize[0], u.popoverHalfSize[1] }, u.popoverRadius };
    if (fieldKey_ == key && field_.size() == std::size_t(buffer_.width()) * std::size_t(buffer_.height()))
        return;
    fieldKey_ = key;
    field_.resize(std::size_t(buffer_.width()) * std::size_t(buffer_.height()));
    fieldMax_ = 0;
    constexpr double largest = std::numeric_limits<std::uint16_t>::max() - 1;
    for (int py = 0; py < buffer_.height(); ++py) {
        const double y = (py + 0.5) * haloDownscale;
        for (int px = 0; px < buffer_.width(); ++px) {
            const double sdf = roundedRectDistance((px + 0.5) * haloDownscale, y, u);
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
    haloTable_[0] = 0;
    for (std::size_t value = 1; value < haloTable_.size(); ++value) {
        const double alpha = peak * std::exp(-double(value - 1) / lambda);
        haloTable_[value]
            = qPremultiply(qRgba(haloColour.red(), haloColour.green(), haloColour.blue(), int(alpha * 255 + 0.5)));
    }
    const std::uint16_t* field = field_.data();
    for (int py = 0; py < buffer_.height(); ++py) {
        auto* row = reinterpret_cast<QRgb*>(buffer_.scanLine(py));
        for (int px = 0; px < buffer_.width(); ++px)
            row[px] = haloTable_[*field++];
    }
}

} // namespace tandrel
