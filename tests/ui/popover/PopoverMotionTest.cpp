// The popover's motion on virtual time: each change is caught by its spring or fade, held at a
// few moments and read back against that curve, and the hero and source cards are rendered half
// way and settled, light and dark (build/<preset>/renders/popover/motion-*.png).
#include "tests/ui/popover/PopoverFixture.h"
#include "tests/ui/popover/model/RoutableApps.h"
#include "ui/kit/Motion.h"
#include "ui/popover/AcousticSyncStrip.h"
#include "ui/popover/AudioSourceCard.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/HeroOrbButton.h"
#include "ui/popover/SourceRow.h"
#include "ui/popover/SpeakerColumn.h"
#include "ui/popover/StereoPairHeroCard.h"
#include "ui/popover/StreamDetailsPanel.h"

#include <QApplication>
#include <QEnterEvent>

#include <functional>
#include <optional>

namespace tandrel {
namespace {

using testing::makeSpeaker;
using testing::PopoverFixture;
using testing::routableApp;

struct MotionOn {
    MotionOn() { Motion::setEnabledForTesting(true); }
    ~MotionOn() { Motion::setEnabledForTesting(false); }
};

class PopoverMotion : public PopoverFixture {
public:
    void TestBody() override {}
    StereoPairHeroCard& hero() { return *host().view().heroCard(); }
    AudioSourceCard& sources() { return *host().view().sourceCard(); }
    SourceRow& row(std::size_t i) { return *sources().rows().at(i); }

    void showPair()
    {
        discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
        assign("L", "R");
        show();
    }
    void withApps()
    {
        monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false)});
    }
    void showStreamingWithDetails(bool dark = false)
    {
        discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
        assign("L", "R");
        create();
        coordinator_->setShowStreamQualityInMenuBar(true);
        show(dark);
        startStream();
    }
};

int msOf(const MotionCurve& curve) { return std::max(1, int(std::lround(curve.durationSeconds() * 1000))); }

// The running motion of `owner` that lasts as long as `curve`; none if there is none.
MotionAnimation* runningMotion(QObject* owner, const MotionCurve& curve)
{
    for (auto* animation : owner->findChildren<MotionAnimation*>(Qt::FindDirectChildrenOnly))
        if (animation->duration() == msOf(curve) && animation->state() != QAbstractAnimation::Stopped)
            return animation;
    return nullptr;
}

// Holds `animation` at `seconds` into its curve; returns how far along the curve it then is.
double holdAt(MotionAnimation* animation, const MotionCurve& curve, double seconds)
{
    animation->pause();
    const int ms = int(std::lround(seconds / curve.durationSeconds() * animation->duration()));
    animation->setCurrentTime(ms);
    return curve.progressAt(double(ms) / animation->duration());
}

struct MotionCase {
    const char* name;
    std::function<void(PopoverMotion&)> setUp; // before motion is on
    std::function<void(PopoverMotion&)> change;
    std::function<QObject*(PopoverMotion&)> owner;
    std::optional<MotionCurve> curve; // none: the change lands at once
    std::function<double(PopoverMotion&)> probe;
    double tolerance;
};

double alphaOf(const QColor& color) { return color.alphaF(); }
// The height a revealed section is given now.
double shownHeight(const QWidget* section)
{
    return section->isHidden() ? 0 : std::min(section->maximumHeight(), section->sizeHint().height());
}

