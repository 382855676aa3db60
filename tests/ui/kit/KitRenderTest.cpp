// Offscreen renders of the kit, light and dark: pixel spot checks against the windows' numbers,
// and PNGs of every control for a look by eye (build/<preset>/renders/kit/).
#include "tests/ui/kit/KitTestSupport.h"

#include "capture/DSPProcessor.h"
#include "tests/support/TreePath.h"
#include "ui/kit/AdaptiveSectionSurface.h"
#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/DisplayLinkVUMeterBar.h"
#include "ui/kit/KitButtonStyle.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/SymbolIcon.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelIsolatedBalanceRow.h"
#include "ui/kit/TandrelIsolatedLatencyReadoutCard.h"
#include "ui/kit/TandrelIsolatedManualDelaySection.h"
#include "ui/kit/TandrelIsolatedVolumeRow.h"
#include "ui/kit/TandrelMenuPicker.h"
#include "ui/kit/TandrelNumericStepperField.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSliderRow.h"
#include "ui/kit/TandrelTintedGlassPill.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/kit/TandrelTouchIconButton.h"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel {
namespace {

using testing::covering;
using testing::KitWindow;
using testing::keepRender;
using testing::over;
using testing::pixelNear;
using testing::renderWidget;
using testing::ScopedManualFrameClock;

// Each test in this suite runs twice, with the parameter true for the dark scheme and false for
// the light one. scheme() goes into the names of the saved pictures, so the two runs do not
// overwrite each other's files.
class KitRender : public ::testing::TestWithParam<bool> {
protected:
    bool dark() const { return GetParam(); }
    QString scheme() const { return dark() ? "dark" : "light"; }
};

// A tinted pill is its tint, opaque, under a white 0.22 hairline; an untinted one is the material
// with its veil under a primary hairline; during the snapshot the untinted one is flat.
TEST_P(KitRender, PillFallbacks)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    auto* tinted = new TandrelTintedGlassPillButton("Start", { .tint = palette.orange }, {}, window.window());
    auto* plain = new TandrelTintedGlassPillButton("Stop", {}, {}, window.window());
    // No layout places the pills, so each is given the size it asks for before it is drawn. The
    // sample points below are taken from that width.
    for (auto* pill : { tinted, plain })
        pill->resize(pill->sizeHint());
    ASSERT_EQ(tinted->height(), 34); // the large pill's minimum height

    const QImage tintedImage = renderWidget(*tinted, background);
    const QColor tintFill = palette.orange;
    // At the middle of the width, y 2.5 is the centre of the third pixel row: below the hairline
    // at the top edge and above the title, so nothing but the fill is there.
    EXPECT_TRUE(pixelNear(tintedImage, { tinted->width() / 2.0, 2.5 }, tintFill));
    // Hairlines are antialiased: a looser tolerance, but the line must show.
    EXPECT_TRUE(pixelNear(tintedImage, { tinted->width() / 2.0, 0.5 }, covering(withOpacity(Qt::white, 0.22), 0.65, tintFill), 8));
    // The check above allows 8, which a faint line might pass even if it were not drawn. This one
    // asks for a difference of more than 6 from the bare tint, so a missing hairline fails.
    EXPECT_FALSE(pixelNear(tintedImage, { tinted->width() / 2.0, 0.5 }, tintFill, 6));

    const QImage plainImage = renderWidget(*plain, background);
    const QColor veil = dark() ? withOpacity(Qt::white, 0.08) : withOpacity(Qt::black, 0.04);
    // Built from the bottom up: the material goes over the window's background, then the veil over
    // that result. The layers are translucent, so swapping them would give another colour.
    const QColor materialFill = over(veil, over(palette.material, background));
    EXPECT_TRUE(pixelNear(plainImage, { plain->width() / 2.0, 2.5 }, materialFill));
    const QColor hairline = withOpacity(palette.primary, dark() ? 0.16 : 0.12);
    EXPECT_TRUE(pixelNear(plainImage, { plain->width() / 2.0, 0.5 }, covering(hairline, 0.65, materialFill), 8));
    EXPECT_FALSE(pixelNear(plainImage, { plain->width() / 2.0, 0.5 }, materialFill, 6));

