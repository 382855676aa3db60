#include "app/MenuBarIconRenderer.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <array>
#include <charconv>
#include <optional>

namespace tandrel {

namespace {

constexpr const char* kLeftBracket =
    "M115.2 64C119.68 64 121.921 64.0001 123.632 64.8721C125.137 65.6391 126.361 66.8629 127.128 68.3682C128 70.0794 "
    "128 72.3195 128 76.7998V83.2002C128 87.6805 128 89.9206 127.128 91.6318C126.361 93.1371 125.137 94.3609 123.632 "
    "95.1279C121.921 95.9999 119.68 96 115.2 96H105.333C100.934 96 98.733 95.9995 97.3662 97.3662C95.9995 98.7331 96 "
    "100.933 96 105.333V182.667C96 187.066 95.9995 189.267 97.3662 190.634C98.7331 192 100.933 192 105.333 192H115.2C119."
    "68 192 121.921 192 123.632 192.872C125.137 193.639 126.361 194.863 127.128 196.368C128 198.079 128 200.32 128 204.8V2"
    "11.2C128 215.68 128 217.921 127.128 219.632C126.361 221.137 125.137 222.361 123.632 223.128C121.921 224 119.68 224 11"
    "5.2 224H108.8C104.32 224 102.079 224 100.368 223.128C98.8629 222.361 97.6391 221.137 96.8721 219.632C96.0001 217.921 "
    "96 215.68 96 211.2V201.333C96 196.934 96.0005 194.733 94.6338 193.366C93.267 192 91.0665 192 86.667 192H76.7998C72.31"
    "95 192 70.0794 192 68.3682 191.128C66.8629 190.361 65.6391 189.137 64.8721 187.632C64.0001 185.921 64 183.68 64 179.2"
    "V108.8C64 104.32 64.0001 102.079 64.8721 100.368C65.6391 98.8629 66.8629 97.6391 68.3682 96.8721C70.0794 96.0001 72.3"
    "195 96 76.7998 96H86.667C91.0665 96 93.267 96.0005 94.6338 94.6338C96.0005 93.2669 96 91.0665 96 86.667V76.7998C96 7"
    "2.3195 96.0001 70.0794 96.8721 68.3682C97.6391 66.8629 98.8629 65.6391 100.368 64.8721C102.079 64.0001 104.32 64 108"
    ".8 64H115.2Z";

constexpr const char* kCenterSquare =
    "M147.2 128C151.68 128 153.921 128 155.632 128.872C157.137 129.639 158.361 130.863 159.128 132.368C160 134.079 160 13"
    "6.32 160 140.8V147.2C160 151.68 160 153.921 159.128 155.632C158.361 157.137 157.137 158.361 155.632 159.128C153.921 "
    "160 151.68 160 147.2 160H140.8C136.32 160 134.079 160 132.368 159.128C130.863 158.361 129.639 157.137 128.872 155.632"
    "C128 153.921 128 151.68 128 147.2V140.8C128 136.32 128 134.079 128.872 132.368C129.639 130.863 130.863 129.639 132.36"
    "8 128.872C134.079 128 136.32 128 140.8 128H147.2Z";

constexpr const char* kRightBracket =
    "M179.2 64C183.68 64 185.921 64.0001 187.632 64.8721C189.137 65.6391 190.361 66.8629 191.128 68.3682C192 70.0794 192 "
    "72.3195 192 76.7998V86.667C192 91.0665 192 93.2669 193.366 94.6338C194.733 96.0005 196.934 96 201.333 96H211.2C215.6"
    "8 96 217.921 96.0001 219.632 96.8721C221.137 97.6391 222.361 98.8629 223.128 100.368C224 102.079 224 104.32 224 108.8"
    "V179.2C224 183.68 224 185.921 223.128 187.632C222.361 189.137 221.137 190.361 219.632 191.128C217.921 192 215.68 192 "
    "211.2 192H201.333C196.933 192 194.733 192 193.366 193.366C191.999 194.733 192 196.934 192 201.333V211.2C192 215.68 19"
    "2 217.921 191.128 219.632C190.361 221.137 189.137 222.361 187.632 223.128C185.921 224 183.68 224 179.2 224H172.8C168."
    "32 224 166.079 224 164.368 223.128C162.863 222.361 161.639 221.137 160.872 219.632C160 217.921 160 215.68 160 211.2V2"
    "04.8C160 200.32 160 198.079 160.872 196.368C161.639 194.863 162.863 193.639 164.368 192.872C166.079 192 168.32 192 1"
    "72.8 192H182.667C187.067 192 189.267 192 190.634 190.634C192.001 189.267 192 187.066 192 182.667V105.333C192 100.933 "
    "192 98.7331 190.634 97.3662C189.267 95.9995 187.066 96 182.667 96H172.8C168.32 96 166.079 95.9999 164.368 95.1279C16"
    "2.863 94.3609 161.639 93.1371 160.872 91.6318C160 89.9206 160 87.6805 160 83.2002V76.7998C160 72.3195 160 70.0794 16"
    "0.872 68.3682C161.639 66.8629 162.863 65.6391 164.368 64.8721C166.079 64.0001 168.32 64 172.8 64H179.2Z";

constexpr double kScale = 0.09375; // 160 design units onto 15 pixels

QPointF mapped(double x, double y)
{
    return {(x - 64) * kScale + 2.5, (y - 64) * kScale + 1.5};
}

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

class MenuBarIconEngine final : public QIconEngine {
public:
    MenuBarIconEngine(MenuBarIconVisualState state, QColor ink) : state_(state), ink_(ink) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        MenuBarIconRenderer::draw(*painter, rect, state_, inkFor(mode));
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
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        MenuBarIconRenderer::draw(painter, QRectF(QPointF(0, 0), QSizeF(size) / scale), state_, inkFor(mode));
        return pixmap;
    }
    QIconEngine* clone() const override { return new MenuBarIconEngine(state_, ink_); }
    QString key() const override { return QStringLiteral("TandrelMenuBarIcon"); }

private:
    QColor inkFor(QIcon::Mode mode) const
    {
        QColor ink = ink_;
        if (mode == QIcon::Disabled)
            ink.setAlphaF(ink.alphaF() * 0.45f);
        return ink;
    }

