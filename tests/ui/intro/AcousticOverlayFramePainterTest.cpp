#include "ui/intro/AcousticOverlayFramePainter.h"
#include "tests/support/TreePath.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tandrel {
namespace {

constexpr double start = 50;

AcousticLiquidGlassBackdropState backdropState()
{
    AcousticLiquidGlassBackdropState state;
    state.startTime = start;
    state.screenSize = { 1920, 1080 };
    state.center = { 1700, 262 };
    state.halfSize = { 180, 230 };
    state.cornerRadius = 12;
    state.isActive = true;
    return state;
}

// One overlay frame as the overlay window draws it, on a transparent 1920×1080 screen.
QImage renderFrame(double elapsed, bool withRings = true)
{
    const auto state = backdropState();
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const double now = start + elapsed;
    const auto uniforms = overlayFrameUniforms(now, start, false, {},
        { state.center, state.halfSize, state.cornerRadius }, state.screenSize, 1);
    if (uniforms) {
        AcousticOverlayFramePainter framePainter;
        framePainter.paint(image, *uniforms, withRings ? ringsToDraw(state, now) : std::vector<RingSpec> {}, state);
    }
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_INTRO_RENDER_DIR));
    QDir().mkpath(folder);
    const QString name = QString(folder + "/overlay-%1s%2").arg(elapsed).arg(withRings ? "" : "-halo");
    image.save(name + ".png");
    // The same over a dark desktop, for a look by eye.
    QImage onDesktop(image.size(), QImage::Format_ARGB32_Premultiplied);
    onDesktop.fill(QColor(32, 44, 64));
    QPainter(&onDesktop).drawImage(0, 0, image);
    onDesktop.save(name + "-on-desktop.png");
    return image;
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

int paintedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            count += qAlpha(row[x]) > 0;
    }
    return count;
}

TEST(AcousticOverlayFramePainter, HaloFollowsIntensityAndRingsFollowTheClimax)
{
    // Probes 30 points left of the popover, 200 points below it, and inside it.
    const auto probes = [](const QImage& image) {
        return std::array { alphaAt(image, 1490, 262), alphaAt(image, 1700, 692), alphaAt(image, 1700, 262) };
    };
    const auto at01 = probes(renderFrame(0.1));
    const auto at04 = probes(renderFrame(0.4));
    const auto at06 = probes(renderFrame(0.6, false));
    const auto at084 = probes(renderFrame(0.84, false));
    EXPECT_GT(at01[0], 50); // 0.55·e^(−30/λ) with λ ≈ 34
    EXPECT_GE(at04[0], at06[0]);
    EXPECT_GT(at04[1], at01[1]); // the halo widens towards the climax
    EXPECT_GT(at06[0], at084[0]);
    EXPECT_LE(at084[0], 2);
    for (const auto& probe : { at01, at04, at06 })
        EXPECT_EQ(probe[2], 0); // nothing under the popover

    EXPECT_TRUE(ringsToDraw(backdropState(), start + 0.4).empty());
    EXPECT_FALSE(ringsToDraw(backdropState(), start + 0.45).empty());
    renderFrame(0.6);
    const QImage ringsOnly = renderFrame(1.0); // intensity 0: only rings
    EXPECT_GT(paintedPixels(ringsOnly), 10000);
    EXPECT_EQ(paintedPixels(renderFrame(1.0, false)), 0);
    EXPECT_EQ(paintedPixels(renderFrame(3.3)), 0);
}

// The halo's distance field is kept between frames: a popover that moves must not leave it behind.
TEST(AcousticOverlayFramePainter, AMovedPopoverGetsAFreshHalo)
{
    const auto frame = [](AcousticOverlayFramePainter& framePainter, IntroPoint center) {
        const auto uniforms = overlayFrameUniforms(start + 0.3, start, false, {}, { center, { 180, 230 }, 12 },
            { 1920, 1080 }, 1);
        QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        framePainter.paint(image, *uniforms, {}, backdropState());
        return image;
    };
    AcousticOverlayFramePainter reused;
    const QImage first = frame(reused, { 1700, 262 });
    const QImage moved = frame(reused, { 400, 600 });
    AcousticOverlayFramePainter fresh;
    EXPECT_EQ(moved, frame(fresh, { 400, 600 }));
    EXPECT_NE(moved, first);
    EXPECT_EQ(alphaAt(moved, 400, 600), 0); // under the popover where it now is
}

} // namespace
} // namespace tandrel
