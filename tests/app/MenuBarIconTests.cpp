/*
 * Checks the tray icon from state to pixels. Program inputs give a state, the state gives the
 * opacities of the three shapes, and these show in the drawing and in the SVG; the tests take the
 * steps singly and also compare the drawing with the opacities. Pixel checks go through render()
 * and alphaAtDesignPoint(), which must be given the same scale. Further tests cover the choice of
 * ink and ring, their contrast on panels, the published icon name, the colour read from a tray
 * host under Xvfb, and the parser of the shape paths.
 */
#include "app/MenuBarIconRenderer.h"
#include "app/TrayGlyphPaths.h"
#include "app/TrayIconInk.h"
#include "app/TrayIconNames.h"
#include "tests/support/FileTestSupport.h"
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
#include <fstream>
#include <iostream>
#include <iomanip>
#include <optional>
#include <span>
#include <sstream>
#include <string>

namespace tandrel {
namespace {

using State = MenuBarIconVisualState;

TEST(MenuBarIconStateTest, OpacitiesPerState)
{
    // The values stand for the left bracket, the centre square and the right bracket. A connecting
    // phase is taken modulo 3 with a result of 0 to 2 even below zero: 3 and -3 act as 0, and -1
    // acts as 2, where the % operator alone would give -1.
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
    // The rows fix the order of the decision: connecting wins even without speakers, then come
    // missing speakers, then a stream that is off, and only after these does the topology count. A
    // mono role is compared without regard to case, and one that is neither left nor right, such
    // as "centre", shows the left side.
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
    // The icon fills an image of its own size times the scale, 40 by 36 pixels at 2. The ground
    // stays transparent, so an alpha read back later is the shape's own opacity.
    QImage image((MenuBarIconRenderer::kIconSize * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(MenuBarIconRenderer::draw(painter, QRectF(QPointF(0, 0), QSizeF(image.size())), state, color));
    return image;
}

// The alpha under a point of the 160-unit design space.
int alphaAtDesignPoint(const QImage& image, double scale, double x, double y)
{
    // 0.09375 is 15 / 160: the 160 design units from 64 to 224 become 15 icon units, moved by the
    // margins 2.5 and 1.5. At scale 2 the design point (80, 144) gives x = (1.5 + 2.5) * 2 = 8 and
    // y = (7.5 + 1.5) * 2 = 18.
    int px = static_cast<int>(std::floor(((x - 64) * 0.09375 + 2.5) * scale));
    int py = static_cast<int>(std::floor(((y - 64) * 0.09375 + 1.5) * scale));
    return qAlpha(image.pixel(px, py));
}

// Every state at 1× and 2× on a light and a dark background, for a person to look at.
void saveReviewSheets(std::span<const State> states, const QString& folder)
{
    for (bool dark : {false, true}) {
        for (double scale : {1.0, 2.0}) {
            // A cell is the icon's 20 units with 2 on either side; the sheet's height of 22 is 18
            // with 2 above and below.
            const double cell = 24 * scale;
            QImage sheet(static_cast<int>(cell * states.size()), static_cast<int>(22 * scale), QImage::Format_ARGB32);
            sheet.fill(dark ? QColor(40, 40, 44) : QColor(236, 236, 236));
            QPainter painter(&sheet);
            for (std::size_t index = 0; index < states.size(); ++index)
                painter.drawImage(QPointF(index * cell + 2 * scale, 2 * scale),
                                  render(states[index], scale, dark ? Qt::white : Qt::black));
            painter.end();
            const auto name = QString("%1/menubar-icon-%2-%3x.png").arg(folder, dark ? "dark" : "light").arg(scale);
            // Enlarged four times for the eye: eight states at scale 1 make 192 by 22 pixels,
            // saved as 768 by 88.
            EXPECT_TRUE(sheet.scaled(sheet.size() * 4).save(name)) << name.toStdString();
        }
    }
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
            // A tolerance of 1 is needed because 0.3 * 255 is 76.5, which no 8-bit alpha can hold.
            EXPECT_NEAR(alphaAtDesignPoint(image, scale, 80, 144), opacities.leftBracket * 255, 1.0);
            EXPECT_NEAR(alphaAtDesignPoint(image, scale, 144, 144), opacities.centerSquare * 255, 1.0);
            EXPECT_NEAR(alphaAtDesignPoint(image, scale, 208, 144), opacities.rightBracket * 255, 1.0);
            // Between the shapes nothing is drawn.
            EXPECT_EQ(alphaAtDesignPoint(image, scale, 112, 144), 0);
        }
    }
    // The sheets are written only on request; the folder must exist, since saving an image does
    // not create it.
    if (const char* folder = std::getenv("TANDREL_RENDER_DIR"))
        saveReviewSheets(states, folder);
}

TEST(MenuBarIconRendererTest, InkBoxAtTwoTimesIsExactlyTheGlyphBox)
{
    // At scale 2 the box edges 2.5 and 1.5 fall on the whole pixels 5 and 3, so no outer edge is
    // half covered; at scale 1 they would be.
    auto image = render(State::activeStereo(), 2.0);
    ASSERT_EQ(image.size(), QSize(40, 36));
    // The start values lie outside the image on the wrong sides, so that the first lit pixel sets
    // all four; with no lit pixel the checks below fail.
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
        // Icon point (16, 9) lies in the right bracket, lit in this state, and (4, 9) in the left
        // one, which is dimmed to 0.3.
        auto lit = QColor::fromRgba(image.pixel(static_cast<int>(16 * ratio), static_cast<int>(9 * ratio)));
        EXPECT_EQ(lit.alpha(), 255);
        EXPECT_EQ(lit.rgb(), QColor(10, 200, 30).rgb());
        EXPECT_NEAR(qAlpha(image.pixel(static_cast<int>(4 * ratio), static_cast<int>(9 * ratio))), 0.3 * 255, 1.0);
    }
    // A disabled icon is dimmed further: the lit bracket falls from 255 to about 115.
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
    // The first two rows give the same ink under opposite schemes, which shows that the host's
    // colour settles it; the palette's green comes through only when neither host nor scheme says
    // anything.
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
    for (const auto& c : cases) {
        EXPECT_EQ(trayIconInk(c.host, c.scheme, palette), c.ink);
        // A host that said its colour gets no ring; otherwise the ring contrasts with the ink.
        const auto outline = trayIconOutline(c.host, c.ink);
        EXPECT_EQ(outline.has_value(), !c.host);
        if (outline) {
            // The green (10, 200, 30) has a lightness of 105 / 255, about 0.41, so it counts as
            // dark and gets a white ring.
            EXPECT_EQ(*outline, c.ink.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black));
        }
    }
}

