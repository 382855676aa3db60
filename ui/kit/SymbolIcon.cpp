/*
 * Turns a symbol name into a path ready to be filled. path() finds the name's builder in a table,
 * runs it with the line width of the weight, keeps the result and scales it to the wanted size;
 * paint() centres that and fills it. Builders combine small helpers, some of which return bare
 * centre lines and others areas; a centre line has to pass through outline() or strokes() before
 * it is united with an area or cut from one. The table, the cache and the set of reported names
 * are function statics shared by all callers without a lock.
 */
#include "ui/kit/SymbolIcon.h"

#include <QDebug>
#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QSet>
#include <QTransform>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>

namespace tandrel {

namespace {

// Outlines are drawn in a 20 × 20 box; `w` is the line width of the weight in that box.
constexpr double kDesignBox = 20;

using Points = std::initializer_list<QPointF>;

// Turns a centre line into the area its stroke covers, half of `width` to each side: 1.8 reaches
// 0.9 outwards. simplified() merges the parts where the stroke crosses itself, which would
// otherwise show as holes under an odd-even fill.
QPainterPath outline(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

// `closed` joins the last point to the first, so that a later stroke has a rounded join there
// instead of two caps.
QPainterPath polyline(Points points, bool closed = false)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        // Without the moveTo the path would start with a line from (0, 0), where an empty
        // QPainterPath begins.
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath line(double x1, double y1, double x2, double y2) { return polyline({ { x1, y1 }, { x2, y2 } }); }

QPainterPath circle(double cx, double cy, double r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// The radius is in box units, not a percentage; 0 gives plain corners, which the builders use for
// cutting rectangles.
QPainterPath roundRect(double x, double y, double width, double height, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    return path;
}

// An open arc; angles in degrees, 0 at three o'clock, positive counter-clockwise.
QPainterPath arc(double cx, double cy, double r, double start, double sweep)
{
    QPainterPath path;
    const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
    // arcTo alone would first draw a line from the current position to the start of the arc.
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    return path;
}

// A chevron head at `tip` pointing along `direction`.
QPainterPath arrowHead(QPointF tip, QPointF direction, double size)
{
    // `direction` may have any length but zero, which would divide by zero here. The arms run back
    // at 45° from the tip: tip (17, 6.5), direction (1, 0) and size 3 give (14, 9.5), the tip, and
    // (14, 3.5).
    const double length = std::hypot(direction.x(), direction.y());
    const QPointF d = direction / length;
    const QPointF n(-d.y(), d.x());
    return polyline({ tip - d * size + n * size, tip, tip - d * size - n * size });
}

// An arc with a head at its end, pointing the way the arc runs.
QPainterPath arrowArc(double cx, double cy, double r, double start, double sweep, double w)
{
    // Angles run counter-clockwise but y grows downwards, hence the minus before the sine. For
    // start 150 and sweep -270 the end is at -120°, so with centre (10, 10.5) and radius 6.5 the
    // tip is at about (6.75, 16.13).
    const double end = (start + sweep) * std::numbers::pi / 180;
    const QPointF tip(cx + r * std::cos(end), cy - r * std::sin(end));
    // The tangent of the circle at the end, for clockwise travel on screen; at -120° it is about
    // (-0.87, -0.5), up and to the left. A positive sweep runs the other way and takes its
    // opposite.
    const QPointF clockwise(std::sin(end), std::cos(end));
    const QPointF direction = sweep < 0 ? clockwise : -clockwise;
    return outline(arc(cx, cy, r, start, sweep), w).united(outline(arrowHead(tip, direction, 2.6), w));
}

// Grows the shape by 0.3 w on every side, 0.54 at the medium weight, so heavier weights get fuller
// shapes and holes in the shape shrink by as much. Leave that margin when placing points near the
// edge of the box.
QPainterPath solid(const QPainterPath& shape, double w)
{
    // Filled, with the corners rounded as a stroked outline would be.
    return shape.united(outline(shape, w * 0.6));
}

// Collects the centre lines first and strokes them together, so one simplified() merges all the
// crossings instead of one union per line. The paths stay separate: addPath() doesn't connect
// them.
QPainterPath strokes(std::initializer_list<QPainterPath> paths, double w)
{
    QPainterPath all;
    for (const auto& path : paths)
        all.addPath(path);
    return outline(all, w);
}

// A badge over the bottom-right corner: the base is cut back around it.
QPainterPath withBadge(const QPainterPath& base, const QPainterPath& badge, double gap)
{
    // A stroke of 2 × gap reaches `gap` beyond the badge, and uniting it with the badge covers the
    // inside too. Holes in the badge narrower than 2 × gap are closed in the cut, so the base
    // doesn't show through its marks.
    return base.subtracted(outline(badge, 2 * gap).united(badge)).united(badge);
}

// A closed centre line: callers choose whether to fill or to stroke it.
QPainterPath speakerBody() { return polyline({ { 1, 7 }, { 4.5, 7 }, { 9, 3.2 }, { 9, 16.8 }, { 4.5, 13 }, { 1, 13 } }, true); }

QPainterPath speaker(bool filled, int waves, double w)
{
    QPainterPath path = filled ? solid(speakerBody(), w) : outline(speakerBody(), w);
    // The waves share the centre (9, 10), at the mouth of the cone, with radii 3, 6 and 9, and
    // span 48° above and below the horizontal. The third ends at x = 18 plus half a line width, so
    // a fourth would leave the box. Zero waves leave the body alone.
    for (int i = 1; i <= waves; ++i)
        path = path.united(outline(arc(9, 10, 3 * i, -48, 96), w));
    return path;
}

QPainterPath speakerSlash(bool filled, double w)
{
    // The wider band is cut out before the slash goes in, leaving (2.6 w - w) / 2 = 0.8 w clear on
    // each side, 1.44 at the medium weight. In the other order the cut would remove the slash
    // itself.
    const QPainterPath slash = line(3, 2.5, 17.5, 17.5);
    return speaker(filled, 1, w).subtracted(outline(slash, w * 2.6)).united(outline(slash, w));
}

// The parts are fractions of the cabinet, so it can be drawn at any proportion: at (4, 1) and 12 ×
// 18 the large cone is at (10, 12.88) with radius 3.6, the small one at (10, 5.5) with radius
// 1.56. Filled, both are holes, with a dot put back in the larger one.
QPainterPath cabinet(double x, double y, double width, double height, bool filled, double w)
{
    const QPainterPath box = roundRect(x, y, width, height, 2.5);
    const double cx = x + width / 2;
    const QPainterPath woofer = circle(cx, y + height * 0.66, width * 0.3);
    const QPainterPath tweeter = circle(cx, y + height * 0.25, width * 0.13);
    if (filled)
        return solid(box, w).subtracted(woofer).subtracted(tweeter).united(circle(cx, y + height * 0.66, width * 0.1));
    return outline(box, w).united(outline(woofer, w * 0.8)).united(tweeter);
}

QPainterPath hifiPair(bool filled, double w)
{
    const QPainterPath front = cabinet(8, 3, 10.5, 16, filled, w);
    const QPainterPath back = cabinet(1.5, 1, 9, 14, filled, w);
    // Takes the front cabinet's box, grown by w, out of the back one. An outlined front covers w /
    // 2 of that margin itself, so w / 2 stays clear; the numbers repeat the front's box and must
    // change with it.
    return back.subtracted(roundRect(8 - w, 3 - w, 10.5 + 2 * w, 16 + 2 * w, 3)).united(front);
}

// Returns a centre line, scaled before it is stroked, so the line width doesn't shrink with the
// mark.
QPainterPath checkmarkMark(double scale = 1) 
{
    // QTransform applies the last call first: the centre moves to the origin, the mark is scaled,
    // and the centre moves back. At scale 0.8 the point (6, 10.5) lands on (6.8, 10.4).
    const QTransform t = QTransform::fromTranslate(10, 10).scale(scale, scale).translate(-10, -10);
    return t.map(polyline({ { 6, 10.5 }, { 9, 13.5 }, { 14.5, 7 } }));
}

// Two separate centre lines in one path; it has to be stroked before use.
QPainterPath xmarkMark() { QPainterPath p = line(7, 7, 13, 13); p.addPath(line(13, 7, 7, 13)); return p; }

// A circle holding a mark: solid with the mark cut out, or a ring around the mark.
QPainterPath circled(const QPainterPath& markOutline, bool filled, double w)
{
    // `markOutline` must already be an area, since it is cut out or united as it is. The solid
    // disc has radius 9; the ring's centre line is at 8.5, and its stroke takes it to 9.4 at the
    // medium weight.
    if (filled)
        return circle(10, 10, 9).subtracted(markOutline);
    return outline(circle(10, 10, 8.5), w).united(markOutline);
}

// Mirrored about x = 10, so half of it can be cut off at that line.
QPainterPath shieldShape()
{
    QPainterPath path;
    path.moveTo(10, 1.5);
    path.lineTo(17, 4);
    path.lineTo(17, 9.5);
    path.cubicTo(17, 14, 13.8, 17, 10, 18.5);
    path.cubicTo(6.2, 17, 3, 14, 3, 9.5);
    path.lineTo(3, 4);
    path.closeSubpath();
    return path;
}

// Mirrored about x = 10; a change to one side needs its counterpart on the other.
QPainterPath bellShape()
{
    QPainterPath path;
    path.moveTo(10, 2.5);
    path.cubicTo(6.5, 2.5, 5, 5, 5, 8.5);
    path.lineTo(5, 12);
    path.lineTo(3, 15);
    path.lineTo(17, 15);
    path.lineTo(15, 12);
    path.lineTo(15, 8.5);
    path.cubicTo(15, 5, 13.5, 2.5, 10, 2.5);
    path.closeSubpath();
    return path;
}

QPainterPath bell(bool filled, bool badge, double w)
{
    QPainterPath path = filled ? solid(bellShape(), w) : outline(bellShape(), w);
    // The top of this circle, at y = 15.4, lies within the stroke along the bell's lower edge at
    // 15, so the two join into one shape.
    path = path.united(circle(10, 17.2, 1.8));
    // Here the badge sits at the top right, spanning x 12.7 to 19.3, and the bell is cut back
    // around it.
    if (badge)
        path = withBadge(path, circle(16, 4.5, 3.3), w * 0.7);
    return path;
}

QPainterPath bolt()
{
    return polyline({ { 1, 11 }, { 8, 5.5 }, { 8, 8.5 }, { 19, 8.5 }, { 12, 14.5 }, { 12, 11.5 } }, true);
}

QPainterPath bookmark(bool filled, double w)
{
    const QPainterPath shape = polyline({ { 5, 2 }, { 15, 2 }, { 15, 18 }, { 10, 14 }, { 5, 18 } }, true);
    return filled ? solid(shape, w) : outline(shape, w);
}

// Four points make a tooth: two at radius 9.3, then two at 7 for the gap after it.
QPainterPath gear()
{
    QPainterPath path;
    constexpr int kTeeth = 8;
    for (int i = 0; i < kTeeth * 4; ++i) {
        // The 32 points are 11.25° apart. The half step puts points 0 and 1 at -5.625° and 5.625°,
        // which centres the first tooth on three o'clock and the next on 45°.
        const double angle = (i - 0.5) * std::numbers::pi * 2 / (kTeeth * 4);
        const double r = (i % 4 == 0 || i % 4 == 1) ? 9.3 : 7;
        const QPointF point(10 + r * std::cos(angle), 10 + r * std::sin(angle));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    path.closeSubpath();
    return path.subtracted(circle(10, 10, 3));
}

QPainterPath keyboard(bool filled, double w)
{
    const QPainterPath body = roundRect(1, 4, 18, 12, 2.2);
    QPainterPath keys;
    // Keys are 1.7 wide at a pitch of 2.9, leaving 1.2 between them; the fifth column ends at x =
    // 16.5, inside the body's right edge at 19. Solid bodies get the keys as holes, outlined ones
    // as filled squares.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 5; ++column)
            keys.addRect(QRectF(3.2 + column * 2.9, 6.6 + row * 2.9, 1.7, 1.7));
    keys.addRect(QRectF(6, 12.4, 8, 1.6));
    if (filled)
        return body.subtracted(keys);
    return outline(body, w).united(keys);
}

// A quadratic curve rises only half as far as its control point, so the lens is 0.55 r high above
// and below the centre. The ring cut out at 0.42 r therefore stays inside it, with a filled pupil
// of 0.22 r.
QPainterPath eye(double cx, double cy, double r)
{
    QPainterPath lens;
    lens.moveTo(cx - r, cy);
    lens.quadTo(cx, cy - r * 1.1, cx + r, cy);
    lens.quadTo(cx, cy + r * 1.1, cx - r, cy);
    return lens.subtracted(circle(cx, cy, r * 0.42)).united(circle(cx, cy, r * 0.22));
}

// Returns finished strokes. `scale` shrinks the positions and heights but not the line width, so
// the bars keep the weight of the other symbols.
QPainterPath waveformBars(double scale, double w)
{
    const double heights[] = { 4, 10, 16, 12, 7, 3 };
    QPainterPath bars;
    for (int i = 0; i < 6; ++i) {
        // At scale 1 the bars stand from x = 2 to 18 around y = 10. At 0.85 they run from 1.7 to
        // 15.3 around 10 × 0.85 + 0.15 × 6 = 9.4, up and to the left of a badge in the corner.
        const double x = (2 + i * 3.2) * scale;
        const double half = heights[i] / 2 * scale;
        bars.addPath(line(x, 10 * scale - half + (1 - scale) * 6, x, 10 * scale + half + (1 - scale) * 6));
    }
    return outline(bars, w);
}

QPainterPath waveformWithBadge(const QPainterPath& mark, double w)
{
    // The disc touches the right and bottom edges of the box. `mark` must be an area in the
    // coordinates of the whole box, not of the disc.
    const QPainterPath badge = circle(15, 15, 5);
    return withBadge(waveformBars(0.85, w), badge.subtracted(mark), w * 0.6);
}

// The capsule's stand is stroked before the transform, so its line width is scaled too. The badge
// use passes 1.4 w at scale 0.45, which comes out as 0.63 w.
QPainterPath mic(double scale, double dx, double dy, double w)
{
    QPainterPath path = roundRect(7, 1.5, 6, 11, 3);
    path = path.united(strokes({ arc(10, 8.5, 5.5, 180, 180), line(10, 14, 10, 18), line(7, 18, 13, 18) }, w));
    // Scales first, then moves: at scale 0.45 and offset 10.5 the axis x = 10 lands on 15, the
    // centre of the badge disc.
    return QTransform::fromTranslate(dx, dy).scale(scale, scale).map(path);
}

QPainterPath laptop(double w)
{
    return outline(roundRect(3.5, 3.5, 13, 9.5, 1.5), w).united(outline(line(1, 15.5, 19, 15.5), w * 1.3));
}

using Builder = std::function<QPainterPath(double w)>;

// Maps each symbol name to a function that draws it for a line width. The table is made on the
// first call and kept. A builder returns an area in the 20 × 20 box, ready to fill; those with an
// unnamed parameter look the same at every weight.
const QHash<QString, Builder>& builders()
{
    static const QHash<QString, Builder> table = {
        { "app.fill", [](double) { return roundRect(2, 2, 16, 16, 4.5); } },
        { "arrow.clockwise", [](double w) { return arrowArc(10, 10.5, 6.5, 150, -270, w); } },
        { "arrow.counterclockwise", [](double w) { return arrowArc(10, 10.5, 6.5, 30, 270, w); } },
        { "arrow.left.arrow.right",
          [](double w) {
              return strokes({ line(3, 6.5, 17, 6.5), arrowHead({ 17, 6.5 }, { 1, 0 }, 3), line(17, 13.5, 3, 13.5),
                               arrowHead({ 3, 13.5 }, { -1, 0 }, 3) },
                             w);
          } },
        { "arrow.triangle.2.circlepath",
          [](double w) { return arrowArc(10, 10, 6.8, 200, -150, w).united(arrowArc(10, 10, 6.8, 20, -150, w)); } },
        { "arrow.up.forward",
          [](double w) { return strokes({ line(5, 15, 15, 5), polyline({ { 7, 5 }, { 15, 5 }, { 15, 13 } }) }, w); } },
        { "arrow.up.forward.app",
          [](double w) {
              // The cut removes the outline to the right of x = 9 and above y = 11, opening the
              // corner the arrow leaves through.
              const QPainterPath box = outline(roundRect(2, 4, 14, 14, 3.5), w).subtracted(roundRect(9, 0, 12, 11, 0));
              return box.united(strokes({ line(9, 11, 17, 3), polyline({ { 11, 3 }, { 17, 3 }, { 17, 9 } }) }, w));
          } },
        { "bell", [](double w) { return bell(false, false, w); } },
        { "bell.badge", [](double w) { return bell(false, true, w); } },
        { "bell.badge.fill", [](double w) { return bell(true, true, w); } },
        { "bolt.horizontal.fill", [](double w) { return solid(bolt(), w); } },
        { "bolt.horizontal.circle",
          [](double w) {
              // Shrinks the bolt about the centre of the box, so its ends move from x = 1 and 19
              // to 4.6 and 15.4, inside the ring. It is already an area and needs no stroke.
              const QTransform t = QTransform::fromTranslate(10, 10).scale(0.6, 0.6).translate(-10, -10);
              return outline(circle(10, 10, 8.5), w).united(t.map(bolt()));
          } },
        { "bookmark", [](double w) { return bookmark(false, w); } },
        { "bookmark.fill", [](double w) { return bookmark(true, w); } },
        { "cable.connector",
          [](double w) {
              return solid(roundRect(5.5, 7, 9, 7, 1.5), w)
                  .united(strokes({ line(8, 3, 8, 7), line(12, 3, 12, 7), line(10, 14, 10, 19) }, w));
          } },
        { "checkmark", [](double w) { return outline(polyline({ { 3.5, 10.5 }, { 8, 15 }, { 16.5, 5 } }), w); } },
        { "checkmark.circle.fill", [](double w) { return circled(outline(checkmarkMark(), w), true, w); } },
        { "checkmark.seal.fill",
          [](double w) {
              QPainterPath seal;
              // Points alternate between radius 9.5 and 8.2 every 15°, which gives twelve tips;
              // solid() then rounds them.
              for (int i = 0; i < 24; ++i) {
                  const double angle = i * std::numbers::pi / 12;
                  const double r = i % 2 == 0 ? 9.5 : 8.2;
                  const QPointF point(10 + r * std::cos(angle), 10 + r * std::sin(angle));
                  i == 0 ? seal.moveTo(point) : seal.lineTo(point);
              }
              seal.closeSubpath();
              return solid(seal, w).subtracted(outline(checkmarkMark(0.9), w));
          } },
        { "checkmark.shield.fill",
          [](double w) { return solid(shieldShape(), w).subtracted(outline(checkmarkMark(0.8), w)); } },
        { "chevron.up.chevron.down",
          [](double w) {
              return strokes({ polyline({ { 6, 7.5 }, { 10, 3.5 }, { 14, 7.5 } }),
                               polyline({ { 6, 12.5 }, { 10, 16.5 }, { 14, 12.5 } }) },
                             w);
          } },
        { "circle.circle",
          [](double w) { return outline(circle(10, 10, 8.5), w).united(outline(circle(10, 10, 4), w)); } },
        { "dial.medium",
          [](double w) { return outline(circle(10, 10, 8.5), w).united(outline(line(10, 10, 10, 4.5), w)); } },
        { "dial.medium.fill",
          [](double w) { return circle(10, 10, 9).subtracted(outline(line(10, 10, 10, 4.5), w)); } },
        { "doc.on.doc",
          [](double w) {
              const QPainterPath front = roundRect(7, 6, 10.5, 13, 2);
              // The back sheet is cut by the front one grown by w. The front's own stroke fills
              // half of that, so w / 2 stays clear between them, and the front stays hollow.
              return outline(roundRect(2.5, 1, 10.5, 13, 2), w)
                  .subtracted(outline(front, 2 * w).united(front))
                  .united(outline(front, w));
          } },
        { "doc.on.clipboard",
          [](double w) {
              return outline(roundRect(3, 3, 14, 16, 2), w)
                  .united(roundRect(6.5, 1.2, 7, 3.6, 1.2))
                  .united(strokes({ line(6.5, 9, 13.5, 9), line(6.5, 12.5, 13.5, 12.5), line(6.5, 16, 11, 16) },
                                  w * 0.8));
          } },
        { "dot.radiowaves.left.and.right",
          [](double w) {
              // The right-hand arcs span -40° to 40°, the left-hand ones 140° to 220°, their
              // mirror image.
              return circle(10, 10, 2.2).united(strokes({ arc(10, 10, 5, -40, 80), arc(10, 10, 8.5, -40, 80),
                                                          arc(10, 10, 5, 140, 80), arc(10, 10, 8.5, 140, 80) },
                                                        w));
          } },
        { "envelope.badge.shield.half.filled.fill",
          [](double w) {
              const QPainterPath envelope
                  = roundRect(1, 3, 14, 11, 2).subtracted(outline(polyline({ { 2, 4.5 }, { 8, 9 }, { 14, 4.5 } }), w));
              // Scaled, then moved: the shield takes x from 12 to 19, with its axis at 10.5 + 0.5
              // × 10 = 15.5.
              const QTransform small = QTransform::fromTranslate(10.5, 9).scale(0.5, 0.55);
              const QPainterPath shield = small.map(shieldShape());
              // The two rectangles leave a strip from 5 to 10, moved to 15.5 to 20.5. Cutting it
              // removes the shield's right half exactly at its axis.
              const QPainterPath halfCut = shield.subtracted(QTransform::fromTranslate(10.5, 9).map(
                  roundRect(0, 0, 10, 20, 0).subtracted(roundRect(0, 0, 5, 20, 0))));
              // withBadge() is used for its cut: the full shield it adds is taken out again, then
              // the left half and a thin contour are put in its place.
              return withBadge(envelope, shield, w * 0.6).subtracted(shield).united(halfCut).united(
                  outline(shield, w * 0.5));
          } },
        { "exclamationmark.triangle.fill",
          [](double w) {
              const QPainterPath triangle = polyline({ { 10, 2 }, { 19, 17.5 }, { 1, 17.5 } }, true);
              return solid(triangle, w).subtracted(outline(line(10, 7.5, 10, 11.5), w)).subtracted(circle(10, 14.6, w * 0.65));
          } },
        { "film.stack",
          [](double w) {
              QPainterPath holes;
              // The two columns of holes mirror each other about x = 10: 4 to 5.6 and 14.4 to 16.
              for (int i = 0; i < 3; ++i) {
                  holes.addRect(QRectF(4, 8.3 + i * 2.8, 1.6, 1.4));
                  holes.addRect(QRectF(14.4, 8.3 + i * 2.8, 1.6, 1.4));
              }
              return outline(roundRect(2, 6.5, 16, 11.5, 2), w)
                  .united(strokes({ line(4.5, 4, 15.5, 4), line(7, 1.5, 13, 1.5) }, w))
                  .united(holes);
          } },
        { "gearshape.fill", [](double w) { return solid(gear(), w * 0.5); } },
        { "hand.raised.fill",
          [](double) {
              QPainterPath hand = roundRect(5, 8.5, 11, 10.5, 4.5);
              // Each row holds left edge, top and height. The fingers are 2.5 wide at a pitch of
              // 2.8, so 0.3 stays open between them above the palm, and they reach down into it so
              // that the union is one piece.
              const double fingers[][3] = { { 5, 4, 10 }, { 7.8, 2, 11 }, { 10.6, 2.5, 11 }, { 13.4, 4, 10 } };
              for (const auto& finger : fingers)
                  hand = hand.united(roundRect(finger[0], finger[1], 2.5, finger[2], 1.25));
              const QTransform thumb = QTransform::fromTranslate(5.5, 12).rotate(35);
              return hand.united(thumb.map(roundRect(-1.25, -6, 2.5, 7, 1.25)));
          } },
        { "hifispeaker.fill", [](double w) { return cabinet(4, 1, 12, 18, true, w); } },
        { "hifispeaker.2", [](double w) { return hifiPair(false, w); } },
        { "hifispeaker.2.fill", [](double w) { return hifiPair(true, w); } },
        { "info.circle.fill",
          [](double w) { return circled(outline(line(10, 9.2, 10, 14.5), w).united(circle(10, 6, w * 0.7)), true, w); } },
        { "keyboard.fill", [](double w) { return keyboard(true, w); } },
        { "keyboard.badge.eye",
          [](double w) {
              const QTransform scale = QTransform::fromScale(0.8, 0.8);
              return withBadge(scale.map(keyboard(false, w / 0.8)), eye(15, 15, 4.8), w * 0.6);
          } },
        { "lifepreserver.fill",
          [](double) {
              QPainterPath ring = circle(10, 10, 9).subtracted(circle(10, 10, 4.5));
              // The cuts on the diagonals run to 9.2, past the rim at 9, so no thread of the ring
              // is left outside them.
              for (int i = 0; i < 4; ++i) {
                  const double angle = (45 + 90 * i) * std::numbers::pi / 180;
                  const QPointF a(10 + 4.5 * std::cos(angle), 10 + 4.5 * std::sin(angle));
                  const QPointF b(10 + 9.2 * std::cos(angle), 10 + 9.2 * std::sin(angle));
                  ring = ring.subtracted(outline(line(a.x(), a.y(), b.x(), b.y()), 1.1, Qt::FlatCap));
              }
              return ring;
          } },
        { "lock.shield.fill",
          [](double w) {
              const QPainterPath lock
                  = roundRect(7, 9, 6, 5, 1).united(outline(arc(10, 9, 2, 0, 180), w * 0.8)).united(
                      outline(line(8, 9, 8, 9), w * 0.8));
              return solid(shieldShape(), w).subtracted(lock.united(outline(line(12, 8.5, 12, 9), w * 0.8)));
          } },
        { "macbook", [](double w) { return laptop(w); } },
        { "laptopcomputer", [](double w) { return laptop(w); } },
        { "menubar.rectangle",
          [](double w) { return outline(roundRect(1, 3, 18, 14, 2), w).united(roundRect(1, 3, 18, 4, 2)); } },
        { "mic.fill", [](double w) { return mic(1, 0, 0, w); } },
        { "moon.zzz",
          [](double w) {
              // A disc with a second one, shifted up and to the right, cut away leaves a crescent
              // open towards the letters.
              const QPainterPath moon = circle(8, 11.5, 7).subtracted(circle(12.5, 7.5, 6));
              return moon.united(strokes({ polyline({ { 13, 1.5 }, { 16.5, 1.5 }, { 13, 5 }, { 16.5, 5 } }),
                                           polyline({ { 16.5, 7.5 }, { 19, 7.5 }, { 16.5, 10 }, { 19, 10 } }) },
                                         w * 0.7));
          } },
        { "music.note.house",
          [](double w) {
              return strokes({ polyline({ { 1.5, 9.5 }, { 10, 2 }, { 18.5, 9.5 } }),
                               polyline({ { 4, 8 }, { 4, 18 }, { 16, 18 }, { 16, 8 } }), line(11, 14.5, 11, 8.5),
                               line(11, 8.5, 13.5, 9.5) },
                             w)
                  .united(circle(9.3, 14.6, 1.9));
          } },
        { "network",
          [](double w) {
              // The ellipse is as tall as the circle, so they meet at top and bottom. At y = 5.5
              // the circle spans about 2.8 to 17.2, so the lines from 3 to 17 end under its
              // stroke.
              QPainterPath meridian;
              meridian.addEllipse(QPointF(10, 10), 3.8, 8.5);
              return strokes({ circle(10, 10, 8.5), meridian, line(1.5, 10, 18.5, 10), line(3, 5.5, 17, 5.5),
                               line(3, 14.5, 17, 14.5) },
                             w * 0.75);
          } },
        { "paperplane.fill",
          [](double w) {
              return solid(polyline({ { 1.5, 9 }, { 18.5, 1.5 }, { 11, 18.5 }, { 9, 11 } }, true), w)
                  .subtracted(outline(line(9, 11, 16, 4), w * 0.6));
          } },
        { "pause.fill", [](double) { return roundRect(4.5, 3, 4, 14, 1).united(roundRect(11.5, 3, 4, 14, 1)); } },
        { "play.circle",
          [](double w) {
              // The corners average x = (8 + 14 + 8) / 3 = 10, so the triangle's centre of mass,
              // not its bounding box, is in the middle of the ring.
              return outline(circle(10, 10, 8.5), w).united(solid(polyline({ { 8, 6.2 }, { 14, 10 }, { 8, 13.8 } }, true), w * 0.6));
          } },
        { "playpause.fill",
          [](double w) {
              return solid(polyline({ { 1.5, 4.5 }, { 9, 10 }, { 1.5, 15.5 } }, true), w * 0.6)
                  .united(roundRect(11, 4.5, 2.8, 11, 0.8))
                  .united(roundRect(15.6, 4.5, 2.8, 11, 0.8));
          } },
        { "power", [](double w) { return strokes({ arc(10, 11, 7, 125, 290), line(10, 2.5, 10, 10) }, w); } },
        { "power.circle.fill",
          [](double w) {
              // 290° from 125° ends at 55°, leaving a 70° gap centred on the top for the upright
              // line.
              return circled(strokes({ arc(10, 10.5, 4.5, 125, 290), line(10, 5, 10, 10) }, w), true, w);
          } },
        { "scope",
          [](double w) {
              return strokes({ circle(10, 10, 7), line(10, 1, 10, 5), line(10, 15, 10, 19), line(1, 10, 5, 10),
                               line(15, 10, 19, 10) },
                             w)
                  .united(circle(10, 10, 1.5));
          } },
        { "slider.horizontal.3",
          [](double w) {
              QPainterPath path = strokes({ line(2, 4.5, 18, 4.5), line(2, 10, 18, 10), line(2, 15.5, 18, 15.5) }, w * 0.8);
              for (const QPointF knob : { QPointF(13, 4.5), QPointF(7, 10), QPointF(11.5, 15.5) })
                  path = withBadge(path, circle(knob.x(), knob.y(), 2.3), w * 0.5);
              return path;
          } },
        { "speaker.fill", [](double w) { return speaker(true, 0, w); } },
        { "speaker.slash", [](double w) { return speakerSlash(false, w); } },
        { "speaker.slash.fill", [](double w) { return speakerSlash(true, w); } },
        { "speaker.wave.1.fill", [](double w) { return speaker(true, 1, w); } },
        { "speaker.wave.2.fill", [](double w) { return speaker(true, 2, w); } },
        { "speaker.wave.3", [](double w) { return speaker(false, 3, w); } },
        { "speaker.wave.3.fill", [](double w) { return speaker(true, 3, w); } },
        { "square.and.arrow.up",
          [](double w) {
              // The tray is open at the top between x = 6.5 and 13.5, where the arrow's shaft
              // passes.
              return strokes({ polyline({ { 6.5, 8 }, { 4, 8 }, { 4, 18.5 }, { 16, 18.5 }, { 16, 8 }, { 13.5, 8 } }),
                               line(10, 12.5, 10, 1.5), polyline({ { 6.8, 4.7 }, { 10, 1.5 }, { 13.2, 4.7 } }) },
                             w);
          } },
        { "stop.fill", [](double) { return roundRect(4, 4, 12, 12, 2.2); } },
        { "timer",
          [](double w) {
              return strokes({ circle(10, 11, 8), line(10, 1.5, 10, 3), line(10, 11, 13.2, 7.2) }, w)
                  .united(circle(10, 11, 1.3));
          } },
        { "trash",
          [](double w) {
              // The thinner line keeps the two inner bars apart: they are 3 units from each other,
              // and at the medium weight the stroke takes 1.53 of that.
              return strokes({ line(3, 5, 17, 5), polyline({ { 8, 5 }, { 8, 2.5 }, { 12, 2.5 }, { 12, 5 } }),
                               polyline({ { 5, 5 }, { 6, 18 }, { 14, 18 }, { 15, 5 } }), line(8.5, 8, 8.5, 15),
                               line(11.5, 8, 11.5, 15) },
                             w * 0.85);
          } },
        { "waveform", [](double w) { return waveformBars(1, w); } },
        { "waveform.badge.checkmark",
          [](double w) { return waveformWithBadge(outline(QTransform::fromTranslate(10, 10).scale(0.5, 0.5).map(checkmarkMark()), w * 0.7), w); } },
        { "waveform.badge.magnifyingglass",
          [](double w) {
              // The handle starts at the ring's lower right, 14.3 + 2 × cos 45° ≈ 15.7, so the
              // strokes join.
              return waveformWithBadge(strokes({ circle(14.3, 14.3, 2), line(15.8, 15.8, 17.5, 17.5) }, w * 0.6), w);
          } },
        { "waveform.badge.mic",
          [](double w) { return waveformWithBadge(mic(0.45, 10.5, 10.5, w * 1.4), w); } },
        { "waveform.path",
          [](double w) {
              QPainterPath wave;
              wave.moveTo(1, 10);
              // 36 steps of 0.5 go from x = 1 to 19. The envelope is 0 at both ends and 1 in the
              // middle, so the wave starts and finishes on y = 10 and never swings further than 7
              // from it.
              for (int i = 1; i <= 36; ++i) {
                  const double x = 1 + i * 0.5;
                  const double envelope = std::sin(std::numbers::pi * i / 36);
                  wave.lineTo(x, 10 - 7 * envelope * std::sin(i * 0.9));
              }
              return outline(wave, w * 0.8);
          } },
        { "waveform.path.ecg",
          [](double w) {
              return outline(polyline({ { 1, 10 }, { 5, 10 }, { 7, 5 }, { 9, 16 }, { 11, 3 }, { 13, 13 }, { 15, 10 },
                                        { 19, 10 } }),
                             w);
          } },
        { "wifi.exclamationmark",
          [](double w) {
              // The outer arc is narrower than the others: from 55° it starts 12 × cos 55° ≈ 6.9
              // from the centre, at x ≈ 1.1 on the left. At 50° it would be at 0.3, and its stroke
              // would leave the box.
              return strokes({ arc(8, 16, 4, 50, 80), arc(8, 16, 8, 50, 80), arc(8, 16, 12, 55, 70),
                               line(17.5, 7, 17.5, 12.5) },
                             w)
                  .united(circle(8, 16, 1.6))
                  .united(circle(17.5, 16, w * 0.65));
          } },
        { "xmark", [](double w) { return strokes({ line(4, 4, 16, 16), line(16, 4, 4, 16) }, w); } },
        { "xmark.circle.fill", [](double w) { return circled(outline(xmarkMark(), w), true, w); } },
        { "airplayaudio",
          [](double w) {
              // The arcs are centred on twelve o'clock. A wedge larger than the triangle is cut
              // out of them first, so a clear margin stays around the triangle added afterwards.
              return strokes({ arc(10, 10, 3.5, -30, 240), arc(10, 10, 6.5, -30, 240), arc(10, 10, 9.5, -25, 230) },
                             w * 0.8)
                  .subtracted(polyline({ { 10, 9 }, { 17, 20 }, { 3, 20 } }, true))
                  .united(solid(polyline({ { 10, 12 }, { 14.5, 18.5 }, { 5.5, 18.5 } }, true), w * 0.5));
          } },
        { "airpodspro",
          [](double) {
              QPainterPath buds;
              for (const double cx : { 6.0, 14.0 }) {
                  buds = buds.united(circle(cx, 6.5, 3.4));
                  buds = buds.united(roundRect(cx - 1.1, 7, 2.2, 10.5, 1.1));
              }
              return buds;
          } },
        { "at",
          [](double w) {
              // The upright at x = 13.3 touches the inner circle's right edge (10 + 3.3) and ends
              // at y = 11.2, where the hook's arc begins: 16 - 2.7 = 13.3. The outer arc runs
              // clockwise from 330° to 30°, open on the right.
              return strokes({ circle(10, 10, 3.3), arc(10, 10, 8, 330, -300), line(13.3, 7, 13.3, 11.2) }, w)
                  .united(outline(arc(16, 11.2, 2.7, 180, 180), w));
          } },
    };
    return table;
}

// Widths are in units of the 20 × 20 box and scale with the symbol: medium at size 10 is 0.9 wide.
double lineWidth(SymbolIcon::Weight weight)
{
    switch (weight) {
    case SymbolIcon::Weight::regular:
        return 1.6;
    case SymbolIcon::Weight::medium:
        return 1.8;
    case SymbolIcon::Weight::semibold:
        return 2.0;
    case SymbolIcon::Weight::bold:
        return 2.3;
    }
    // Reached only for a value outside the enumeration, which is drawn as medium.
    return 1.8;
}

QPainterPath placeholder(double w)
{
    return outline(roundRect(2, 2, 16, 16, 2), w).united(outline(line(2, 2, 18, 18), w * 0.6));
}

} // namespace

// False means path() would draw the placeholder and log the name.
bool SymbolIcon::contains(const QString& name) { return builders().contains(name); }

QStringList SymbolIcon::names()
{
    QStringList all = builders().keys();
    // QHash returns its keys in no particular order; sorting makes the list stable.
    all.sort();
    return all;
}

QPainterPath SymbolIcon::path(const QString& name, qreal size, Weight weight)
{
    const double w = lineWidth(weight);
    // The boolean operations are slow enough to matter on every paint: outlines are kept per
    // name and weight, in the design box.
    static QHash<QPair<QString, int>, QPainterPath> cache;
    // The size is not part of the key, because scaling happens after the lookup. Unknown names are
    // not stored, so the cache holds at most one entry per table name and weight.
    const QPair<QString, int> key(name, int(weight));
    QPainterPath design = cache.value(key);
    const auto found = builders().find(name);
    // A missing entry comes back as an empty path, so empty means "not built yet". A builder must
    // return something drawable, or it would run again on every call.
    if (design.isEmpty() && found != builders().end()) {
        design = found.value()(w);
        cache.insert(key, design);
    } else if (found == builders().end()) {
        // Only the warning is limited to once per name; the placeholder is made anew on each call.
        static QSet<QString> reported;
        if (!reported.contains(name)) {
            reported.insert(name);
            qWarning().noquote() << "SymbolIcon: no outline for symbol" << name << "- drawing a placeholder";
        }
        design = placeholder(w);
    }
    // Outlines come out of the boolean operations and simplified(): odd-even, holes included.
    return QTransform::fromScale(size / kDesignBox, size / kDesignBox).map(design);
}

void SymbolIcon::paint(QPainter& painter, const QString& name, const QRectF& rect, qreal size, Weight weight,
                       const QColor& color)
{
    // Centres the size × size box, not the visible ink: a size of 16 in a 24 × 24 rect at (0, 0)
    // starts at (4, 4). Nothing is clipped, so a size larger than the rect overhangs it evenly.
    const QPointF origin = rect.center() - QPointF(size / 2, size / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The path already includes its line width; a pen would thicken it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path(name, size, weight).translated(origin));
    painter.restore();
}

} // namespace tandrel
