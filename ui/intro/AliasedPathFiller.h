#pragma once

#include <QImage>

#include <vector>

namespace tandrel {

struct ContourPath;

// Fills closed contours without antialiasing into a premultiplied ARGB32 image: non-zero winding,
// a pixel filled when its centre lies inside, the colour blended over what is there. Written for
// the overlay's faint ring fills, where Qt's raster engine hands every few hundred spans to its
// thread pool and waits for it. Keeps its edge storage between calls; one thread at a time.
class AliasedPathFiller {
public:
    // `path` in points, `scale` pixels per point, `colour` premultiplied.
    void fill(QImage& image, const ContourPath& path, double scale, QRgb colour);

private:
    struct Edge {
        int firstRow = 0; // the rows whose centres it crosses: [firstRow, endRow)
        int endRow = 0;
        double x = 0; // at the centre of `firstRow`, then of the current row
        double slope = 0; // x per row
        int winding = 0;
    };

    void addLine(double x0, double y0, double x1, double y1);
    void blendSpan(QRgb* row, int width, double from, double to, QRgb colour) const;

    std::vector<Edge> edges_;
    std::vector<Edge> active_; // those crossing the current row, ordered by x
    int height_ = 0;
};

} // namespace tandrel
