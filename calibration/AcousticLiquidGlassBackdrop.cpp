/*
 * Works out which glass ring bands surround the popover at one moment of the intro. ringsToDraw()
 * turns media time into elapsed time, rejects frames with nothing to show and passes the rest to
 * buildRings(). That places up to six direct bands behind an expanding front, then up to two
 * reflections for each of the four screen edges. Nothing is kept between frames, so the same state
 * and time give the same rings.
 */
#include "calibration/AcousticLiquidGlassBackdrop.h"

#include "calibration/IntroEasing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tandrel {

using intro::smoothstep;

std::vector<RingSpec> buildRings(const AcousticLiquidGlassBackdropState& state, double a, double k)
{
    std::vector<RingSpec> rings;
    const double W = state.screenSize.width;
    const double H = state.screenSize.height;
    const double cx = state.center.x;
    const double cy = state.center.y;
    const double hw = state.halfSize.width;
    const double hh = state.halfSize.height;
    const double M = std::max(W, H);

    const double u = std::max(a - 0.4, 0.0);
    // The common strength of the rings: a quick rise from 0.39 s, exponential decay, and a final
    // fade that ends at 2.35 + 0.87 = 3.22 s.
    const double f = k * smoothstep((a - 0.39) / 0.04) * std::exp(-0.34 * u) * (1 - smoothstep((a - 2.35) / 0.87));
    if (f <= 0.015)
        return rings;

    const double B = 56 + 26 * smoothstep(u / 2.4);
    const double D = 0.54 * B;
    const double L = 1.15 * (520 + 620 * smoothstep(u / 1.8));
    // C is the front's distance beyond the outline. With M = 1000 and u = 1 it is about 22 + 780 +
    // 2.5 = 804.5.
    const double C = 22 * (1 - std::exp(-10.5 * u)) + 0.78 * M * u + 2.5;
    const double E = std::min(0.06 * M, 96.0);
    rings.reserve(14);

    for (int i = 0; i < 6; ++i) {
        // Bands trail the front by B each. With C = 200 and B = 60, band 2 spans 47.6 to 80, band
        // 3 is clamped to 2 to 20, and band 4 has F = -40 and is skipped.
        const double F = C - B * i;
        const double G = std::max(F - D, 2.0);
        if (!(G + 2.5 < F && G < 1.45 * M))
            continue;
        const double ci = i < 2 ? 0.98 : 0.9;
        const double opacity = std::min(f * ci * std::exp(-B * i / L) * smoothstep((F - 2) / 10), 1.0);
        if (opacity > 0.015)
            rings.push_back({ i, { cx, cy }, G, F, u, E, opacity });
    }

    struct Mirror {
        int id;
        IntroPoint center;
        double gap;
    };
    // Each centre is the popover's mirrored in a screen edge, and gap is the outline's distance to
    // that edge. For W = 1000, cx = 700 and hw = 186 the right mirror sits at x = 1300 with gap
    // 114. A reflection appears once its outer radius passes the gap.
    const std::array<Mirror, 4> mirrors { {
        { 10, { cx, -cy }, std::max(cy - hh, 0.0) },
        { 20, { 2 * W - cx, cy }, std::max(W - cx - hw, 0.0) },
        { 30, { cx, 2 * H - cy }, std::max(H - cy - hh, 0.0) },
        { 40, { -cx, cy }, std::max(cx - hw, 0.0) },
    } };
    const double B2 = 1.05 * B;
    struct Reflection {
        int idOffset;
        double outer;
        double weight;
    };
    const std::array<Reflection, 2> reflections { { { 0, C, 0.85 }, { 1, C - B2, 0.612 } } };
    for (const Mirror& mirror : mirrors) {
        for (const Reflection& r : reflections) {
            const double inner = std::max(r.outer - D, 2.0);
            if (!(mirror.gap + 2.5 < r.outer && inner < 1.55 * M))
                continue;
            const double opacity = std::min(r.weight * f * smoothstep((r.outer - mirror.gap) / 22), 1.0);
            // Ids 10 to 41 cannot collide with the direct bands' 0 to 5.
            if (opacity > 0.015)
                rings.push_back({ mirror.id + r.idOffset, mirror.center, inner, r.outer, u, 0.75 * E, opacity });
        }
    }
    return rings;
}

std::vector<RingSpec> ringsToDraw(const AcousticLiquidGlassBackdropState& state, double now)
{
    const double k = intro::earlyClickFactor(state.earlyClickResolveStartTime, now);
    const double elapsed = std::max(now - state.startTime, 0.0);
    if (!state.isActive || state.reduceMotion || elapsed < 0.39 || elapsed > 3.22 || k <= 0.001
        || state.screenSize.width <= 10 || state.screenSize.height <= 10)
        return {};
    return buildRings(state, elapsed, k);
}

} // namespace tandrel
