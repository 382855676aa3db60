#pragma once

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/AcousticLiquidGlassWaveRingShape.h"
#include "calibration/AcousticOverlayFrame.h"
#include "ui/intro/AliasedPathFiller.h"
#include "ui/intro/HairlineStroker.h"
#include "ui/intro/QuarterLayerScaler.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace tandrel {

// Draws one overlay frame in place of the target's content: a warm-white halo round the popover
// and the wave rings as flat translucent bands with a thin outline (the fallback of the glass
// material). The halo and the bands' fills go into one layer at a quarter of the resolution,
// scaled up into the target, and the outlines are drawn over it at full resolution. The
// popover's distance field in that layer is kept while the geometry stays, so a frame's halo is
// one table look-up per pixel. Nothing goes through Qt's raster engine, which hands large batches
// of spans to its thread pool and waits for it: on a busy machine the waits cost more than the
// drawing. Main thread only.
class AcousticOverlayFramePainter {
public:
    // `target`: premultiplied ARGB32, whatever it holds (every pixel is written, so the former
    // frame needs no clear); its device pixel ratio maps the uniforms' points to its pixels.
    void paint(QImage& target, const OverlayUniforms& uniforms, const std::vector<RingSpec>& rings,
        const AcousticLiquidGlassBackdropState& backdrop);

private:
    struct FieldKey {
        float screen[2] {};
        float center[2] {};
        float halfSize[2] {};
        float radius = 0;
        double pixelsPerPoint = 1;
        bool operator==(const FieldKey&) const = default;
    };

    void prepareBuffer(const QImage& target);
    void updateDistanceField(const OverlayUniforms& uniforms);
    void writeHalo(const OverlayUniforms& uniforms);

    std::vector<ContourPath> bands_; // the frame's bands, filled first and outlined once the layer is scaled
    AliasedPathFiller filler_;
    QuarterLayerScaler scaler_;
    HairlineStroker stroker_;
    QImage buffer_; // a quarter of the target's resolution
    double bufferPixelsPerPoint_ = 0.25;
    // Per buffer pixel: 0 on or inside the popover, else 1 + the distance to it in points.
    std::vector<std::uint16_t> field_;
    std::uint16_t fieldMax_ = 0;
    std::optional<FieldKey> fieldKey_;
    std::vector<QRgb> haloTable_; // by field value
};

} // namespace tandrel
