// One overlay frame of the introduction (the halo and the wave rings) painted into a screen-sized
// transparent image, as the overlay window draws it every display refresh.
#include "ui/intro/AcousticOverlayFramePainter.h"
#include "ui/intro/PopoverRevealEffect.h"

#include <QImage>

#include <benchmark/benchmark.h>

namespace {

using namespace tandrel;

void overlayFrame(benchmark::State& bench, int width, int height, double elapsed, bool rings = true)
{
    AcousticLiquidGlassBackdropState state;
    state.startTime = 0;
    state.screenSize = { double(width), double(height) };
    state.center = { width - 220.0, 262 };
    state.halfSize = { 180, 230 };
    state.cornerRadius = 12;
    state.isActive = true;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    AcousticOverlayFramePainter painter;
    const auto uniforms = overlayFrameUniforms(elapsed, 0, false, {}, { state.center, state.halfSize, state.cornerRadius },
        state.screenSize, 1);
    image.fill(Qt::transparent);
    // Every frame replaces the former one, as the window's backing store holds it.
    for (auto _ : bench)
        painter.paint(image, *uniforms, rings ? ringsToDraw(state, elapsed) : std::vector<RingSpec> {}, state);
}

// The host's reveal effect on a 360×460-point snapshot at scale 2, early in the reveal.
void hostEffectFrame(benchmark::State& bench)
{
    QImage snapshot(720, 920, QImage::Format_ARGB32_Premultiplied);
    snapshot.fill(QColor(40, 90, 200));
    snapshot.setDevicePixelRatio(2);
    PopoverShaderParameters parameters;
    parameters.elapsed = 0.2f;
    parameters.overexposure = 0.9f;
    parameters.warpAmount = 0.9f;
    parameters.chromaAmount = 0.9f;
    for (auto _ : bench)
        benchmark::DoNotOptimize(applyRevealEffect(snapshot, parameters));
}
BENCHMARK(hostEffectFrame)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(overlayFrame, fhd_0_5s, 1920, 1080, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(overlayFrame, fhd_1_5s, 1920, 1080, 1.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(overlayFrame, qhd_0_5s, 2560, 1440, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(overlayFrame, qhd_1_5s, 2560, 1440, 1.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(overlayFrame, fhd_0_5s_halo_only, 1920, 1080, 0.5, false)->Unit(benchmark::kMillisecond);

} // namespace
