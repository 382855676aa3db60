// Cost of one animation frame of the kit, offscreen: a level meter's step and paint, and a
// slider row's spring step and paint. Budget: a frame lasts 8 ms; each should stay well under
// 1 ms (aim: below 0.2 ms).

#include "core/Published.h"
#include "ui/kit/DisplayLinkVUMeterBar.h"
#include "ui/kit/QtFrameClock.h"
#include "ui/kit/TandrelSliderRow.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace tandrel {
namespace {

void ensureApplication()
{
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_FONT_DPI", "96", 0);
        static int argc = 1;
        static char name[] = "KitBench";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv); // lives as long as the program
    }();
    (void)application;
}

struct Frames {
    ManualFrameClock clock;
    double now = 1;
    Frames() { setKitFrameClockForTesting(&clock); }
    ~Frames() { setKitFrameClockForTesting(nullptr); }
    void tick()
    {
        clock.tick(now, now + 1.0 / 120);
        now += 1.0 / 120;
    }
};

// The level alternates between loud and quiet, so that every frame moves the fill.
void BM_MeterFrame(benchmark::State& state)
{
    ensureApplication();
    Frames frames;
    float level = 0.2f;
    QWidget window;
    auto* bar = new DisplayLinkVUMeterBar(true, std::nullopt, [&] { return level; }, &window);
    bar->setGeometry(0, 0, 220, 5);
    window.show();
    QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
    long frame = 0;
    for (auto _ : state) {
        level = (++frame / 8) % 2 ? 0.9f : 0.2f;
        frames.tick();
        image.fill(Qt::transparent);
        bar->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["fill layouts"] = bar->fillLayoutCount();
}
BENCHMARK(BM_MeterFrame);

// The knob glides back and forth between two targets.
void BM_SliderRowFrame(benchmark::State& state)
{
    ensureApplication();
    Frames frames;
    Published<double> value { 0.5 };
    SliderBinding binding {
        .get = [&] { return value.get(); },
        .set = [&](double v) { value = v; },
        .observe = [&](std::function<void()> notice) { return value.subscribe([notice](double) { notice(); }); },
    };
    QWidget window;
    auto* row = new TandrelSliderRow("Volume", "50%", std::nullopt, binding, { 0, 1 },
                                     { .systemImage = QString("speaker.wave.2.fill") }, &window);
    row->setGeometry(0, 0, 360, row->sizeHint().height());
    window.show();
    QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
    long frame = 0;
    for (auto _ : state) {
        if (frame++ % 40 == 0)
            value = value.get() > 0.5 ? 0.1 : 0.9;
        frames.tick();
        image.fill(Qt::transparent);
        row->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_SliderRowFrame);

} // namespace
} // namespace tandrel
