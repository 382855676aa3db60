#include "app/MenuBarIconRenderer.h"
#include "app/TrayIconInk.h"
#include "tests/support/x11/XvfbServer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace tandrel {
namespace {

using State = MenuBarIconVisualState;

TEST(MenuBarIconStateTest, OpacitiesPerState)
{
    const std::pair<State, MenuBarIconOpacities> rows[] = {
        {State::noSpeakers(), {0.3, 1.0, 0.3}},
        {State::inactive(), {0.3, 0.3, 0.3}},
        {State::activeStereo(), {1.0, 1.0, 1.0}},
        {State::activeMono(StereoChannelSide::left), {1.0, 1.0, 0.3}},
        {State::activeMono(StereoChannelSide::right), {0.3, 1.0, 1.0}},
        {State::connecting(0), {1.0, 0.3, 0.3}},
        {State::connecting(1), {0.3, 1.0, 0.3}},
        {State::connecting(2), {0.3, 0.3, 1.0}},
        {State::connecting(3), {1.0, 0.3, 0.3}},
        {State::connecting(-1), {0.3, 0.3, 1.0}},
        {State::connecting(-3), {1.0, 0.3, 0.3}},
    };
    for (const auto& [state, opacities] : rows) {
        SCOPED_TRACE(static_cast<int>(state.kind) * 100 + state.phase);
        EXPECT_EQ(opacitiesFor(state), opacities);
    }
}

TEST(MenuBarIconStateTest, DerivedFromSpeakersConnectionAndTopology)
{
    using Topology = StreamTopologyState;
    struct Row {
        const char* name;
        MenuBarIconInputs inputs;
        State expected;
    };
    const Row rows[] = {
        {"no speakers beats a stale stream flag", {false, false, false, true, Topology::stereo("a", "b"), 0},
         State::noSpeakers()},
        {"connecting without speakers", {false, false, true, false, {}, 2}, State::connecting(2)},
        {"connecting", {true, true, true, true, Topology::stereo("a", "b"), 1}, State::connecting(1)},
        {"not streaming", {true, false, false, false, Topology::stereo("a", "b"), 0}, State::inactive()},
        {"stereo", {true, true, false, true, Topology::stereo("a", "b"), 0}, State::activeStereo()},
        {"mono Right", {true, true, false, true, Topology::monoFallback("Right", "b", "LEFT"), 0},
         State::activeMono(StereoChannelSide::right)},
        {"mono RIGHT", {true, true, false, true, Topology::monoFallback("RIGHT", "b", "LEFT"), 0},
         State::activeMono(StereoChannelSide::right)},
        {"mono LEFT", {true, true, false, true, Topology::monoFallback("LEFT", "a", "RIGHT"), 0},
         State::activeMono(StereoChannelSide::left)},
        {"mono other role", {true, true, false, true, Topology::monoFallback("centre", "a", ""), 0},
         State::activeMono(StereoChannelSide::left)},
        {"standby", {true, true, false, true, Topology::standbyExternalTakeover("a", "x"), 0}, State::inactive()},
        {"disconnected", {true, true, false, true, Topology::disconnected(), 0}, State::inactive()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(menuBarIconState(row.inputs), row.expected);
    }
}

QImage render(const State& state, double scale, const QColor& color = Qt::black)
{
    QImage image((MenuBarIconRenderer::kIconSize * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(MenuBarIconRenderer::draw(painter, QRectF(QPointF(0, 0), QSizeF(image.size())), state, color));
    return image;
}

// The alpha under a point of the 160-unit design space.
int alphaAtDesignPoint(const QImage& image, double scale, double x, double y)
{
    int px = static_cast<int>(std::floor(((x - 64) * 0.09375 + 2.5) * scale));
    int py = static_cast<int>(std::floor(((y - 64) * 0.09375 + 1.5) * scale));
    return qAlpha(image.pixel(px, py));
}

TEST(MenuBarIconRendererTest, EachShapeIsFilledWithItsOpacityAtOneAndTwoTimes)
{
    const State states[] = {State::noSpeakers(), State::inactive(), State::activeStereo(),
                            State::activeMono(StereoChannelSide::left), State::activeMono(StereoChannelSide::right),
                            State::connecting(0), State::connecting(1), State::connecting(2)};
    for (double scale : {1.0, 2.0}) {
        for (const auto& state : states) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << " kind " << static_cast<int>(state.kind)
                                            << " phase " << state.phase);
            auto image = render(state, scale);
            auto opacities = opacitiesFor(state);
            EXPECT_NEAR(alphaAtDesignPoint(image, scale, 80, 144), opacities.leftBracket * 255, 1.0);
            EXPECT_NEAR(alphaAtDesignPoint(image, scale, 144, 144), opacities.centerSquare * 255, 1.0);
            EXPECT_NEAR(alphaAtDesignPoint(image, scale, 208, 144), opacities.rightBracket * 255, 1.0);
            // Between the shapes nothing is drawn.
            EXPECT_EQ(alphaAtDesignPoint(image, scale, 112, 144), 0);
        }
    }
}

TEST(MenuBarIconRendererTest, InkBoxAtTwoTimesIsExactlyTheGlyphBox)
{
    auto image = render(State::activeStereo(), 2.0);
    ASSERT_EQ(image.size(), QSize(40, 36));
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Pixel edges 5…35 and 3…33: columns 5 to 34, rows 3 to 32.
    EXPECT_EQ(left, 5);
    EXPECT_EQ(right + 1, 35);
    EXPECT_EQ(top, 3);
    EXPECT_EQ(bottom + 1, 33);

    auto box = MenuBarIconRenderer::leftBracketPath().boundingRect()
                   .united(MenuBarIconRenderer::centerSquarePath().boundingRect())
                   .united(MenuBarIconRenderer::rightBracketPath().boundingRect());
    EXPECT_EQ(box, QRectF(QPointF(2.5, 1.5), QPointF(17.5, 16.5)));
    // The left bracket's top edge is design y 64.
    EXPECT_DOUBLE_EQ(MenuBarIconRenderer::leftBracketPath().boundingRect().top(), 1.5);
}

TEST(MenuBarIconRendererTest, AnInactivePainterDrawsNothingAndReportsFailure)
{
    QPainter idle;
    EXPECT_FALSE(MenuBarIconRenderer::draw(idle, QRectF(0, 0, 20, 18), State::activeStereo(), Qt::black));
}

TEST(MenuBarIconRendererTest, TheIconDrawsInItsInkAtAnyPixelRatio)
{
    auto icon = MenuBarIconRenderer::makeIcon(State::activeMono(StereoChannelSide::right), QColor(10, 200, 30));
    for (double ratio : {1.0, 2.0}) {
        auto image = icon.pixmap(QSize(20, 18), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(static_cast<int>(20 * ratio), static_cast<int>(18 * ratio)));
        auto lit = QColor::fromRgba(image.pixel(static_cast<int>(16 * ratio), static_cast<int>(9 * ratio)));
        EXPECT_EQ(lit.alpha(), 255);
        EXPECT_EQ(lit.rgb(), QColor(10, 200, 30).rgb());
        EXPECT_NEAR(qAlpha(image.pixel(static_cast<int>(4 * ratio), static_cast<int>(9 * ratio))), 0.3 * 255, 1.0);
    }
    const QImage disabled = icon.pixmap(QSize(20, 18), 1.0, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NEAR(qAlpha(disabled.pixel(16, 9)), 0.45 * 255, 1.0);
}

// The panel, not the application's windows, decides the ink: the tray host's colour first, then
// the portal's scheme, then the palette.
TEST(MenuBarIconRendererTest, TheInkFollowsTheTrayHostThenTheSchemeThenThePalette)
{
    QPalette palette;
    palette.setColor(QPalette::Normal, QPalette::WindowText, QColor(10, 200, 30));
    const QColor host(200, 180, 20);
    const struct {
        std::optional<QColor> host;
        ColorSchemePreference scheme;
        QColor ink;
    } cases[] = {
        {host, ColorSchemePreference::dark, host},
        {host, ColorSchemePreference::light, host},
        {std::nullopt, ColorSchemePreference::dark, Qt::white},
        {std::nullopt, ColorSchemePreference::light, Qt::black},
        {std::nullopt, ColorSchemePreference::noPreference, QColor(10, 200, 30)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trayIconInk(c.host, c.scheme, palette), c.ink);
}

// A tray host under Xvfb: the owner of the tray selection, with and without its colours.
TEST(MenuBarIconRendererTest, TheTrayHostsColourIsReadFromItsSelectionOwner)
{
    testing::XvfbServer xvfb;
    if (!xvfb.skipReason().empty())
        GTEST_SKIP() << xvfb.skipReason();
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(xvfb.display().c_str(), &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    EXPECT_EQ(x11TrayHostColor(connection, screenNumber), std::nullopt); // no tray host

    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t host = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, host, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    xcb_set_selection_owner(connection, host, atom(selection.c_str()), XCB_CURRENT_TIME);
    xcb_flush(connection);
    EXPECT_EQ(x11TrayHostColor(connection, screenNumber), std::nullopt); // a host without colours

    // Normal, error, warning, success: only the first counts.
    const std::uint32_t colours[12] = {0xeeee, 0xdddd, 0x1111, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, host, atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL,
                        32, 12, colours);
    xcb_flush(connection);
    EXPECT_EQ(x11TrayHostColor(connection, screenNumber), QColor(0xee, 0xdd, 0x11));
    xcb_disconnect(connection);
}

TEST(MenuBarIconRendererTest, TextOutsideTheGrammarEndsTheParse)
{
    struct Row {
        const char* text;
        int elements;
    };
    const Row rows[] = {
        {"", 1},                       // a path starts with a move to its origin
        {"12 34", 1},                  // numbers without a command
        {"M10 20 L30 40 H50", 1},      // L is not in the grammar: the move stays
        {"M10 20 H", 1},               // a command without its number
        {"M10", 1},                    // half a point
        {"M64,64H224\tV224Z", 4},      // commas and tabs separate
        {"M64 64 H100 200", 3},        // numbers repeat the command
        {"M64 64 C1 2 3 4 5", 1},      // an unfinished curve
        {"M64 64 x Z", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MenuBarIconRenderer::parseSVGSubpath(row.text).elementCount(), row.elements);
    }
    EXPECT_EQ(MenuBarIconRenderer::parseSVGSubpath("M10 20 L30 40 H50").currentPosition(),
              QPointF((10 - 64) * 0.09375 + 2.5, (20 - 64) * 0.09375 + 1.5));
    EXPECT_EQ(MenuBarIconRenderer::parseSVGSubpath("M10").currentPosition(), QPointF(0, 0));
    auto path = MenuBarIconRenderer::parseSVGSubpath("M64 64H224V224H64Z");
    EXPECT_EQ(path.boundingRect(), QRectF(QPointF(2.5, 1.5), QPointF(17.5, 16.5)));
    EXPECT_EQ(path.fillRule(), Qt::WindingFill);
}

// With TANDREL_RENDER_DIR set, writes every state at 1× and 2× on a light and a dark background,
// for a person to look at.
TEST(MenuBarIconRendererTest, RendersForReview)
{
    const char* folder = std::getenv("TANDREL_RENDER_DIR");
    if (!folder)
        GTEST_SKIP() << "TANDREL_RENDER_DIR is not set";
    const std::pair<const char*, State> states[] = {
        {"noSpeakers", State::noSpeakers()}, {"inactive", State::inactive()}, {"activeStereo", State::activeStereo()},
        {"monoLeft", State::activeMono(StereoChannelSide::left)},
        {"monoRight", State::activeMono(StereoChannelSide::right)}, {"connecting0", State::connecting(0)},
        {"connecting1", State::connecting(1)}, {"connecting2", State::connecting(2)}};
    for (bool dark : {false, true}) {
        for (double scale : {1.0, 2.0}) {
            QImage sheet(static_cast<int>(24 * scale * 8), static_cast<int>(22 * scale), QImage::Format_ARGB32);
            sheet.fill(dark ? QColor(40, 40, 44) : QColor(236, 236, 236));
            QPainter painter(&sheet);
            for (std::size_t index = 0; index < std::size(states); ++index) {
                auto icon = render(states[index].second, scale, dark ? Qt::white : Qt::black);
                painter.drawImage(QPointF(index * 24 * scale + 2 * scale, 2 * scale), icon);
            }
            painter.end();
            auto name = QString("%1/menubar-icon-%2-%3x.png").arg(folder, dark ? "dark" : "light").arg(scale);
            EXPECT_TRUE(sheet.scaled(sheet.size() * 4).save(name));
        }
    }
}

} // namespace
} // namespace tandrel