    // The flag changes on the live environment and the same pill is drawn again without being
    // rebuilt, so this also checks that an existing pill follows the change.
    window.environment()->setCapturingIntroSnapshot(true);
    const QImage snapshotImage = renderWidget(*plain, background);
    // A single layer straight on the background, with no material between. In the light scheme,
    // black at 0.07 takes a background channel of 200 down to 186.
    const QColor flat = over(dark() ? withOpacity(Qt::white, 0.14) : withOpacity(Qt::black, 0.07), background);
    EXPECT_TRUE(pixelNear(snapshotImage, { plain->width() / 2.0, 2.5 }, flat));
    // The tinted pill keeps its tint during the snapshot.
    EXPECT_TRUE(pixelNear(renderWidget(*tinted, background), { tinted->width() / 2.0, 2.5 }, tintFill));
}

// Paints the surface once per combination of traits, side by side in one image, then reads the
// fill and the top border of each card. The traits are handed straight to the static paint
// function, so no desktop setting has to change between the cases.
TEST_P(KitRender, SectionSurfacePerCondition)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    // The three flags are the input and the rest is what the card must look like. The fill is
    // already mixed with the background, while the border is kept translucent and mixed only when
    // it is checked.
    struct Case {
        const char* name;
        bool reduceTransparency;
        bool increasedContrast;
        bool snapshot;
        QColor fill;
        QColor border;
        double borderWidth;
    };
    const QColor thinBorder = dark() ? withOpacity(Qt::white, 0.12) : withOpacity(Qt::black, 0.08);
    const QColor material = over(dark() ? withOpacity(Qt::white, 0.04) : withOpacity(Qt::black, 0.02),
                                 over(palette.material, background));
    const QColor snapshotFill = over(withOpacity(Qt::white, dark() ? 0.09 : 0.72), background);
    // The table fixes which trait wins. A snapshot decides the fill even when transparency is
    // reduced or contrast is raised; otherwise reduced transparency gives the plain control
    // background. The border depends on contrast alone: the separator at 1.0 when it is raised,
    // the thin border at 0.5 when it is not.
    const Case cases[] = {
        { "material", false, false, false, material, thinBorder, 0.5 },
        // The snapshot is flat even with reduce transparency off.
        { "snapshot", false, false, true, snapshotFill, thinBorder, 0.5 },
        { "reduced", true, false, false, palette.controlBackground, thinBorder, 0.5 },
        { "contrast", true, true, false, palette.controlBackground, palette.separator, 1.0 },
        { "snapshot-contrast", true, true, true, snapshotFill, palette.separator, 1.0 },
    };
    // This widget is never shown and only lends its size to the image: five cells of 130 and a
    // last gap of 10 make 660 by 80. A new row in the table needs the 5 changed here and in both
    // loops.
    QWidget sheet;
    sheet.resize(5 * 130 + 10, 80);
    QImage image(sheet.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    for (int i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        UiTraits traits;
        traits.isDark = dark();
        traits.reduceTransparency = c.reduceTransparency;
        traits.increasedContrast = c.increasedContrast;
        traits.isCapturingIntroSnapshot = c.snapshot;
        // Card i starts at x = 10 + i * 130 and is 120 wide, which leaves 10 of background between
        // neighbours. The third one (i = 2) spans 270 to 390.
        AdaptiveSectionSurface::paint(painter, QRectF(10 + i * 130, 10, 120, 60), 12, traits, palette);
    }
    // The painter has to let go of the image before its pixels are read and it is saved.
    painter.end();
    for (int i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The centre of the card: 70.5 is its left edge at 10, half its width and half a pixel.
        // For i = 2 that gives 330.5, midway between 270 and 390.
        EXPECT_TRUE(pixelNear(image, { 70.5 + i * 130, 40.5 }, c.fill));
        // y 10.5 is the card's topmost pixel row. The border's width serves as its coverage there:
        // a 0.5 line fills half of the row and lets the fill show through, a 1.0 line takes the
        // whole row.
        EXPECT_TRUE(pixelNear(image, { 70.5 + i * 130, 10.5 }, covering(c.border, c.borderWidth, c.fill), 3));
    }
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_KIT_RENDER_DIR));
    // QImage::save does not create folders, so the path has to exist first. mkpath also makes
    // missing parents and accepts a folder that is already there.
    QDir().mkpath(folder);
    image.save(folder + "/section-surfaces-" + scheme() + ".png");
}

