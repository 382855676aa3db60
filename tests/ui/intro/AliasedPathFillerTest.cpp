/*
 * Checks AliasedPathFiller, which paints closed contours into a premultiplied image without
 * smoothing, so that a pixel is either covered or not. Squares are filled into a 6 by 4 image and
 * read back as rows of '#' and '.', which makes a wrong pixel easy to spot in a failure message.
 * Two more tests fill twice with one filler to check blending, and measure the area of a filled
 * circle.
 */
#include "ui/intro/AliasedPathFiller.h"

#include "calibration/AcousticLiquidGlassWaveRingShape.h"
#include "tests/ui/intro/ContourTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tandrel {
namespace {

// The corners run clockwise on screen, since y grows downwards, and reversing them flips the sign
// of the winding. Under the non-zero rule a reversed square inside a larger one sums to 0 and
// becomes a hole, while two overlapping squares of the same direction sum to 2 and stay filled.
ContourPath::Contour square(double left, double top, double size, bool clockwise = true)
{
    std::vector<IntroPoint> corners { { left, top }, { left + size, top }, { left + size, top + size },
        { left, top + size } };
    if (!clockwise)
        std::reverse(corners.begin(), corners.end());
    return polygon(corners);
}

QImage clearImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The filled pixels as a picture, one string per row: '#' where the colour went, '.' elsewhere.
std::vector<std::string> picture(const QImage& image)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x)
            row += image.pixel(x, y) == 0 ? '.' : '#';
        rows.push_back(row);
    }
    return rows;
}

TEST(AliasedPathFiller, FillsThePixelsWhoseCentresLieInsideWithNonZeroWinding)
{
    // The scale applies to the path's coordinates before pixels are chosen: square(1, 0.5, 1) at
    // scale 2 spans x 2 to 4 and y 1 to 3, hence pixels 2 and 3 of rows 1 and 2.
    const struct {
        const char* name;
        ContourPath path;
        double scale;
        std::vector<std::string> expected;
    } cases[] = {
        { "square on pixel edges", { { square(1, 1, 2) } }, 1, { "......", ".##...", ".##...", "......" } },
        { "scaled by two", { { square(1, 0.5, 1) } }, 2, { "......", "..##..", "..##..", "......" } },
        // Edges through pixel centres: a centre on the left or top edge is inside, on the right or
        // bottom edge outside, so that neighbouring shapes never share a pixel.
        { "edges through centres", { { square(0.5, 0.5, 2) } }, 1, { "##....", "##....", "......", "......" } },
        { "overlap of the same winding filled once", { { square(0, 0, 3), square(2, 1, 3) } }, 1,
            { "###...", "#####.", "#####.", "..###." } },
        { "reversed inner contour is a hole", { { square(0, 0, 4), square(1, 1, 2, false) } }, 1,
            { "####..", "#..#..", "#..#..", "####.." } },
        { "off the image on every side", { { square(-3, -3, 12) } }, 1, { "######", "######", "######", "######" } },
        { "nothing left once clipped", { { square(7, 1, 2), square(1, -5, 2) } }, 1,
            { "......", "......", "......", "......" } },
    };
    for (const auto& c : cases) {
        QImage image = clearImage(6, 4);
        AliasedPathFiller().fill(image, c.path, c.scale, qRgba(255, 255, 255, 255));
        EXPECT_EQ(picture(image), c.expected) << c.name;
    }
}

TEST(AliasedPathFiller, BlendsOverWhatIsThereAndKeepsNothingOfAnEarlierShape)
{
    QImage image = clearImage(4, 1);
    image.setPixel(1, 0, qRgba(0, 0, 0, 255));
    image.setPixel(2, 0, qRgba(0, 0, 0, 255));
    AliasedPathFiller filler;
    const QRgb halfWhite = qPremultiply(qRgba(255, 255, 255, 128));
    filler.fill(image, { { square(0, -1, 2) } }, 1, halfWhite); // covers pixels 0 and 1
    filler.fill(image, { { square(3, -1, 2) } }, 1, halfWhite); // a later shape starts afresh
    // If the first square were kept, this pixel would be blended a second time and reach about 192
    // instead of 128.
    EXPECT_EQ(image.pixel(0, 0), halfWhite);
    EXPECT_EQ(image.pixel(1, 0), qRgba(128, 128, 128, 255)); // 128 + 0·127/255
    EXPECT_EQ(image.pixel(2, 0), qRgba(0, 0, 0, 255));
    EXPECT_EQ(image.pixel(3, 0), halfWhite);
}

TEST(AliasedPathFiller, FollowsCurvesClosely)
{
    // A circle of radius 40 through its control points' midpoints: the area within 1 %.
    std::vector<IntroPoint> controls;
    constexpr int count = 24;
    // The curve touches the control polygon at the middle of each side, which lies at reach ·
    // cos(π/24) from the centre. A reach of about 40.35 puts those points at exactly 40.
    const double reach = 40 / std::cos(std::numbers::pi / count); // the control polygon's corners
    for (int k = 0; k < count; ++k) {
        const double angle = 2 * std::numbers::pi * k / count;
        controls.push_back({ 50 + reach * std::cos(angle), 50 + reach * std::sin(angle) });
    }
    ContourPath circle;
    appendSmoothClosedContour(circle, controls);
    QImage image = clearImage(100, 100);
    AliasedPathFiller().fill(image, circle, 1, qRgba(255, 255, 255, 255));
    int filled = 0;
    for (const auto& row : picture(image))
        filled += int(std::count(row.begin(), row.end(), '#'));
    // The expected area is about 5027 pixels, so the count may be off by some 50.
    EXPECT_NEAR(filled, std::numbers::pi * 40 * 40, 0.01 * std::numbers::pi * 40 * 40);
}

} // namespace
} // namespace tandrel
