#include "ui/intro/HairlineStroker.h"

#include "ui/intro/ContourChords.h"
#include "ui/intro/PremultipliedOver.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tandrel {

namespace {

// Flatter than a quarter of a pixel, the chords' corners cannot be told from the curve.
constexpr double outlineFlatness = 0.25;

} // namespace

void HairlineStroker::stroke(QImage& image, const ContourPath& path, double scale, QRgb colour)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
    bits_ = image.bits();
    stride_ = image.bytesPerLine();
    width_ = image.width();
    height_ = image.height();
    for (std::uint32_t coverage = 0; coverage < shades_.size(); ++coverage) {
        QRgb shade = 0;
        for (int c = 0; c < 4; ++c) {
            // x·coverage/255, rounded as Qt's raster engine does.
            const std::uint32_t t = ((colour >> (8 * c)) & 0xff) * coverage;
            shade |= ((t + (t >> 8) + 0x80) >> 8) << (8 * c);
        }
        shades_[coverage] = shade;
    }
    lastStep_ = {};
    forEachChord(
        path, scale, outlineFlatness, [this](double x0, double y0, double x1, double y1) { chord(x0, y0, x1, y1); });
}

void HairlineStroker::chord(double x0, double y0, double x1, double y1)
{
    joint_ = lastStep_;
    firstStep_ = true;
    if (std::abs(y1 - y0) >= std::abs(x1 - x0)) {
        if (y1 != y0)
            steps<true>(y0, x0, y1, x1, height_);
    } else {
        steps<false>(x0, y0, x1, y1, width_);
    }
}

template <bool vertical>
void HairlineStroker::steps(double major0, double minor0, double major1, double minor1, int majorEnd)
{
    // The steps whose pixel centres lie in [major0, major1), or in (major1, major0] going back,
    // in the chord's order.
    const bool forward = major1 > major0;
    const int direction = forward ? 1 : -1;
    int first = 0, last = 0;
    if (forward) {
        first = std::max(0, int(std::ceil(major0 - 0.5)));
        last = std::min(majorEnd - 1, int(std::ceil(major1 - 0.5)) - 1);
    } else {
        first = std::min(majorEnd - 1, int(std::floor(major0 - 0.5)));
        last = std::max(0, int(std::floor(major1 - 0.5)) + 1);
    }
    if ((last - first) * direction < 0)
        return;
    // Sixteen fractional bits: the line's minor coordinate at the step's centre, less half a pixel,
    // so that its whole part is the nearer pixel and its fraction the farther one's coverage.
    const double slope = (minor1 - minor0) / (major1 - major0);
    std::int64_t position = std::llround((minor0 + (first + 0.5 - major0) * slope - 0.5) * 65536);
    const std::int64_t increment = std::llround(slope * direction * 65536);
    // Going down or up the rows, each step is a row (thousands of bytes) farther, which the
    // processor's own prefetch does not follow: the pixel a few steps ahead is fetched meanwhile.
    constexpr int ahead = 8;
    for (int major = first;; major += direction) {
        if constexpr (vertical) {
            const int aheadRow = major + ahead * direction;
            const int aheadColumn = int((position + ahead * increment) >> 16);
            if (unsigned(aheadRow) < unsigned(height_) && unsigned(aheadColumn) < unsigned(width_))
                __builtin_prefetch(bits_ + aheadRow * stride_ + aheadColumn * qsizetype(sizeof(QRgb)), 1);
        }
        const int minor = int(position >> 16);
        const int fraction = int((position & 0xffff) >> 8);
        const Pixel near = vertical ? Pixel { minor, major } : Pixel { major, minor };
        const Pixel far = vertical ? Pixel { minor + 1, major } : Pixel { major, minor + 1 };
        light(near.x, near.y, 255 - fraction);
        light(far.x, far.y, fraction);
        lastStep_ = { near, far };
        firstStep_ = false;
        if (major == last)
            break;
        position += increment;
    }
}

void HairlineStroker::light(int x, int y, int coverage)
{
    if (coverage == 0 || x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    if (firstStep_ && (Pixel { x, y } == joint_[0] || Pixel { x, y } == joint_[1]))
        return;
    auto* pixel = reinterpret_cast<QRgb*>(bits_ + y * stride_) + x;
    *pixel = premultipliedOver(shades_[std::size_t(coverage)], *pixel);
}

} // namespace tandrel