// A child that reaches into the card's corners is cut to the rounded shape, and the card's
// hairline is drawn over it.
TEST_P(KitRender, SectionSurfaceClipsItsChildrenToItsCorners)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    auto* card = new AdaptiveSectionSurface(12, window.window());
    card->resize(120, 60);
    auto* layout = new QVBoxLayout(card);
    // Without margins the header fills the whole 120 by 60 card, corners included. With the usual
    // margins it would not reach the arcs and there would be nothing to clip.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(card);
    // A plain QWidget paints no background of its own. With this set it fills itself with its
    // palette's Window colour, the orange set below.
    header->setAutoFillBackground(true);
    QPalette fill = header->palette();
    fill.setColor(QPalette::Window, palette.orange);
    header->setPalette(fill);
    layout->addWidget(header);
    card->show();

    // Four device pixels to each unit, so that positions finer than one unit can be told apart,
    // such as y 0.1 inside a hairline 0.5 thick.
    const QImage image = renderWidget(*card, background, 4);
    EXPECT_TRUE(pixelNear(image, { 60, 30 }, palette.orange));
    // Outside the arc the window shows; just inside it, the child.
    for (const QPointF outside : { QPointF(0.5, 0.5), QPointF(2.5, 2.5), QPointF(117.5, 57.5), QPointF(2.5, 57.5) })
        EXPECT_TRUE(pixelNear(image, outside, background)) << outside.x() << ", " << outside.y();
    // The top left arc has radius 12 around (12, 12). The point (2.5, 2.5) is about 13.4 from that
    // centre and so outside, while (4.5, 4.5) is about 10.6 away: inside, and far enough from the
    // arc to miss the hairline.
    EXPECT_TRUE(pixelNear(image, { 4.5, 4.5 }, palette.orange));
    const QColor border = dark() ? withOpacity(Qt::white, 0.12) : withOpacity(Qt::black, 0.08);
    // At this scale the first device row covers y 0 to 0.25 and lies wholly within the hairline,
    // so the border is mixed at its full strength and not by coverage as in the unscaled renders.
    EXPECT_TRUE(pixelNear(image, { 60, 0.1 }, over(border, palette.orange), 3)) << "the hairline lies over the child";
    // A child added later goes under the hairline too.
    auto* late = new QWidget(card);
    late->setAutoFillBackground(true);
    late->setPalette(fill);
    // Placed by hand and not through the layout, over the lower 20 units of the card, so that it
    // covers the bottom edge and both lower corners.
    late->setGeometry(0, 40, 120, 20);
    // A child added to a parent that is already visible stays hidden until it is shown. It also
    // starts on top of its siblings, so the next check fails unless the hairline is kept above it.
    late->show();
    EXPECT_TRUE(pixelNear(renderWidget(*card, background, 4), { 60, 59.9 }, over(border, palette.orange), 3));
    // The hairline's layer hides nothing from the controls under it (double-click anchors ask).
    EXPECT_EQ(late->visibleRegion(), QRegion(late->rect()));
    keepRender(*card, background, "section-clip-" + scheme());
}

TEST_P(KitRender, IconBadgeFills)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    // These badges live on the stack but have the window as parent. Being declared after it they
    // are destroyed first and leave its list of children; the other way round, the parent would
    // try to delete them.
    TandrelSettingsIconBadge plain("timer", std::nullopt, false, window.window());
    TandrelSettingsIconBadge tinted("bell.badge.fill", palette.orange, true, window.window());
    TandrelSettingsIconBadge highlightedUntinted("timer", std::nullopt, true, window.window());
    // The fills are read at (15.5, 2.5), which is the middle column just under the top edge only
    // if the badge is 30 wide, so a wrong size ends the test here.
    ASSERT_EQ(plain.size(), QSize(30, 30));
    const QColor plainFill = over(withOpacity(palette.primary, dark() ? 0.08 : 0.055), background);
    const QColor tintFill = over(withOpacity(palette.orange, dark() ? 0.2 : 0.14), background);
    EXPECT_TRUE(pixelNear(renderWidget(plain, background), { 15.5, 2.5 }, plainFill));
    EXPECT_TRUE(pixelNear(renderWidget(tinted, background), { 15.5, 2.5 }, tintFill));
    // Highlighted without a tint looks plain, symbol included.
    EXPECT_EQ(renderWidget(highlightedUntinted, background), renderWidget(plain, background));
}

