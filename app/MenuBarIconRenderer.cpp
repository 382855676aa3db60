/*
 * Turns fixed path strings into three cached shapes and fills them with the opacities of a visual
 * state. An icon keeps the state and colours rather than pixels: its engine calls draw() whenever
 * Qt wants a painting or a pixmap, so one routine serves each size and ratio. The shapes live in
 * function-local statics, and the outline rings are cached by the address of their shape.
 */
#include "app/MenuBarIconRenderer.h"

#include "app/TrayGlyphPaths.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPalette>
#include <QPixmap>

#include <array>
#include <charconv>
#include <optional>
#include <deque>

namespace tandrel {

namespace {

constexpr double kScale = 0.09375; // 160 design units onto 15 pixels

// Design point (64, 64) lands on (2.5, 1.5) and (224, 224) on (17.5, 16.5).
QPointF mapped(double x, double y)
{
    return {(x - 64) * kScale + 2.5, (y - 64) * kScale + 1.5};
}

// A forward-only cursor over path text. Reads skip separators first, and a read that finds nothing
// moves no further than those separators, which is what lets the parser notice that it is stuck.
// The text is viewed, not copied, so it must outlive the scanner.
class PathScanner {
public:
    explicit PathScanner(std::string_view text) : text_(text) {}

    bool atEnd()
    {
        skipSeparators();
        return position_ >= text_.size();
    }
    std::size_t position() const { return position_; }

    // The last of a run of command letters, if a run is there.
    std::optional<char> commands()
    {
        skipSeparators();
        std::optional<char> last;
        while (position_ < text_.size() && std::string_view("MCVHZ").find(text_[position_]) != std::string_view::npos)
            last = text_[position_++];
        return last;
    }

    std::optional<double> number()
    {
        skipSeparators();
        double value = 0;
        // from_chars ignores the locale, so the decimal point stays a point everywhere. It stops
        // at the first character that cannot continue the number: "12-3" reads as 12 and then -3.
        auto [end, error] = std::from_chars(text_.data() + position_, text_.data() + text_.size(), value);
        if (error != std::errc())
            return std::nullopt;
        position_ = static_cast<std::size_t>(end - text_.data());
        return value;
    }

