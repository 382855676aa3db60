// Offscreen renders of the popover in its main states, light and dark, at scales 1 and 2: the
// geometry and a few fills checked against the popover's numbers, and every render kept as a PNG
// for a look by eye (build/<preset>/renders/popover/).
#include "tests/support/TreePath.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "tests/ui/popover/PopoverFixture.h"
#include "tests/ui/popover/model/RoutableApps.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/popover/AcousticSyncStrip.h"
#include "ui/popover/AudioSourceCard.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/HeroOrbButton.h"
#include "ui/popover/PopoverFooter.h"
#include "ui/popover/PopoverSoundControlCard.h"
#include "ui/popover/SourceRow.h"
#include "ui/popover/SpeakerColumn.h"
#include "ui/popover/StereoPairHeroCard.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>

#include <functional>

namespace tandrel {
namespace {

using testing::makeSpeaker;
using testing::PopoverFixture;

using testing::routableApp;

// Draws the popover offscreen in both colour schemes and checks it in three ways: sizes and
// positions over a table of states, whole cards against stored images, and single pixels against
// colours worked out from the palette. A table row prepares the fakes in `before`, the test then
// creates and shows the popover, and `after` drives the coordinator once the widgets exist. Each
// state and each test builds its own fixture, so nothing carries over from one to the next. The
// first test also saves what it draws, while the golden test can rewrite its own references
// instead of comparing.
struct RenderState {
    const char* name;
    std::function<void(PopoverFixture&)> before; // before the popover shows
    std::function<void(PopoverFixture&)> after;  // once it shows
};

// Kitchen goes left and Den right. Other rows rely on these names and this order, as in the
// profile key "Kitchen||Den".
void pair(PopoverFixture& f)
{
    f.discovery_->setSpeakers({makeSpeaker("Kitchen"), makeSpeaker("Den")});
    f.assign("Kitchen", "Den");
}

// The name ends up in the PNG's file name, so it has to be unique or a later state overwrites an
// earlier one's picture.
const RenderState kStates[] = {
    {"idle-no-speakers", {}, {}},
    {"connecting",
     [](PopoverFixture& f) {
         pair(f);
         f.transmitter_->scriptStart({StreamTopologyState::stereo("Kitchen", "Den"), std::nullopt, true});
     },
     [](PopoverFixture& f) {
         f.coordinator_->startStreaming(false);
         f.settle();
     }},
    {"stereo-details",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setShowStreamQualityInMenuBar(true);
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.coordinator_->setCalibratedProfiles({{"Kitchen||Den", {"Kitchen", "Den", 12.0f, {}, "Mic", {}, {}}}});
         // 0.4 away from the 12.0 in the profile. The manual-delay state sets 12.7 against the
         // same profile, 0.7 away, so the two rows draw different departures from it.
         f.dsp().interSpeakerDelayMs.set(12.4f);
         f.startStream();
         f.host().view().heroCard()->detailsToggle()->click();
         f.settle();
     }},
    {"mono-dedicated",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel);
         f.startStream();
         // Cleared before the report, so that whatever reads the flag while handling it already
         // finds the left side gone. Kitchen was on the left, hence RIGHT and Den remain.
         f.transmitter_->leftConnected = false;
         f.transmitter_->reportTopology(StreamTopologyState::monoFallback("RIGHT", "Den", "LEFT"));
         f.settle();
     }},
    {"single-speaker",
     [](PopoverFixture& f) {
         f.discovery_->setSpeakers({makeSpeaker("Kitchen")});
         f.assign("Kitchen", std::nullopt);
     },
     [](PopoverFixture& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.coordinator_->setMeasuredSpeakerLatenciesMs({{"Kitchen", 999.9}});
         f.settle();
     }},
    {"calibrating",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
         f.settle();
     }},
    {"failure-settings",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         // The flag sets this state apart from failure-retry, which passes false. The long message
         // must also fit without widening the card, whose width is checked.
         f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::failed(
             "Microphone access is needed to align the speakers, please allow it in the settings", true));
         f.settle();
     }},
    {"failure-retry",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::failed("The microphone heard nothing", false));
         f.settle();
     }},
    {"synced",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::succeeded(12.4f, 18, "Mic"));
         f.settle();
     }},
    {"manual-delay",
     [](PopoverFixture& f) { pair(f); },
     [](PopoverFixture& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.coordinator_->setCalibratedProfiles({{"Kitchen||Den", {"Kitchen", "Den", 12.0f, {}, "Mic", {}, {}}}});
         f.dsp().interSpeakerDelayMs.set(12.7f);
         f.settle();
     }},
    {"mixed-latency",
     [](PopoverFixture& f) {
         f.discovery_->setSpeakers({makeSpeaker("Kitchen"), makeSpeaker("Desk", SpeakerTransportKind::localBuiltIn)});
         f.assign("Kitchen", "Desk");
     },
     [](PopoverFixture& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.settle();
     }},
    {"sound-and-sources",
     [](PopoverFixture& f) {
         pair(f);
         // The three apps differ in their two flags: both set, the first alone, neither. The long
         // title has to fit a card of fixed width.
         f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false),
                                     routableApp("closed", "A Closed Player With A Very Long Name", false, false)});
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.monitor_->setSelected({"radio"});
         // Set by hand and not worked out from the selection above, so the two must be changed
         // together.
         f.monitor_->routingSummary = "Radio";
     },
     [](PopoverFixture& f) {
         f.coordinator_->setShowBalanceInPopover(true);
         f.dsp().balance.set(-0.125f);
         f.dsp().isMuted.set(true);
         f.settle();
     }},
    {"sources-switches",
     [](PopoverFixture& f) {
         pair(f);
         f.monitor_->singleSource.set(false);
         f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false)});
     },
     {}},
};