// Every control, for a look by eye; their sizes are checked where they are tested.
TEST_P(KitRender, ControlSheet)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    // The window owns the sheet and the sheet owns the controls, so nothing below is deleted by
    // hand.
    auto* sheet = new QWidget(window.window());
    auto* grid = new QGridLayout(sheet);
    grid->setSpacing(10);
    int row = 0;
    // Writes the label into column 0 of the current row and leaves the row as it is. The controls
    // that follow start at column 1 of the same row, and the code that adds them moves on to the
    // next.
    auto caption = [&](const QString& text) {
        grid->addWidget(new KitText(text, kitFont(11), KitText::Role::secondary, false, sheet), row, 0);
    };
    using Variant = TandrelButtonVariant;
    using Surface = TandrelButtonSurface;
    for (const Surface surface : { Surface::bordered, Surface::adaptiveGlass, Surface::tintedGlassPill, Surface::borderless }) {
        // The enum's value is the index here, so the names must stay in the enum's order or the
        // captions end up beside the wrong surfaces.
        caption(QStringList { "bordered", "adaptiveGlass", "tintedGlassPill", "borderless" }[int(surface)]);
        int column = 1;
        for (const Variant variant : { Variant::secondary, Variant::accent, Variant::warning, Variant::success }) {
            TandrelButton::Options options;
            options.surface = surface;
            options.variant = variant;
            options.icon = "waveform";
            // The index is again the enum's value. The loop leaves out the subtle variant, but its
            // title has to keep its place in the list: without it, every title after it would move
            // up by one.
            const QString title = QStringList { "Secondary", "Subtle", "Accent", "Warning", "Success" }[int(variant)];
            grid->addWidget(new TandrelButton(title, options, {}, sheet),
                            row, column++, Qt::AlignLeft);
        }
        ++row;
    }
    caption("sizes, busy, icon only");
    {
        int column = 1;
        for (const TandrelControlSize size : { TandrelControlSize::large, TandrelControlSize::small, TandrelControlSize::mini }) {
            TandrelButton::Options options;
            options.size = size;
            options.icon = "scope";
            grid->addWidget(new TandrelButton("Center", options, {}, sheet), row, column++, Qt::AlignLeft);
        }
        TandrelButton::Options busy;
        busy.isBusy = true;
        busy.variant = Variant::accent;
        grid->addWidget(new TandrelButton("Connecting", busy, {}, sheet), row, column++, Qt::AlignLeft);
        TandrelButton::Options iconOnly;
        iconOnly.icon = "xmark";
        iconOnly.variant = Variant::subtle;
        grid->addWidget(new TandrelButton("", iconOnly, {}, sheet), row, column++, Qt::AlignLeft);
        ++row;
    }
    caption("pills");
    {
        // Designated initialisers must follow the order in which the members are declared: icon,
        // tint, size, isBusy. Members left out keep their defaults.
        grid->addWidget(new TandrelTintedGlassPillButton("Start Streaming", { .icon = "play.circle", .tint = palette.accent }, {}, sheet), row, 1);
        grid->addWidget(new TandrelTintedGlassPillButton("Stop", { .icon = "stop.fill" }, {}, sheet), row, 2);
        grid->addWidget(new TandrelTintedGlassPillButton("Busy", { .tint = palette.orange, .size = TandrelControlSize::regular, .isBusy = true }, {}, sheet), row, 3);
        grid->addWidget(new TandrelTintedGlassPillButton("Small", { .tint = palette.green, .size = TandrelControlSize::small }, {}, sheet), row, 4);
        ++row;
    }
    caption("icon buttons");
    {
        grid->addWidget(new TandrelBorderlessIconButton("doc.on.doc", { .tint = palette.secondary, .hitTargetSize = 24 }, {}, sheet), row, 1, Qt::AlignLeft);
        grid->addWidget(new TandrelBorderlessIconButton("gearshape.fill", { .controlSize = PlatformControlSize::large, .hitTargetSize = 24 }, {}, sheet), row, 2, Qt::AlignLeft);
        TandrelTouchIconButton::Options badge;
        badge.iconSize = 9.5;
        badge.foreground = palette.secondary;
        badge.badgeBackground = withOpacity(palette.primary, 0.08);
        badge.visualSize = { 20, 20 };
        badge.hitTargetSize = 28;
        grid->addWidget(new TandrelTouchIconButton("xmark", badge, {}, sheet), row, 3, Qt::AlignLeft);
        // Starts as a copy of the round badge, so it keeps the 20 by 20 visual size and the hit
        // target of 28. Only the shape, the colours and the icon size differ.
        TandrelTouchIconButton::Options square = badge;
        square.isCircular = false;
        square.cornerRadius = 6;
        square.foreground = Qt::white;
        square.badgeBackground = palette.accent;
        square.iconSize = 12;
        grid->addWidget(new TandrelTouchIconButton("speaker.wave.2.fill", square, {}, sheet), row, 4, Qt::AlignLeft);
        ++row;
    }
    caption("badges");
    {
        auto* badges = new QWidget(sheet);
        auto* line = new QHBoxLayout(badges);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new TandrelSettingsIconBadge("timer", std::nullopt, false, badges));
        line->addWidget(new TandrelSettingsIconBadge("bell.badge.fill", palette.orange, true, badges));
        line->addWidget(new TandrelSettingsIconBadge("keyboard.fill", palette.accent, true, badges));
        line->addWidget(new ChannelCircleBadge("L", 18, badges));
        line->addWidget(new ChannelCircleBadge("R", 18, badges));
        line->addWidget(new ChannelCircleBadge("L", 16, badges));
        line->addWidget(new ChannelCircleBadge("R", 16, badges));
        // Takes up the spare width of the four columns, so the badges stay packed at the left and
        // are not spread out.
        line->addStretch();
        grid->addWidget(badges, row, 1, 1, 4);
        ++row;
    }
    caption("toggle rows");
    grid->addWidget(new TandrelSettingsToggleRow("airpodspro", "Pause for headphones",
                                                 "Stops streaming when headphones are connected to this computer.", true,
                                                 {}, sheet),
                    row++, 1, 1, 4);
    grid->addWidget(new TandrelSettingsToggleRow("moon.zzz", "Stop when idle", "", false, {}, sheet), row++, 1, 1, 4);
    caption("radio, picker, stepper");
    {
        grid->addWidget(new NativeRadioButton("All Mac Audio", true, {}, sheet), row, 1, Qt::AlignLeft);
        grid->addWidget(new NativeRadioButton("Selected Apps", false, {}, sheet), row, 2, Qt::AlignLeft);
        grid->addWidget(new TandrelMenuPicker("Living Room Speaker", QString("hifispeaker.fill"), TandrelControlSize::regular,
                                              false, [](QMenu* menu) { menu->addAction("Kitchen"); }, sheet),
                        row, 3, Qt::AlignLeft);
        grid->addWidget(new TandrelNumericStepperField(2500, 0, 5000, 10, "ms", {}, sheet), row, 4, Qt::AlignLeft);
        ++row;
    }
    caption("wrapping looks");
    {
        auto* label = new QLabel("Resync");
        grid->addWidget(new TandrelTintedGlassPill(label, { palette.accent, TandrelControlSize::regular }, sheet), row, 1,
                        Qt::AlignLeft);
        grid->addWidget(new TandrelTintedGlassPill(new QLabel("Measure"), { std::nullopt, TandrelControlSize::small }, sheet),
                        row, 2, Qt::AlignLeft);
        auto* cta = new QPushButton("Start Calibration", sheet);
        cta->setFont(kitFont(13));
        KitButtonStyle::largeProminentCTA().applyTo(cta);
        grid->addWidget(cta, row, 3, Qt::AlignLeft);
        auto* glass = new QPushButton("Refresh", sheet);
        glass->setFont(kitFont(13));
        KitButtonStyle::adaptiveGlass().applyTo(glass);
        grid->addWidget(glass, row, 4, Qt::AlignLeft);
        ++row;
    }
    caption("section surface");
    {
        auto* card = new AdaptiveSectionSurface(12, sheet);
        auto* inside = new QVBoxLayout(card);
        inside->setContentsMargins(12, 10, 12, 10);
        inside->addWidget(new KitText("Volume & Balance", kitFont(13, QFont::DemiBold), KitText::Role::primary, false, card));
        inside->addWidget(new KitText("A card of the popover, corner radius 12.", kitFont(11.5), KitText::Role::secondary, false, card));
        grid->addWidget(card, row++, 1, 1, 4);
        // A child that reaches the edges keeps the card's corners round.
        auto* banner = new AdaptiveSectionSurface(12, sheet);
        auto* bannerLayout = new QVBoxLayout(banner);
        bannerLayout->setContentsMargins(0, 0, 0, 0);
        // With no layout margins the strip reaches the card's upper corners, which is what this
        // sample is meant to show. The leading spaces stand in for the missing inset, here and in
        // the body text.
        auto* strip = new QLabel("  Calibration needed", banner);
        strip->setFont(kitFont(12, QFont::DemiBold));
        strip->setAutoFillBackground(true);
        QPalette stripColours = strip->palette();
        stripColours.setColor(QPalette::Window, palette.orange);
        stripColours.setColor(QPalette::WindowText, Qt::white);
        strip->setPalette(stripColours);
        strip->setMinimumHeight(28);
        bannerLayout->addWidget(strip);
        bannerLayout->addWidget(new KitText("  The card's body under a full-width strip.", kitFont(11.5),
                                            KitText::Role::secondary, false, banner));
        bannerLayout->addSpacing(8);
        grid->addWidget(banner, row++, 1, 1, 4);
    }
    // The sheet is not in a layout of the window, so nothing else would size it to its contents
    // before it is drawn.
    sheet->adjustSize();
    sheet->show();
    keepRender(*sheet, palette.windowBackground, "controls-" + scheme());
}

