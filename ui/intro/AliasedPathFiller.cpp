#include "ui/intro/AliasedPathFiller.h"

#include "ui/intro/ContourChords.h"
#include "ui/intro/PremultipliedOver.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {

// A flattened curve stays within this many pixels of the true one.
constexpr double flatness = 0.1;

} // namespace

void AliasedPathFiller::addLine(double x0, double y0, double x1, double y1)
{
    // Rows are sampled at their centres: row r is crossed when y0 ≤ r + 0.5 < y1.
    const int winding = y1 > y0 ? 1 : -1;
    if (winding < 0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int firstRow = std::max(0, int(std::ceil(y0 - 0.5)));
    const int endRow = std::min(height_, int(std::ceil(y1 - 0.5)));
    if (firstRow >= endRow)
        return;
    const double slope = (x1 - x0) / (y1 - y0);
    edges_.push_back({ firstRow, endRow, x0 + (firstRow + 0.5 - y0) * slope, slope, winding });
}

void AliasedPathFiller::blendSpan(QRgb* row, int width, double from, double to, QRgb colour) const
{
    // Pixels whose centres lie in [from, to).
    const int first = std::max(0, int(std::ceil(from - 0.5)));
    const int end = std::min(width, int(std::ceil(to - 0.5)));
    for (int x = first; x < end; ++x)
        row[x] = row[x] == 0 ? colour : premultipliedOver(colour, row[x]);
}

void AliasedPathFiller::fill(QImage& image, const ContourPath& path, double scale, QRgb colour)
{
    height_ = image.height();
    edges_.clear();
    forEachChord(path, scale, flatness, [this](double x0, double y0, double x1, double y1) {
        if (y1 != y0)
            addLine(x0, y0, x1, y1);
    });
    if (edges_.empty())
        return;
    std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.firstRow < b.firstRow; });

    uchar* bits = image.bits();
    const auto stride = std::size_t(image.bytesPerLine());
    active_.clear();
    std::size_t next = 0;
    for (int row = edges_.front().firstRow; row < height_ && (next < edges_.size() || !active_.empty()); ++row) {
        std::erase_if(active_, [row](const Edge& edge) { return edge.endRow <= row; });
        for (; next < edges_.size() && edges_[next].firstRow == row; ++next)
            active_.push_back(edges_[next]);
        // From one row to the next the edges barely change places: an insertion sort keeps
        // them in order at little more than a pass (std::sort calls memmove per step here).
        for (std::size_t i = 1; i < active_.size(); ++i) {
            const Edge edge = active_[i];
            std::size_t j = i;
            for (; j > 0 && active_[j - 1].x > edge.x; --j)
                active_[j] = active_[j - 1];
            active_[j] = edge;
        }
        auto* pixels = reinterpret_cast<QRgb*>(bits + std::size_t(row) * stride);
        int winding = 0;
        for (std::size_t k = 0; k + 1 < active_.size(); ++k) {
            winding += active_[k].winding;
            if (winding != 0)
                blendSpan(pixels, image.width(), active_[k].x, active_[k + 1].x, colour);
        }
        for (Edge& edge : active_)
            edge.x += edge.slope;
    }
}

} // namespace tandrel
