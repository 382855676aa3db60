#pragma once

#include <QImage>

#include <array>

namespace tandrel {

struct ContourPath;

// Strokes closed contours with a one-pixel antialiased line, blended over a premultiplied ARGB32
// image: along its main direction each step lights the two pixels nearest the line, sharing one
// pixel's worth of coverage between them (as Qt's cosmetic pen does). Each chord of a contour
// lights the steps whose pixel centres lie in its half-open stretch, and a pixel its predecessor's
// last step lit is not lit again, so that joints do not show as brighter dots. Written for the
// overlay's ring outlines, drawn over the frame our scaler has just written: with Qt's cosmetic pen
// they were fast only in the Source mode onto a cleared frame, which cost a clear and a second
// pass over the whole frame. One thread at a time.
class HairlineStroker {
public:
    // `path` in points, `scale` pixels per point, `colour` premultiplied.
    void stroke(QImage& image, const ContourPath& path, double scale, QRgb colour);

private:
    struct Pixel {
        int x = -1;
        int y = -1;
        bool operator==(const Pixel&) const = default;
    };

    void chord(double x0, double y0, double x1, double y1);
    template <bool vertical> void steps(double major0, double minor0, double major1, double minor1, int majorEnd);
    void light(int x, int y, int coverage);

    uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::array<QRgb, 256> shades_ {}; // the colour at each coverage
    std::array<Pixel, 2> joint_ {}; // lit by the last step of the chord before
    std::array<Pixel, 2> lastStep_ {};
    bool firstStep_ = false;
};

} // namespace tandrel