// A meter's track is white 0.18 (dark) or black 0.14 (light); its fill runs from the accent to the
// accent at 0.8, and a visible fill is never narrower than the bar is high.
TEST_P(KitRender, MeterTrackAndFill)
{
    // Animation frames come from this clock and not from the display, so the result does not hang
    // on timing. Declared first, it is destroyed last and outlives the window and the meter that
    // use it.
    ScopedManualFrameClock clock;
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QColor background = palette.windowBackground;
    // A level of 0.01 on a bar 100 wide is small enough for the minimum to take hold, so the fill
    // is as wide as the bar is high.
    DisplayLinkVUMeterBar bar(true, std::nullopt, [] { return 0.01f; }, window.window());
    bar.resize(100, 5);
    bar.show();
    clock.frames(60);
    // Sixty frames give the fill time to settle. The points below rely on it ending at x = 5: 2.5
    // is its midpoint, 6 is just past it and 50 is far out on the bare track.
    ASSERT_EQ(bar.renderedFillWidth(), 5.0);
    const QImage image = renderWidget(bar, background, 4);
    const QColor track = over(dark() ? withOpacity(Qt::white, 0.18) : withOpacity(Qt::black, 0.14), background);
    EXPECT_TRUE(pixelNear(image, { 50, 2.5 }, track));
    // Halfway along the fill the gradient is the accent at 0.9, over the track.
    EXPECT_TRUE(pixelNear(image, { 2.5, 2.5 }, over(withOpacity(palette.accent, 0.9), track), 4));
    EXPECT_TRUE(pixelNear(image, { 6, 2.5 }, track));
}