// Turns an sRGB channel of 0 to 255 into linear light, which the luminance weights need. Channels
// up to 10 take the straight part of the curve, since 10 / 255 is 0.039 and 11 / 255 is 0.043.
double linear(int channel)
{
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Gives the WCAG contrast ratio: 1 for equal colours and 1.05 / 0.05 = 21 for black on white. The
// larger luminance is put on top, so the order of the arguments does not matter; alpha is ignored.
double contrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon as a tray shows it, 22 px high on the panel's colour, for the scheme's ink and its
// ring: each lit shape must read at 3:1 against a light and a dark panel, whichever the scheme. A
// shape reads when, around it, pixels at 3:1 or more cover at least a third of its own area (the
// ink on a panel of the other shade, the ring on one of the same).
TEST(MenuBarIconRendererTest, TheLitShapesWithTheirRingReadOnLightAndDarkPanels)
{
    struct Scheme {
        const char* name;
        ColorSchemePreference preference;
    };
    const Scheme schemes[] = {{"light", ColorSchemePreference::light}, {"dark", ColorSchemePreference::dark},
                              {"none", ColorSchemePreference::noPreference}};
    const std::pair<const char*, QRgb> panels[] = {{"light panel", qRgb(0xf0, 0xf0, 0xf0)}, {"grey panel", qRgb(0xc8, 0xc8, 0xc8)},
                                                  {"dark panel", qRgb(0x20, 0x20, 0x20)}, {"black panel", qRgb(0, 0, 0)}};
    const QPainterPath* shapes[] = {&MenuBarIconRenderer::leftBracketPath(), &MenuBarIconRenderer::centerSquarePath(),
                                    &MenuBarIconRenderer::rightBracketPath()};
    const QSize slot(22, 22);
    // The icon box is scaled uniformly into the slot and centred, as the icon engine draws it.
    const double scale = std::min(slot.width() / MenuBarIconRenderer::kIconSize.width(),
                                  slot.height() / MenuBarIconRenderer::kIconSize.height());
    // For the slot of 22 the scale is the smaller of 22 / 20 and 22 / 18, so 1.1; the icon is then
    // 22 by 19.8 and starts at (0, 1.1).
    const QPointF origin((slot.width() - MenuBarIconRenderer::kIconSize.width() * scale) / 2,
                         (slot.height() - MenuBarIconRenderer::kIconSize.height() * scale) / 2);
    std::ostringstream table;
    table << "scheme  state          panel         left   centre right  (pixels at 3:1 / shape area)\n";
    for (const auto& scheme : schemes) {
        // No host colour is passed, so that the ring is drawn; with no preference the ink comes
        // from the default palette.
        const QColor ink = trayIconInk(std::nullopt, scheme.preference, QPalette());
        const auto outline = trayIconOutline(std::nullopt, ink);
        for (const auto& state : trayIconDrawings()) {
            const auto icon = MenuBarIconRenderer::makeIcon(state, ink, outline);
            const QImage drawn = icon.pixmap(slot, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const auto opacities = opacitiesFor(state);
            const double lit[] = {opacities.leftBracket, opacities.centerSquare, opacities.rightBracket};
            for (const auto& [panelName, panel] : panels) {
                QImage shown(slot, QImage::Format_RGB32);
                // An opaque ground of the panel's colour makes the blended pixels those that a
                // viewer compares.
                shown.fill(panel);
                // The temporary painter ends with this statement, before the pixels are read.
                QPainter(&shown).drawImage(0, 0, drawn);
                // Cuts the 8 characters of "tandrel-" and then the 9 of "-symbolic":
                // "tandrel-mono-left-symbolic" becomes "mono-left".
                auto shortName = trayIconName(state).substr(8);
                shortName.resize(shortName.size() - 9);
                table << std::left << std::setw(8) << scheme.name << std::setw(15) << shortName
                      << std::setw(14) << panelName;
                for (int index = 0; index < 3; ++index) {
                    // Dimmed shapes need not read at 3:1, so they get a dash and no check.
                    if (lit[index] < 1) {
                        table << std::setw(7) << "-";
                        continue;
                    }
                    const QRectF box = shapes[index]->boundingRect();
                    int area = 0;
                    int readable = 0;
                    for (int y = 0; y < slot.height(); ++y) {
                        for (int x = 0; x < slot.width(); ++x) {
                            // Maps the pixel's centre back into the icon's 20 by 18 box, not into
                            // the 160-unit space: pixel (11, 11) gives about (10.45, 9.45).
                            const QPointF design = (QPointF(x + 0.5, y + 0.5) - origin) / scale;
                            area += shapes[index]->contains(design) ? 1 : 0;
                            // Around the shape: its box grown by the ring and a pixel.
                            if (box.adjusted(-2, -2, 2, 2).contains(design) && contrast(shown.pixel(x, y), panel) >= 3.0)
                                ++readable;
                        }
                    }
                    // readable also counts ring pixels outside the shape, so the share can exceed
                    // 1. A shape that covers no pixel centre gets 0 and fails, instead of dividing
                    // by zero.
                    const double share = area ? double(readable) / area : 0;
                    table << std::setw(7) << std::setprecision(2) << std::fixed << share;
                    EXPECT_GE(share, 1.0 / 3) << scheme.name << " " << trayIconName(state) << " on the " << panelName
                                              << ", shape " << index;
                }
                table << "\n";
            }
        }
    }
    std::cout << table.str();
}

// Every drawing has its symbolic icon: the name a tray host looks up, and an SVG of the same
// three shapes with the dimmed ones at 0.3; and a tooltip that says what it shows (idle is not
// "streaming").
TEST(TrayIconNamesTest, EachDrawingHasItsNamedSymbolicIconAndTooltip)
{
    using Side = StereoChannelSide;
    struct Row {
        State state;
        const char* name;
        const char* tip;
    };
    // Phases wrap in names as in opacities: 4 gives the name of 1 and -1 that of 2, so no icon
    // file beyond phase 2 is needed.
    const Row rows[] = {
        {State::activeStereo(), "tandrel-stereo-symbolic", "Tandrel — Stereo Streaming"},
        {State::activeMono(Side::left), "tandrel-mono-left-symbolic", "Tandrel — Streaming to the left speaker only"},
        {State::activeMono(Side::right), "tandrel-mono-right-symbolic", "Tandrel — Streaming to the right speaker only"},
        {State::noSpeakers(), "tandrel-no-speakers-symbolic", "Tandrel — No speakers chosen"},
        {State::inactive(), "tandrel-idle-symbolic", "Tandrel — Not streaming"},
        {State::connecting(0), "tandrel-connecting-0-symbolic", "Tandrel — Connecting to the speakers…"},
        {State::connecting(1), "tandrel-connecting-1-symbolic", "Tandrel — Connecting to the speakers…"},
        {State::connecting(2), "tandrel-connecting-2-symbolic", "Tandrel — Connecting to the speakers…"},
        {State::connecting(4), "tandrel-connecting-1-symbolic", "Tandrel — Connecting to the speakers…"},
        {State::connecting(-1), "tandrel-connecting-2-symbolic", "Tandrel — Connecting to the speakers…"},
    };
    for (const auto& [state, name, tip] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(trayIconName(state), name);
        EXPECT_EQ(trayToolTip(state), tip);
        const auto svg = trayIconSvg(state);
        const auto opacities = opacitiesFor(state);
        const std::pair<const char*, double> shapes[] = {{trayglyph::kLeftBracket, opacities.leftBracket},
                                                         {trayglyph::kCenterSquare, opacities.centerSquare},
                                                         {trayglyph::kRightBracket, opacities.rightBracket}};
        for (const auto& [path, opacity] : shapes) {
            const auto at = svg.find(std::string("d=\"") + path + "\"");
            ASSERT_NE(at, std::string::npos);
            // The piece runs from the element's start to its d attribute, so an opacity is seen
            // only if the SVG writes it before d.
            const auto element = svg.substr(svg.rfind("<path", at), at - svg.rfind("<path", at));
            EXPECT_EQ(element.find("opacity=\"0.3\"") != std::string::npos, opacity < 1) << element;
        }
    }
    // Three connecting phases and the five other states.
    EXPECT_EQ(trayIconDrawings().size(), 8u);
}

// Where the icons are decides what the item offers: the bare name on a data folder the host
// searches, the file's path elsewhere (an uninstalled build), nothing without the file.
TEST(TrayIconNamesTest, TheItemOffersTheNameThePathOrNothing)
{
    testing::TemporaryDirectory dir;
    const auto share = dir.path() / "prefix" / "share";
    const auto apps = share / "icons" / "hicolor" / "symbolic" / "apps";
    // The executable is never created: its path alone leads to the share folder beside bin.
    const auto executable = dir.path() / "prefix" / "bin" / "tandrel";
    EXPECT_EQ(findTrayIconTheme(executable, {}), std::nullopt);
    std::filesystem::create_directories(apps);
    // The temporary stream closes the file at the end of this statement. Only the stereo icon
    // exists, so another state finds no file later on.
    std::ofstream(apps / "tandrel-stereo-symbolic.svg") << trayIconSvg(State::activeStereo());

    // Kept in a variable because the lookup receives a bare pointer into it.
    const std::string dataDirs = "/usr/share:" + share.string();
    const auto onPath = findTrayIconTheme(executable, {nullptr, dataDirs.c_str(), "/nonexistent"});
    ASSERT_TRUE(onPath);
    EXPECT_TRUE(onPath->onDataPath);
    EXPECT_EQ(publishedTrayIconName(State::activeStereo(), onPath), "tandrel-stereo-symbolic");
    EXPECT_EQ(publishedTrayIconName(State::inactive(), onPath), ""); // no file: the drawn icon only

    const auto dataHome = share.string();
    EXPECT_TRUE(findTrayIconTheme(executable, {dataHome.c_str(), nullptr, nullptr})->onDataPath);
    EXPECT_TRUE(findTrayIconTheme(executable, {nullptr, nullptr, (dir.path() / "prefix" / ".." / "prefix").c_str()})
                    .has_value());

    // The theme is still found from the executable, but no searched folder holds it, so the item
    // needs the full path.
    const auto elsewhere = findTrayIconTheme(executable, {nullptr, "/usr/share", "/nonexistent"});
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->onDataPath);
    EXPECT_EQ(publishedTrayIconName(State::activeStereo(), elsewhere), (apps / "tandrel-stereo-symbolic.svg").string());
    EXPECT_EQ(publishedTrayIconName(State::activeStereo(), std::nullopt), "");
}

// The name reaches the icon that the tray item carries: Qt's StatusNotifierItem sends QIcon::name().
TEST(TrayIconNamesTest, TheDrawnIconCarriesTheName)
{
    EXPECT_EQ(MenuBarIconRenderer::makeIcon(State::noSpeakers(), Qt::black, std::nullopt, "tandrel-no-speakers-symbolic").name(),
              "tandrel-no-speakers-symbolic");
    EXPECT_EQ(MenuBarIconRenderer::makeIcon(State::noSpeakers(), Qt::black).name(), "");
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
        // The 0 has the server create an atom that does not exist yet. The length leaves out the
        // terminating null, and the reply belongs to the caller, who must free it.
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
    // Each X screen has its own tray selection, "_NET_SYSTEM_TRAY_S0" for screen 0; its owner is
    // the host that the lookup finds.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    xcb_set_selection_owner(connection, host, atom(selection.c_str()), XCB_CURRENT_TIME);
    xcb_flush(connection);
    EXPECT_EQ(x11TrayHostColor(connection, screenNumber), std::nullopt); // a host without colours

    // Normal, error, warning, success: only the first counts.
    const std::uint32_t colours[12] = {0xeeee, 0xdddd, 0x1111, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
    // Twelve 32-bit items hold four colours of three channels, each channel with 16 significant
    // bits: 0xeeee comes back as 0xee, 0xdddd as 0xdd and 0x1111 as 0x11.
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
    // A move is one element, and so is each line: in the row with commas and a tab the move, two
    // lines and the line that closes the shape make 4. An M takes the place of the first move at
    // the origin, so it does not add one; a curve with 5 of its 6 numbers is dropped whole.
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
    // The H50 after the refused L is not carried out, so the position is still that of the move,
    // (-2.5625, -2.625) in icon units.
    EXPECT_EQ(MenuBarIconRenderer::parseSVGSubpath("M10 20 L30 40 H50").currentPosition(),
              QPointF((10 - 64) * 0.09375 + 2.5, (20 - 64) * 0.09375 + 1.5));
    // Half a point does not move the path, so the unmapped origin remains.
    EXPECT_EQ(MenuBarIconRenderer::parseSVGSubpath("M10").currentPosition(), QPointF(0, 0));
    auto path = MenuBarIconRenderer::parseSVGSubpath("M64 64H224V224H64Z");
    EXPECT_EQ(path.boundingRect(), QRectF(QPointF(2.5, 1.5), QPointF(17.5, 16.5)));
    // Qt fills a path by the odd-even rule unless told otherwise, so the parser has to set this
    // one.
    EXPECT_EQ(path.fillRule(), Qt::WindingFill);
}

} // namespace
} // namespace tandrel
