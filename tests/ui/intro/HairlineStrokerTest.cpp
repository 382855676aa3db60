#include "ui/intro/HairlineStroker.h"

#include "calibration/AcousticLiquidGlassWaveRingShape.h"
#include "tests/ui/intro/ContourTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tandrel {
namespace {

// A circle of quadratic segments, each control point on the tangents' crossing.
ContourPath circle(IntroPoint centre, double radius)
{
    constexpr int segments = 24;
    const double step = 2 * std::numbers::pi / segments;
    const auto at = [&](double angle, double r) {
        return IntroPoint { centre.x + r * std::cos(angle), centre.y + r * std::sin(angle) };
    };
    ContourPath::Contour contour { at(0, radius), {} };
    for (int k = 0; k < segments; ++k)
        contour.quads.push_back({ at((k + 0.5) * step, radius / std::cos(step / 2)), at((k + 1) * step, radius) });
    return { { contour } };
}

QImage stroked(int width, int height, const ContourPath& path, QRgb colour)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    HairlineStroker().stroke(image, path, 1, colour);
    return image;
}

std::vector<int> alphas(const QImage& image, int y, int from, int to)
{
    std::vector<int> row;
    for (int x = from; x < to; ++x)
        row.push_back(qAlpha(image.pixel(x, y)));
    return row;
}

// The coverage of a line crossing a row is shared by the two pixels whose centres are nearest,
// as Qt's cosmetic pen shares it (these are its values for the same shapes).
TEST(HairlineStroker, SharesEachStepBetweenTheTwoNearestPixels)
{
    const QRgb white = qRgba(255, 255, 255, 255);
    const struct {
        const char* name;
        std::vector<IntroPoint> corners;
        int row;
        std::vector<int> expected; // pixels 6 … 12 of the row
    } cases[] = {
        { "on a pixel edge", { { 10, 2 }, { 10, 20 }, { 18, 21 }, { 18, 2 } }, 10, { 0, 0, 0, 127, 128, 0, 0 } },
        { "a quarter in", { { 10.25, 2 }, { 10.25, 20 }, { 18, 21 }, { 18, 2 } }, 10, { 0, 0, 0, 63, 192, 0, 0 } },
        { "through the centres", { { 10.5, 2 }, { 10.5, 20 }, { 18, 21 }, { 18, 2 } }, 10, { 0, 0, 0, 0, 255, 0, 0 } },
        { "three quarters in", { { 10.75, 2 }, { 10.75, 20 }, { 18, 21 }, { 18, 2 } }, 10, { 0, 0, 0, 0, 191, 64, 0 } },
        // Two slanted edges of a triangle, each stepping along the rows.
        { "slanted, row 8", { { 5, 2 }, { 10, 22 }, { 20, 22 } }, 8, { 223, 32, 0, 159, 96, 0, 0 } },
        { "slanted, row 9", { { 5, 2 }, { 10, 22 }, { 20, 22 } }, 9, { 159, 96, 0, 0, 223, 32, 0 } },
        { "slanted, row 11", { { 5, 2 }, { 10, 22 }, { 20, 22 } }, 11, { 31, 224, 0, 0, 0, 95, 160 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(alphas(stroked(24, 24, { { polygon(c.corners) } }, white), c.row, 6, 13), c.expected) << c.name;
}

// Along a closed curve each step lights one pixel's worth, however the chords meet: a joint lit
// twice or a step left out would show as a brighter dot or a gap.
TEST(HairlineStroker, LightsEveryStepOfAClosedCurveOnce)
{
    for (const double radius : { 6.0, 20.0, 27.3 }) {
        const QImage image = stroked(64, 64, circle({ 32.2, 31.7 }, radius), qRgba(64, 64, 64, 64));
        double lit = 0;
        int brightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                lit += qAlpha(image.pixel(x, y)) / 64.0;
                brightest = std::max(brightest, qAlpha(image.pixel(x, y)));
            }
        // A step along the rows or the columns, whichever the curve crosses faster: 4√2·r steps.
        EXPECT_NEAR(lit, 4 * std::numbers::sqrt2 * radius, 0.03 * radius * 4 * std::numbers::sqrt2) << radius;
        EXPECT_LE(brightest, 64) << radius;
    }
}

// Where a contour leaves the image, what lies inside is drawn as in a larger image.
TEST(HairlineStroker, ClipsAtTheImageEdges)
{
    const ContourPath path = circle({ 20.3, 18.6 }, 25);
    const QImage large = stroked(64, 64, path, qRgba(90, 90, 90, 90));
    const QImage small = stroked(30, 24, path, qRgba(90, 90, 90, 90));
    EXPECT_EQ(small, large.copy(0, 0, 30, 24));
}

} // namespace
} // namespace tandrel