// The animated controls and the rows bound to the DSP, for a look by eye.
TEST_P(KitRender, AnimatedControlSheet)
{
    ScopedManualFrameClock clock;
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    auto dsp = std::make_shared<DSPProcessor>();
    auto mutedDsp = std::make_shared<DSPProcessor>();
    mutedDsp->isMuted = true;
    auto offsetDsp = std::make_shared<DSPProcessor>();
    // A positive delay and a balance below zero, so that the rows bound to this processor are
    // drawn away from their neutral positions, next to the same rows on a default one.
    offsetDsp->interSpeakerDelayMs = 120.0f;
    offsetDsp->balance = -0.35f;
    // A fixed report, so the picture depends only on the delay. The last value adds the delay only
    // when it is positive: 120 gives 1134.7, while 0 or -50 leaves 1014.7.
    const auto report = [](float delay) {
        return LatencyBreakdown { 14.7, 1000.0, 119.72789115646258, delay, 1014.7 + std::max(delay, 0.0f) };
    };
    auto* sheet = new QWidget(window.window());
    sheet->setFixedWidth(440);
    auto* column = new QVBoxLayout(sheet);
    column->setSpacing(14);
    column->setContentsMargins(16, 16, 16, 16);
    // The level is captured by value because the meters ask for it later, when the clock runs, and
    // the loop variable is gone by then.
    for (float level : { 0.01f, 0.5f, 1.0f })
        column->addWidget(new DisplayLinkVUMeterBar(true, std::nullopt, [level] { return level; }, sheet));
    column->addWidget(new DisplayLinkVUMeterBar(true, palette.orange, [] { return 0.7f; }, sheet));
    Published<double> value { 0.4 };
    // get and set work on the same value. The "40%" passed to the row is plain text, written to
    // match the 0.4 it starts with.
    SliderBinding binding { .get = [&] { return value.get(); }, .set = [&](double v) { value = v; }, .observe = {} };
    column->addWidget(new TandrelSliderRow("Speaker Volume", "40%", std::nullopt, binding, { 0, 1 },
                                           { .systemImage = QString("speaker.wave.2.fill") }, sheet));
    column->addWidget(new TandrelIsolatedVolumeRow(dsp, {}, sheet));
    column->addWidget(new TandrelIsolatedVolumeRow(mutedDsp, TandrelIsolatedVolumeRow::OnToggleMute { [] {} }, sheet));
    column->addWidget(new TandrelIsolatedBalanceRow(dsp, {}, sheet));
    column->addWidget(new TandrelIsolatedBalanceRow(offsetDsp, {}, sheet));
    column->addWidget(new TandrelIsolatedManualDelaySection(dsp, {}, sheet));
    column->addWidget(new TandrelIsolatedManualDelaySection(offsetDsp, {}, sheet));
    column->addWidget(new TandrelIsolatedLatencyReadoutCard(offsetDsp, false, report, {}, sheet));
    column->addWidget(new TandrelIsolatedLatencyReadoutCard(dsp, true, report, {}, sheet));
    sheet->resize(440, sheet->heightForWidth(440)); // the delay section's subtitle wraps
    sheet->show();
    // Runs the animations forward before the picture is taken, so the meters are not caught at
    // their first frame.
    clock.frames(60);
    keepRender(*sheet, palette.windowBackground, "animated-controls-" + scheme(), 2);
}