// The parameter is the scheme: true for dark, false for light.
class PopoverRender : public ::testing::TestWithParam<bool> {};

TEST_P(PopoverRender, MainStatesKeepTheirGeometryAndAreKeptAsPngs)
{
    const bool dark = GetParam();
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_KIT_RENDER_DIR));
    // Creates missing parent folders too and succeeds if the folder exists. QImage::save does not
    // create folders, so without this the saves below could fail.
    QDir().mkpath(folder);
    for (const auto& state : kStates) {
        SCOPED_TRACE(state.name);
        // A GoogleTest fixture is abstract until TestBody is defined, so the empty override lets
        // one be made by hand. GoogleTest does not run this object: its constructor and destructor
        // do the work, once per state.
        struct Fixture : PopoverFixture {
            void TestBody() override {}
        } f;
        // An empty std::function throws when called, and idle-no-speakers leaves both steps empty.
        if (state.before)
            state.before(f);
        f.create();
        auto& view = f.show(dark);
        if (state.after)
            state.after(f);

        // 372 is the card width of 348 plus a margin of 12 on either side.
        EXPECT_EQ(view.width(), 372);
        for (QWidget* card : {static_cast<QWidget*>(view.heroCard()), static_cast<QWidget*>(view.soundCard()),
                              static_cast<QWidget*>(view.sourceCard())}) {
            EXPECT_EQ(card->width(), 348);
            EXPECT_EQ(card->x(), 12);
        }
        EXPECT_EQ(view.heroCard()->orb()->size(), QSize(42, 42));
        EXPECT_GE(view.heroCard()->streamPill()->height(), 40);
        for (auto side : kAllStereoChannelSides)
            EXPECT_GE(view.heroCard()->column(side)->pill()->height(), 38);
        // Passes without a check when a state lists no rows.
        for (auto* row : view.sourceCard()->rows())
            EXPECT_GE(row->height(), 44);
        EXPECT_GE(view.footer()->quitButton()->height(), 38);

        const QString name = QString("%1-%2").arg(state.name, dark ? "dark" : "light");
        for (qreal scale : {1.0, 2.0}) {
            const QImage image = f.host().render(scale);
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(QString("%1/%2@%3x.png").arg(folder, name).arg(int(scale))));
        }
    }
}

