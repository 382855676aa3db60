#pragma once

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/AcousticOverlayFrame.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cstdint>
#include <optional>
#include <vector>

namespace tandrel {

struct ContourPath;

// Draws one overlay frame in screen points onto a clear target: a warm-white halo round the
// popover and the wave rings as flat translucent bands with a thin outline (the fallback of the
// glass material). The halo and the bands' fills go into one image at a quarter of the
// resolution, drawn scaled where it holds something; the outlines are drawn at full resolution.
// The popover's distance field at that resolution is kept while the geometry stays, so a frame's
// halo is one table look-up per pixel. Main thread only.
class AcousticOverlayFramePainter {
public:
    void paint(QPainter& painter, const OverlayUniforms& uniforms, const std::vector<RingSpec>& rings,
        const AcousticLiquidGlassBackdropState& backdrop);

private:
    struct FieldKey {
        float screen[2] {};
        float center[2] {};
        float halfSize[2] {};
        float radius = 0;
        bool operator==(const FieldKey&) const = default;
    };

    static void toPainterPath(const ContourPath& path, QPainterPath& out);
    void prepareBuffer(const OverlayUniforms& uniforms);
    void updateDistanceField(const OverlayUniforms& uniforms);
    void fillBuffer(const OverlayUniforms& uniforms, const std::vector<RingSpec>& rings);
    void writeHalo(const OverlayUniforms& uniforms);
    QRegion paintedTiles() const;
    void drawBuffer(QPainter& painter, QPainter::CompositionMode mode);
    void drawOutlines(QPainter& painter, const std::vector<RingSpec>& rings, QPainter::CompositionMode mode);

    std::vector<QPainterPath> bands_; // kept to reuse their storage
    QImage buffer_; // quarter resolution
    // Per buffer pixel: 0 on or inside the popover, else 1 + the distance to it in points.
    std::vector<std::uint16_t> field_;
    std::uint16_t fieldMax_ = 0;
    std::optional<FieldKey> fieldKey_;
    std::vector<QRgb> haloTable_; // by field value
};

} // namespace tandrel