// Draws every symbol that SymbolIcon lists with its name beside it, so a newly listed one turns up
// in the picture without a change here.
TEST_P(KitRender, SymbolSheet)
{
    KitWindow window(dark());
    const KitPalette palette = window.palette();
    const QStringList names = SymbolIcon::names();
    constexpr int kColumns = 6;
    QWidget sheet(window.window());
    // The number of rows is rounded up so that a part-filled last row still fits: 13 names give
    // (13 + 5) / 6 = 3 rows and a height of 3 * 34 + 10 = 112.
    sheet.resize(kColumns * 150, int((names.size() + kColumns - 1) / kColumns) * 34 + 10);
    QImage image(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
    // The image has twice the sheet's pixels each way. With the ratio set before the painter
    // opens, the drawing below keeps to the sheet's own units and comes out sharp.
    image.setDevicePixelRatio(2);
    image.fill(palette.windowBackground);
    QPainter painter(&image);
    painter.setFont(kitFont(9.5));
    for (int i = 0; i < names.size(); ++i) {
        // Cells fill from left to right, then down. The eighth name (i = 7) falls in column 1 of
        // row 1, at (155, 39).
        const QPointF cell(5 + (i % kColumns) * 150, 5 + (i / kColumns) * 34);
        SymbolIcon::paint(painter, names[i], QRectF(cell, QSizeF(24, 24)), 20, SymbolIcon::Weight::semibold, palette.primary);
        painter.setPen(palette.secondary);
        // The name starts 28 in, clear of the 24 wide symbol, and its box ends at 148, short of
        // the next cell at 150.
        painter.drawText(QRectF(cell + QPointF(28, 0), QSizeF(120, 24)), Qt::AlignLeft | Qt::AlignVCenter, names[i]);
    }
    painter.end();
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_KIT_RENDER_DIR));
    QDir().mkpath(folder);
    image.save(folder + "/symbols-" + scheme() + ".png");
}

// Runs the suite for both schemes and names the runs, so a failure reads as
// KitRender.MeterTrackAndFill/Dark and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Schemes, KitRender, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace tandrel
