#pragma once

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/AcousticOverlayFrame.h"

#include <QImage>

#include <vector>

class QPainter;
class QPainterPath;

namespace tandrel {

struct ContourPath;

// Draws one overlay frame in screen points: a warm-white halo round the popover, computed at a
// quarter of the resolution and drawn scaled, and the wave rings as flat translucent bands (the
// fallback of the glass material). Keeps its halo buffer between frames. Main thread only.
class AcousticOverlayFramePainter {
public:
    void paint(QPainter& painter, const OverlayUniforms& uniforms, const std::vector<RingSpec>& rings,
        const AcousticLiquidGlassBackdropState& backdrop);

    static QPainterPath toPainterPath(const ContourPath& path);

private:
    void paintHalo(QPainter& painter, const OverlayUniforms& uniforms);

    QImage halo_;
};

} // namespace tandrel
