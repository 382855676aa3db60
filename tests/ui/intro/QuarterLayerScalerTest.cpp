/*
 * Checks QuarterLayerScaler, which enlarges a small premultiplied layer four times in each
 * direction, against a plain bilinear calculation in doubles. Random but seeded layers of several
 * kinds are scaled into targets that may be a few pixels short of four times the size, and every
 * channel of every pixel must match. A second test reuses one scaler to show that nothing carries
 * over between layers.
 */
#include "ui/intro/QuarterLayerScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

namespace tandrel {
namespace {

enum class Content { Transparent, Opaque, Sparse, Mixed };

// Premultiplied pixels: none, opaque, a few islands in a transparent sea, or anything.
QImage image(int width, int height, Content content, unsigned seed)
{
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(seed);
    // Gives a value from 0 to most, both included. Colours are drawn with alpha as their limit,
    // because a premultiplied channel may not exceed its alpha; with alpha 0 all channels become
    // 0.
    const auto level = [&random](int most) { return int(random() % unsigned(most + 1)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int alpha = 0;
            switch (content) {
            case Content::Transparent:
                break;
            case Content::Opaque:
                alpha = 255;
                break;
            case Content::Sparse:
                alpha = random() % 7 == 0 ? level(255) : 0;
                break;
            case Content::Mixed:
                alpha = random() % 3 == 0 ? 0 : level(255);
                break;
            }
            result.setPixel(x, y, qRgba(level(alpha), level(alpha), level(alpha), alpha));
        }
    return result;
}

// Bilinear at the pixels' centres, clamped at the edges, in doubles: one channel.
double scaled(const QImage& layer, int x, int y, int channel)
{
    const auto axis = [](int target, int size) {
        // Maps a target pixel's centre into the layer. Pixel 0 lands at -0.375 and is clamped to
        // 0, while pixel 5 lands at 0.875, which takes one eighth of layer pixel 0 and seven
        // eighths of pixel 1. The factor is a fixed 4, whatever the target's size.
        const double at = std::clamp((target + 0.5) / 4 - 0.5, 0.0, double(size - 1));
        // The clamped position is not negative, so the conversion rounds down. The upper neighbour
        // stops at the last pixel, which makes a layer one pixel wide work.
        const int low = int(at);
        return std::tuple { low, std::min(low + 1, size - 1), at - low };
    };
    const auto [x0, x1, fx] = axis(x, layer.width());
    const auto [y0, y1, fy] = axis(y, layer.height());
    const auto value = [&](int px, int py) { return double((layer.pixel(px, py) >> (8 * channel)) & 0xff); };
    return (1 - fy) * ((1 - fx) * value(x0, y0) + fx * value(x1, y0))
        + fy * ((1 - fx) * value(x0, y1) + fx * value(x1, y1));
}

TEST(QuarterLayerScaler, MatchesBilinearScalingPixelForPixel)
{
    const struct {
        const char* name;
        int layerWidth, layerHeight, targetWidth, targetHeight;
        Content layer;
    } cases[] = {
        { "one pixel", 1, 1, 3, 2, Content::Opaque },
        { "odd sizes short of four times", 5, 3, 17, 10, Content::Mixed },
        { "whole multiples", 40, 9, 160, 36, Content::Mixed },
        { "wide, a few pixels short", 61, 12, 241, 45, Content::Mixed },
        { "islands in a transparent layer", 64, 16, 255, 63, Content::Sparse },
        { "full alpha", 33, 7, 130, 27, Content::Opaque },
        { "transparent layer", 20, 6, 79, 22, Content::Transparent },
    };
    for (const auto& c : cases) {
        const QImage layer = image(c.layerWidth, c.layerHeight, c.layer, 1);
        // Nothing of the former frame may show through.
        QImage target = image(c.targetWidth, c.targetHeight, Content::Mixed, 2);
        QuarterLayerScaler().scale(layer, target);
        // Mismatches are counted rather than reported singly, so a broken case gives one line with
        // its name.
        int wrong = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x)
                for (int channel = 0; channel < 4; ++channel) {
                    // Rounded once, to the nearest.
                    const int expected = int(std::lround(scaled(layer, x, y, channel)));
                    wrong += int((target.pixel(x, y) >> (8 * channel)) & 0xff) != expected;
                }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

// The rows kept between calls must not carry one layer's content into the next call.
TEST(QuarterLayerScaler, ASecondLayerIsScaledAfresh)
{
    QuarterLayerScaler reused;
    QImage target(120, 40, QImage::Format_ARGB32_Premultiplied);
    // A dense layer goes first and a sparse one second, so anything left over would show in the
    // transparent gaps.
    reused.scale(image(30, 10, Content::Mixed, 3), target);
    const QImage second = image(30, 10, Content::Sparse, 4);
    reused.scale(second, target);
    // Neither target is cleared beforehand, so the images can agree only if every pixel is
    // written.
    QImage fresh(120, 40, QImage::Format_ARGB32_Premultiplied);
    QuarterLayerScaler().scale(second, fresh);
    EXPECT_EQ(target, fresh);
}

} // namespace
} // namespace tandrel
