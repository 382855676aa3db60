#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace tandrel {

// Replaces a premultiplied ARGB32 target by a layer at a quarter of its resolution, scaled up by
// four with bilinear sampling at the pixels' centres and clamped at the layer's edges (as Qt's
// smooth transformation samples it), in one pass that writes each target pixel once: the clear of
// the former frame comes free, and runs the layer leaves transparent are only zeroed. Qt's scaled
// drawing cost about a nanosecond a pixel and, with the separate clear, was the overlay frame's
// largest cost. Each layer row is widened once into a row of 16-bit channels; the four target rows
// between two layer rows are then lerps of two such rows. SSE2 where the compiler has it, plain
// code elsewhere and for the ends of rows. Keeps its row storage between calls; one thread at a
// time.
class QuarterLayerScaler {
public:
    // `target`: premultiplied ARGB32, at most four times the layer's width and height, pixel for
    // pixel (its device pixel ratio is not looked at).
    void scale(const QImage& layer, QImage& target);

private:
    struct Row {
        int index = -1; // the layer row it holds
        std::vector<std::uint16_t> channels; // four per target pixel, eight times the layer's values
    };

    const std::uint16_t* widened(const QImage& layer, int index, int targetWidth);
    static void widen(const QRgb* source, int sourceWidth, int targetWidth, std::uint16_t* out);
    static void lerpRow(
        const std::uint16_t* upper, const std::uint16_t* lower, int weight, QRgb* out, int from, int to);

    Row rows_[2];
    std::vector<std::uint16_t> zeros_; // a widened transparent row
    std::vector<int> first_, end_; // per layer row, its visible pixels lie in [first, end)
};

} // namespace tandrel