    MenuBarIconVisualState state_;
    QColor ink_;
};

} // namespace

QPainterPath MenuBarIconRenderer::parseSVGSubpath(std::string_view text)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    PathScanner scanner(text);
    QPointF current(0, 0); // in design units
    std::optional<char> command;
    while (!scanner.atEnd()) {
        auto start = scanner.position();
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
            command.reset();
            break;
        }
        // A command whose numbers are not there would repeat forever.
        if (scanner.position() == start)
            break;
    }
    return path;
}

const QPainterPath& MenuBarIconRenderer::leftBracketPath()
{
    static const QPainterPath path = parseSVGSubpath(kLeftBracket);
    return path;
}

const QPainterPath& MenuBarIconRenderer::centerSquarePath()
{
    static const QPainterPath path = parseSVGSubpath(kCenterSquare);
    return path;
}

const QPainterPath& MenuBarIconRenderer::rightBracketPath()
{
    static const QPainterPath path = parseSVGSubpath(kRightBracket);
    return path;
}

bool MenuBarIconRenderer::draw(QPainter& painter, const QRectF& target, const MenuBarIconVisualState& state,
                               const QColor& color)
{
    if (!painter.isActive())
        return false;
    double scale = std::min(target.width() / kIconSize.width(), target.height() / kIconSize.height());
    QPointF origin = target.center() - QPointF(kIconSize.width() * scale / 2, kIconSize.height() * scale / 2);

    auto opacities = opacitiesFor(state);
    const std::pair<const QPainterPath*, double> shapes[] = {
        {&leftBracketPath(), opacities.leftBracket},
        {&centerSquarePath(), opacities.centerSquare},
        {&rightBracketPath(), opacities.rightBracket},
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(origin);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    for (const auto& [path, opacity] : shapes) {
        QColor fill = color;
        fill.setAlphaF(static_cast<float>(color.alphaF() * opacity));
        painter.fillPath(*path, fill);
    }
    painter.restore();
    return true;
}

QIcon MenuBarIconRenderer::makeIcon(const MenuBarIconVisualState& state, const QColor& ink)
{
    return QIcon(new MenuBarIconEngine(state, ink));
}

} // namespace tandrel