// The reviewed look of each card, kept as PNGs beside this test. A card drawn now may differ from
// its golden by antialiasing only. After a deliberate change of the look, regenerate them with
// TANDREL_UPDATE_POPOVER_GOLDENS=1 (ctest -R PopoverRender), look at them and commit them.
// Goldens were drawn with DejaVu Sans and the rounded Quicksand, the fonts scripts/packages.txt
// installs; with other fonts the comparison cannot hold and is skipped.
TEST_P(PopoverRender, CardsMatchTheirReviewedGoldens)
{
    // QFontInfo tells the font really in use, which may differ from the one asked for. Both font
    // checks come before the update branch, so goldens are not rewritten with other fonts.
    if (!QFontInfo(QApplication::font()).family().startsWith("DejaVu Sans"))
        GTEST_SKIP() << "goldens were drawn with DejaVu Sans";
    if (!QFontDatabase::hasFamily(QString::fromLatin1(kRoundedFontFamily)))
        GTEST_SKIP() << "goldens were drawn with " << kRoundedFontFamily;
    const bool dark = GetParam();
    const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_POPOVER_GOLDEN_DIR));
    // The variable's presence counts, not its value: setting it to 0 also turns the update on.
    const bool update = qEnvironmentVariableIsSet("TANDREL_UPDATE_POPOVER_GOLDENS");
    // The kit's motions (the balance knob's glide) move only when ticked: on the application's
    // clock a busy machine let the render catch them further on (the sound card 325 px off).
    const testing::ScopedManualFrameClock frames;
    // Made after the manual clock, so the widgets are created and destroyed while that clock is in
    // force.
    struct Fixture : PopoverFixture {
        void TestBody() override {}
    } f;
    pair(f);
    f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false),
                                routableApp("closed", "Closed Player", false, false)});
    f.monitor_->routing.set(AudioRoutingMode::selectedApps);
    f.monitor_->setSelected({"radio"});
    f.monitor_->routingSummary = "Radio";
    f.create();
    f.coordinator_->setShowStreamQualityInMenuBar(true);
    f.coordinator_->setShowAcousticSyncInPopover(true);
    f.coordinator_->setShowBalanceInPopover(true);
    f.coordinator_->setCalibratedProfiles({{"Kitchen||Den", {"Kitchen", "Den", 12.0f, {}, "Mic", {}, {}}}});
    auto& view = f.show(dark);
    f.dsp().interSpeakerDelayMs.set(12.4f);
    f.dsp().balance.set(-0.125f);
    f.startStream();
    view.heroCard()->detailsToggle()->click();
    f.settle();
    // The image is dropped: this gives the whole popover one drawing pass before its cards are
    // drawn singly.
    f.host().render();

    const std::pair<const char*, QWidget*> cards[] = {
        {"hero", view.heroCard()}, {"sound", view.soundCard()}, {"sources", view.sourceCard()}};
    for (const auto& [name, card] : cards) {
        SCOPED_TRACE(name);
        const QImage drawn = testing::renderWidget(*card, f.host().palette().windowBackground)
                                 .convertToFormat(QImage::Format_RGB32);
        const QString path = QString("%1/%2-%3.png").arg(folder, name, dark ? "dark" : "light");
        // In update mode the card is written and not compared, so the test passes if the save
        // does.
        if (update) {
            ASSERT_TRUE(drawn.save(path));
            continue;
        }
        // A missing or unreadable file gives a null image, which the next line reports with its
        // path.
        const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(golden.isNull()) << path.toStdString();
        // Must stop here on a mismatch, since the loop reads the golden at the drawn image's
        // coordinates.
        ASSERT_EQ(golden.size(), drawn.size());
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor a = drawn.pixelColor(x, y);
                const QColor b = golden.pixelColor(x, y);
                // The channel that differs most decides: a pixel off by 20, 24 and 3 still
                // matches, one off by 25 in a single channel counts once.
                if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())}) > 24)
                    ++differing;
            }
        // Half a percent, rounded down: a drawing of 348 by 200 has 69600 pixels, of which 348 may
        // differ.
        EXPECT_LE(differing, drawn.width() * drawn.height() / 200) << "pixels off: " << differing;
    }
}

// Fills are probed on each part drawn alone over a plain background, so that the card's
// translucent surface does not enter the sum.
TEST_P(PopoverRender, FillsPickTheirOpacityByScheme)
{
    const bool dark = GetParam();
    struct Fixture : PopoverFixture {
        void TestBody() override {}
    } f;
    pair(f);
    f.create();
    f.coordinator_->setShowAcousticSyncInPopover(true);
    auto& view = f.show(dark);
    f.startStream();
    // The stream and the calibration are both up when the parts are probed, as the colours
    // expected below are those of a tinted strip and a green topology pill.
    f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
    f.settle();
    f.host().render();
    const KitPalette palette = f.host().palette();
    // Opaque, so that laying a translucent fill over it gives one definite colour to compare with.
    const QColor background = dark ? QColor(30, 30, 30) : QColor(250, 250, 250);
    using testing::over;
    using testing::pixelNear;
    using testing::renderWidget;

    auto* strip = view.heroCard()->pairStrip();
    EXPECT_TRUE(pixelNear(renderWidget(*strip, background), {20, 3},
                          over(withOpacity(palette.accent, dark ? 0.16 : 0.10), background), 3));
    auto* pill = view.heroCard()->column(StereoChannelSide::left)->pill();
    // In light, black at 0.045 over 250 gives about 239. In dark, white at 0.07 over 30 gives
    // about 46. The last argument is the tolerance.
    EXPECT_TRUE(pixelNear(renderWidget(*pill, background), {60, 3},
                          over(dark ? withOpacity(Qt::white, 0.07) : withOpacity(Qt::black, 0.045), background), 3));
    auto* topology = view.heroCard()->topologyPill();
    // Probed at half height because a capsule's round ends leave its corners bare this close to
    // the edge.
    EXPECT_TRUE(pixelNear(renderWidget(*topology, background), {3, topology->height() / 2.0},
                          over(withOpacity(palette.green, 0.18), background), 3));
    auto* row = view.sourceCard()->rows()[0];
    // The fill expected next is a selected row's, so the test stops if the fixture's first source
    // is not selected.
    ASSERT_TRUE(row->model().isSelected);
    EXPECT_TRUE(pixelNear(renderWidget(*row, background), {5, row->height() / 2.0},
                          over(withOpacity(palette.accent, dark ? 0.16 : 0.11), background), 3));
    // The orb's disc starts on the accent at its top-leading side.
    auto* orb = view.heroCard()->orb();
    // The point lies 12 across and 9 up from the centre of the 42 px orb, so 15 away and inside
    // its radius of 21. The tolerance is wider than for the flat fills because the colour shifts
    // across the disc.
    EXPECT_TRUE(pixelNear(renderWidget(*orb, background), {9, 12}, palette.accent, 12));
}

// Runs each test above twice and ends its name in "light" or "dark" instead of an index.
INSTANTIATE_TEST_SUITE_P(Schemes, PopoverRender, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

} // namespace
} // namespace tandrel
