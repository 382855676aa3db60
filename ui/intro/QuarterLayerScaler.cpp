#include "ui/intro/QuarterLayerScaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tandrel {

// Sampled at the pixels' centres, target pixel x lies at layer coordinate (x + 0.5)/4 − 0.5: the
// target pixels 4j + 2 … 4j + 5 lie between layer pixels j and j + 1, at 1/8, 3/8, 5/8 and 7/8 of
// the way, and the first two and the last ones at the clamped edges. The weights being eighths,
// widening keeps eight times the layer's values exactly, and one rounding at the end (of the 64
// times the value after the vertical lerp) gives the bilinear value rounded to the nearest.

void QuarterLayerScaler::widen(const QRgb* source, int sourceWidth, int targetWidth, std::uint16_t* out)
{
    int x = 0;
    for (; x < std::min(2, targetWidth); ++x)
        for (int c = 0; c < 4; ++c)
            out[4 * x + c] = std::uint16_t(8 * ((source[0] >> (8 * c)) & 0xff));
#if defined(__SSE2__)
    // Two layer pixels j, j + 1 give the eight target pixels 4j + 2 … 4j + 9.
    const __m128i zero = _mm_setzero_si128();
    for (int j = 0; j + 2 < sourceWidth && 4 * j + 10 <= targetWidth; j += 2, x += 8) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + j)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + j + 1)), zero);
        const __m128i step = _mm_sub_epi16(b, a);
        const __m128i step2 = _mm_add_epi16(step, step);
        const __m128i r0 = _mm_add_epi16(_mm_slli_epi16(a, 3), step);
        const __m128i r1 = _mm_add_epi16(r0, step2);
        const __m128i r2 = _mm_add_epi16(r1, step2);
        const __m128i r3 = _mm_add_epi16(r2, step2);
        auto* to = reinterpret_cast<__m128i*>(out + 4 * x);
        _mm_storeu_si128(to, _mm_unpacklo_epi64(r0, r1));
        _mm_storeu_si128(to + 1, _mm_unpacklo_epi64(r2, r3));
        _mm_storeu_si128(to + 2, _mm_unpackhi_epi64(r0, r1));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi64(r2, r3));
    }
#endif
    for (; x < targetWidth; ++x) {
        const int j = (x - 2) / 4;
        const int weight = 2 * ((x - 2) % 4) + 1;
        const QRgb left = source[j], right = source[std::min(j + 1, sourceWidth - 1)];
        for (int c = 0; c < 4; ++c) {
            const int l = int((left >> (8 * c)) & 0xff), r = int((right >> (8 * c)) & 0xff);
            out[4 * x + c] = std::uint16_t(8 * l + weight * (r - l));
        }
    }
}

void QuarterLayerScaler::lerpRow(
    const std::uint16_t* upper, const std::uint16_t* lower, int weight, QRgb* out, int from, int to)
{
    int x = from;
#if defined(__SSE2__)
    const __m128i upperWeight = _mm_set1_epi16(short(8 - weight));
    const __m128i lowerWeight = _mm_set1_epi16(short(weight));
    const __m128i half = _mm_set1_epi16(32);
    // The layer's value, 16 bits a channel, two pixels.
    const auto lerp = [&](__m128i u, __m128i l) {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(u, upperWeight), _mm_mullo_epi16(l, lowerWeight));
        return _mm_srli_epi16(_mm_add_epi16(sum, half), 6);
    };
    for (; x + 4 <= to; x += 4) {
        const auto* u = reinterpret_cast<const __m128i*>(upper + 4 * x);
        const auto* l = reinterpret_cast<const __m128i*>(lower + 4 * x);
        const __m128i u0 = _mm_loadu_si128(u), u1 = _mm_loadu_si128(u + 1);
        const __m128i l0 = _mm_loadu_si128(l), l1 = _mm_loadu_si128(l + 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lerp(u0, l0), lerp(u1, l1)));
    }
#endif
    for (; x < to; ++x) {
        QRgb value = 0;
        for (int c = 0; c < 4; ++c)
            value |= QRgb(((8 - weight) * upper[4 * x + c] + weight * lower[4 * x + c] + 32) >> 6) << (8 * c);
        out[x] = value;
    }
}

const std::uint16_t* QuarterLayerScaler::widened(const QImage& layer, int index, int targetWidth)
{
    if (first_[std::size_t(index)] >= end_[std::size_t(index)])
        return zeros_.data();
    for (const Row& row : rows_)
        if (row.index == index)
            return row.channels.data();
    // The target's rows go down, so the row of the lower index is done with.
    Row& row = rows_[0].index < rows_[1].index ? rows_[0] : rows_[1];
    row.index = index;
    row.channels.resize(4 * std::size_t(targetWidth));
    widen(reinterpret_cast<const QRgb*>(layer.constScanLine(index)), layer.width(), targetWidth, row.channels.data());
    return row.channels.data();
}

void QuarterLayerScaler::scale(const QImage& layer, QImage& target)
{
    Q_ASSERT(layer.format() == QImage::Format_ARGB32_Premultiplied);
    Q_ASSERT(target.format() == QImage::Format_ARGB32_Premultiplied);
    Q_ASSERT(target.width() <= 4 * layer.width() && target.height() <= 4 * layer.height());
    const int width = target.width();
    if (layer.isNull() || width == 0) {
        target.fill(0);
        return;
    }
    // Where each layer row holds something: the rest of the target is only zeroed.
    const int rows = layer.height();
    first_.assign(std::size_t(rows), layer.width());
    end_.assign(std::size_t(rows), 0);
    for (int i = 0; i < rows; ++i) {
        const auto* row = reinterpret_cast<const QRgb*>(layer.constScanLine(i));
        const auto* end = row + layer.width();
        const auto* first = std::find_if(row, end, [](QRgb pixel) { return pixel != 0; });
        if (first == end)
            continue;
        first_[std::size_t(i)] = int(first - row);
        end_[std::size_t(i)] = int(std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(first),
                                       [](QRgb pixel) { return pixel != 0; })
                                       .base()
            - row);
    }
    zeros_.assign(4 * std::size_t(width), 0);
    for (Row& row : rows_)
        row.index = -1;

    for (int y = 0; y < target.height(); ++y) {
        int upper = 0, lower = 0, weight = 0;
        if (y >= 2) {
            upper = std::min((y - 2) / 4, rows - 1);
            lower = std::min(upper + 1, rows - 1);
            weight = upper == lower ? 0 : 2 * ((y - 2) % 4) + 1;
        }
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        const int first = std::min(first_[std::size_t(upper)], first_[std::size_t(lower)]);
        const int end = std::max(end_[std::size_t(upper)], end_[std::size_t(lower)]);
        // Layer pixel j reaches the target pixels 4j − 2 … 4j + 5.
        const int from = first < end ? std::max(0, 4 * first - 2) : width;
        const int to = first < end ? std::min(width, 4 * end + 2) : width;
        std::memset(out, 0, std::size_t(from) * sizeof(QRgb));
        std::memset(out + to, 0, std::size_t(width - to) * sizeof(QRgb));
        if (from < to)
            lerpRow(widened(layer, upper, width), widened(layer, lower, width), weight, out, from, to);
    }
}

} // namespace tandrel