const MotionCase kCases[] = {
    {"stream start: the orb's fill, the hero card's spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) { f.startStream(); }, [](PopoverMotion& f) -> QObject* { return f.hero().orb(); },
     MotionCurve::spring(0.3, 0.82), [](PopoverMotion& f) { return alphaOf(f.hero().orb()->shownFill()); }, 0.004},
    {"stream stop: a speaker's state dot, the same spring",
     [](PopoverMotion& f) {
         f.showPair();
         f.startStream();
         f.host().view().render(); // the sides' connections are read when it draws
     },
     [](PopoverMotion& f) {
         // The sides disconnect as the coordinator says the stream stopped.
         auto disconnect = f.coordinator_->isStreaming().subscribe([&f](bool streaming) {
             f.transmitter_->leftConnected = streaming;
             f.transmitter_->rightConnected = streaming;
         });
         f.coordinator_->stopStreaming(true);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().column(StereoChannelSide::left)->pill(); },
     MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return alphaOf(f.hero().column(StereoChannelSide::left)->pill()->shownDot()); }, 0.004},
    {"details toggle: the panel opens with the card's 0.28 spring over the toggle's own",
     [](PopoverMotion& f) { f.showStreamingWithDetails(); },
     [](PopoverMotion& f) {
         f.hero().detailsToggle()->click();
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().detailsPanel(); }, MotionCurve::spring(0.28, 0.82),
     [](PopoverMotion& f) { return shownHeight(f.hero().detailsPanel()); }, 1},
    {"a running phase with the sync option off: the strip comes with the phase's spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) {
         f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return shownHeight(f.hero().pairStrip()); }, 1},
    {"the sync option turned on: the strip comes with the option's spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) {
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip(); }, MotionCurve::spring(0.28, 0.82),
     [](PopoverMotion& f) { return shownHeight(f.hero().pairStrip()); }, 1},
    {"a speaker assigned from elsewhere: the strip has no spring for it and lands at once",
     [](PopoverMotion& f) {
         f.discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
         f.create();
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.show();
     },
     [](PopoverMotion& f) {
         f.assign("L", "R");
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip(); }, std::nullopt,
     [](PopoverMotion& f) { return f.hero().pairStrip()->isHidden() ? 0.0 : 1.0; }, 0},
    {"a source row's action in the same mode: its fill springs with the action's spring",
     [](PopoverMotion& f) {
         f.withApps();
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.monitor_->setSelected({"radio"});
         f.monitor_->applyToggles = true;
         f.show();
     },
     [](PopoverMotion& f) { f.row(2).rowButton()->click(); }, [](PopoverMotion& f) -> QObject* { return &f.row(2); },
     MotionCurve::spring(0.26, 0.82), [](PopoverMotion& f) { return alphaOf(f.row(2).shownFill()); }, 0.004},
    {"the routing mode changed elsewhere: the rows spring with the card's spring",
     [](PopoverMotion& f) {
         f.withApps();
         f.show();
     },
     [](PopoverMotion& f) {
         f.monitor_->setSelected({"radio"});
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return &f.row(1); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return alphaOf(f.row(1).shownFill()); }, 0.004},
    {"a selection changed elsewhere in the same mode: no spring, at once",
     [](PopoverMotion& f) {
         f.withApps();
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.show();
     },
     [](PopoverMotion& f) {
         f.monitor_->setSelected({"notes"});
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return &f.row(2); }, std::nullopt,
     [](PopoverMotion& f) { return alphaOf(f.row(2).shownFill()); }, 0},
    {"hovering the sync button: its capsule eases out over 0.14 s",
     [](PopoverMotion& f) {
         f.create();
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.showPair();
     },
     [](PopoverMotion& f) {
         auto* button = f.hero().pairStrip()->actionButton();
         QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
         QApplication::sendEvent(button, &enter);
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip()->actionButton(); }, MotionCurve::easeOut(0.14),
     [](PopoverMotion& f) { return alphaOf(f.hero().pairStrip()->actionButton()->shownFill()); }, 0.004},
};

TEST(PopoverMotionCases, EachChangeMovesAlongItsCurve)
{
    for (const MotionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PopoverMotion f;
        c.setUp(f);
        const double from = c.probe(f);
        const MotionOn motionOn;
        c.change(f);
        QObject* owner = c.owner(f);
        if (!c.curve) {
            EXPECT_TRUE(owner->findChildren<MotionAnimation*>(Qt::FindDirectChildrenOnly).isEmpty());
            EXPECT_NE(c.probe(f), from);
            continue;
        }
        MotionAnimation* animation = runningMotion(owner, *c.curve);
        ASSERT_NE(animation, nullptr) << "no motion of " << msOf(*c.curve) << " ms";
        const double moments[] = {0.02, 0.06, 0.12};
        std::vector<std::pair<double, double>> held; // progress along the curve, value shown
        for (const double seconds : moments) {
            const double progress = holdAt(animation, *c.curve, seconds);
            held.emplace_back(progress, c.probe(f));
        }
        animation->setCurrentTime(animation->duration());
        const double to = c.probe(f);
        ASSERT_GT(std::abs(to - from), 5 * c.tolerance) << "nothing moved";
        for (std::size_t i = 0; i < held.size(); ++i)
            EXPECT_NEAR(held[i].second, from + (to - from) * std::clamp(held[i].first, 0.0, 1.0), c.tolerance)
                << moments[i] << " s";
    }
}