    // All n numbers, or none (the ones read are consumed either way).
    template <std::size_t N>
    std::optional<std::array<double, N>> numbers()
    {
        std::array<double, N> values {};
        for (auto& value : values) {
            auto read = number();
            if (!read)
                return std::nullopt;
            value = *read;
        }
        return values;
    }

private:
    void skipSeparators()
    {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' || text_[position_] == ','))
            ++position_;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// Holds what is needed to draw the icon again at any time. QIcon owns its engine and clones it
// when a shared icon has to be changed, so the copy carries all four values.
class MenuBarIconEngine final : public QIconEngine {
public:
    MenuBarIconEngine(MenuBarIconVisualState state, QColor ink, std::optional<QColor> outline, QString name)
        : state_(state), ink_(ink), outline_(outline), name_(std::move(name))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        MenuBarIconRenderer::draw(*painter, rect, state_, inkFor(ink_, mode), outlineFor(mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` is in device pixels (QIcon::pixmap multiplies by the ratio before it asks).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's pixels are uninitialised, so it is cleared before the glyph is blended
        // on.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // With the ratio set, the painter works in logical units: 44 device pixels at ratio 2 are
        // drawn as a 22-unit target.
        MenuBarIconRenderer::draw(painter, QRectF(QPointF(0, 0), QSizeF(size) / scale), state_, inkFor(ink_, mode),
                                  outlineFor(mode));
        return pixmap;
    }
    QIconEngine* clone() const override { return new MenuBarIconEngine(state_, ink_, outline_, name_); }
    QString key() const override { return QStringLiteral("TandrelMenuBarIcon"); }
    // Qt's StatusNotifierItem offers this as IconName, beside the drawn pixmap.
    QString iconName() override { return name_; }

private:
    static QColor inkFor(QColor ink, QIcon::Mode mode)
    {
        // This multiplies with the shape's opacity: opaque ink on a dimmed shape ends at 0.45 ×
        // 0.3 = 0.135.
        if (mode == QIcon::Disabled)
            ink.setAlphaF(ink.alphaF() * 0.45f);
        return ink;
    }
    std::optional<QColor> outlineFor(QIcon::Mode mode) const
    {
        return outline_ ? std::optional(inkFor(*outline_, mode)) : std::nullopt;
    }

    MenuBarIconVisualState state_;
    QColor ink_;
    std::optional<QColor> outline_;
    QString name_;
};

// The band of the outline's width around a shape, without the shape; made once per shape.
const QPainterPath& ringAround(const QPainterPath& shape)
{
    // The key is the shape's address, so callers must pass paths that live as long as the program,
    // as the three static ones do. A temporary's address could be reused and return another
    // shape's ring. A deque keeps earlier elements in place when it grows, which a vector would
    // not.
    static std::deque<std::pair<const QPainterPath*, QPainterPath>> rings; // references stay valid
    for (const auto& [of, ring] : rings) {
        if (of == &shape)
            return ring;
    }
    QPainterPathStroker stroker;
    // A stroke is centred on the edge, half of it inside the shape. Twice the width therefore
    // leaves exactly kOutlineWidth outside after the subtraction.
    stroker.setWidth(2 * MenuBarIconRenderer::kOutlineWidth);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath ring = stroker.createStroke(shape).united(shape).subtracted(shape);
    return rings.emplace_back(&shape, std::move(ring)).second;
}

} // namespace

// Each round reads an optional command and one set of its numbers. "M 64 64 V 224 H 100" moves to
// (2.5, 1.5), then draws lines to (2.5, 16.5) and (5.875, 16.5).
QPainterPath MenuBarIconRenderer::parseSVGSubpath(std::string_view text)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    PathScanner scanner(text);
    // V and H give one coordinate and take the other from here. Keeping it unmapped lets both go
    // through mapped() together.
    QPointF current(0, 0); // in design units
    std::optional<char> command;
    while (!scanner.atEnd()) {
        // Taken after atEnd() has skipped the separators, so a later difference means that
        // something was really read.
        auto start = scanner.position();
        // Without a new letter the previous command repeats with the next numbers; numbers before
        // any letter end the parse.
        if (auto read = scanner.commands())
            command = read;
        else if (!command)
            break;
        switch (*command) {
        case 'M':
            if (auto p = scanner.numbers<2>()) {
                current = {(*p)[0], (*p)[1]};
                path.moveTo(mapped(current.x(), current.y()));
            }
            break;
        case 'C':
            if (auto p = scanner.numbers<6>()) {
                path.cubicTo(mapped((*p)[0], (*p)[1]), mapped((*p)[2], (*p)[3]), mapped((*p)[4], (*p)[5]));
                current = {(*p)[4], (*p)[5]};
            }
            break;
        case 'V':
            if (auto y = scanner.number()) {
                path.lineTo(mapped(current.x(), *y));
                current.setY(*y);
            }
            break;
        case 'H':
            if (auto x = scanner.number()) {
                path.lineTo(mapped(*x, current.y()));
                current.setX(*x);
            }
            break;
        default: // 'Z'
            path.closeSubpath();
            // Z takes no numbers, so it must not carry over: what follows needs a letter of its
            // own.
            command.reset();
            break;
        }
        // A command whose numbers are not there would repeat forever.
        if (scanner.position() == start)
            break;
    }
    return path;
}

// Parsed on the first call and then kept, so the returned reference and its address stay valid for
// ringAround().
const QPainterPath& MenuBarIconRenderer::leftBracketPath()
{
    static const QPainterPath path = parseSVGSubpath(trayglyph::kLeftBracket);
    return path;
}

const QPainterPath& MenuBarIconRenderer::centerSquarePath()
{
    static const QPainterPath path = parseSVGSubpath(trayglyph::kCenterSquare);
    return path;
}

const QPainterPath& MenuBarIconRenderer::rightBracketPath()
{
    static const QPainterPath path = parseSVGSubpath(trayglyph::kRightBracket);
    return path;
}

bool MenuBarIconRenderer::draw(QPainter& painter, const QRectF& target, const MenuBarIconVisualState& state,
                               const QColor& color, const std::optional<QColor>& outline)
{
    if (!painter.isActive())
        return false;
    // The smaller ratio keeps the whole box inside the target. A 22 × 22 target gives min(1.1,
    // 1.22) = 1.1, a box of 22 × 19.8, and so 1.1 units of space above and below.
    double scale = std::min(target.width() / kIconSize.width(), target.height() / kIconSize.height());
    QPointF origin = target.center() - QPointF(kIconSize.width() * scale / 2, kIconSize.height() * scale / 2);

    auto opacities = opacitiesFor(state);
    const std::pair<const QPainterPath*, double> shapes[] = {
        {&leftBracketPath(), opacities.leftBracket},
        {&centerSquarePath(), opacities.centerSquare},
        {&rightBracketPath(), opacities.rightBracket},
    };
    // The transform, pen and render hint changed below are the caller's, and are put back by
    // restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(origin);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    for (const auto& [path, opacity] : shapes) {
        // The ring lies outside the shape, so the shape keeps its size in its own ink; a dimmed
        // shape's ring is dimmed alike.
        if (outline) {
            QColor ring = *outline;
            // The opacity scales the colour's own alpha, so a translucent ink or outline stays
            // translucent when lit.
            ring.setAlphaF(static_cast<float>(outline->alphaF() * opacity));
            painter.fillPath(ringAround(*path), ring);
        }
        QColor fill = color;
        fill.setAlphaF(static_cast<float>(color.alphaF() * opacity));
        painter.fillPath(*path, fill);
    }
    painter.restore();
    return true;
}

QIcon MenuBarIconRenderer::makeIcon(const MenuBarIconVisualState& state, const QColor& ink,
                                    const std::optional<QColor>& outline, const QString& name)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new MenuBarIconEngine(state, ink, outline, name));
}

} // namespace tandrel