// Every motion under `root`, held at `fraction` of its own length.
void holdAll(QWidget* root, double fraction)
{
    for (auto* animation : root->findChildren<MotionAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Stopped)
            continue; // finished, waiting to be deleted
        animation->pause();
        animation->setCurrentTime(int(std::lround(animation->duration() * fraction)));
    }
}

QColor pixelAt(const QImage& image, QWidget* card, QWidget* part, QPointF inPart)
{
    return image.pixelColor(part->mapTo(card, inPart.toPoint()));
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The stream starting (orb, symbol, card springs) and a source row chosen, drawn a quarter of the
// way through and settled: the orb's disc and the row's fill are drawn part of the way between.
TEST(PopoverMotionRenders, HeroAndSourceCardsHalfWayAndSettled)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString scheme = dark ? "dark" : "light";
        PopoverMotion f;
        f.discovery_->setSpeakers({makeSpeaker("Kitchen"), makeSpeaker("Den")});
        f.assign("Kitchen", "Den");
        f.withApps();
        f.monitor_->routing.set(AudioRoutingMode::selectedApps);
        f.monitor_->setSelected({"radio"});
        f.monitor_->singleSource.set(false); // several applications at once
        f.monitor_->applyToggles = true;
        f.show(dark);
        QWidget* hero = &f.hero();
        QWidget* sources = &f.sources();
        const QColor background = f.host().palette().windowBackground;
        const QPointF inDisc(f.hero().orb()->width() / 2.0 - 12, f.hero().orb()->height() / 2.0 - 6);
        const QPointF inRow(5, f.row(2).height() / 2.0);
        const QImage heroBefore = testing::renderWidget(*hero, background);
        const QImage sourcesBefore = testing::renderWidget(*sources, background);

        const MotionOn motionOn;
        f.startStream();
        f.row(2).rowButton()->click();
        holdAll(&f.host().view(), 0.25);
        const QImage heroMid = testing::renderWidget(*hero, background);
        const QImage sourcesMid = testing::renderWidget(*sources, background);
        testing::keepRender(*hero, background, "motion-hero-mid-" + scheme, 2);
        testing::keepRender(*sources, background, "motion-sources-mid-" + scheme, 2);
        holdAll(&f.host().view(), 1);
        const QImage heroSettled = testing::renderWidget(*hero, background);
        const QImage sourcesSettled = testing::renderWidget(*sources, background);
        testing::keepRender(*hero, background, "motion-hero-settled-" + scheme, 2);
        testing::keepRender(*sources, background, "motion-sources-settled-" + scheme, 2);

        const QColor disc[] = {pixelAt(heroBefore, hero, f.hero().orb(), inDisc),
                               pixelAt(heroMid, hero, f.hero().orb(), inDisc),
                               pixelAt(heroSettled, hero, f.hero().orb(), inDisc)};
        EXPECT_GT(distance(disc[0], disc[2]), 40);
        EXPECT_GT(distance(disc[1], disc[0]), 10);
        EXPECT_GT(distance(disc[1], disc[2]), 10);
        const QColor row[] = {pixelAt(sourcesBefore, sources, &f.row(2), inRow),
                              pixelAt(sourcesMid, sources, &f.row(2), inRow),
                              pixelAt(sourcesSettled, sources, &f.row(2), inRow)};
        EXPECT_GT(distance(row[0], row[2]), 8);
        EXPECT_GT(distance(row[1], row[0]), 2);
        EXPECT_GT(distance(row[1], row[2]), 2);
    }
}

} // namespace
} // namespace tandrel
