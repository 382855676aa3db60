// The popover's motion on virtual time: each change is caught by its spring or fade, held at a
// few moments and read back against that curve, and the hero and source cards are rendered half
// way and settled, light and dark (build/<preset>/renders/popover/motion-*.png).
#include "tests/ui/kit/StillAnimationClock.h"
#include "tests/ui/popover/PopoverFixture.h"
#include "tests/ui/popover/model/RoutableApps.h"
#include "ui/kit/Motion.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/popover/AcousticSyncStrip.h"
#include "ui/popover/AudioSourceCard.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/HeroOrbButton.h"
#include "ui/popover/PopoverSoundControlCard.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/RevealMotion.h"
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
using testing::MotionOn;
using testing::PopoverFixture;
using testing::routableApp;

// The fixture the cases and render tests below build as a plain local object, one for each run,
// instead of through TEST_F; the empty TestBody() is what lets it be instantiated. Its helpers are
// public because the table's lambdas work on it from outside.
class PopoverMotion : public PopoverFixture {
public:
    void TestBody() override {}
    StereoPairHeroCard& hero() { return *host().view().heroCard(); }
    AudioSourceCard& sources() { return *host().view().sourceCard(); }
    // Index 0 is the "All Mac Audio" row and the applications follow from 1, so with withApps()
    // row 1 is Radio and row 2 is Notes. An index past the list throws from at().
    SourceRow& row(std::size_t i) { return *sources().rows().at(i); }
    PopoverSoundControlCard& sound() { return *host().view().soundCard(); }
    // Null until a case sets it. The case of a row that appears is probed once before the row
    // exists, so its probe has to read null as 0.
    QWidget* watched = nullptr; // a row a case follows, also once it left the card's list
    QWidget* balanceSection() { return sound().balanceSection(); }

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
    void showSyncStrip()
    {
        // create() runs first because the coordinator is used before show(). The option is then on
        // before the view appears, so the strip is part of the resting state and only a later
        // phase change moves it.
        create();
        coordinator_->setShowAcousticSyncInPopover(true);
        showPair();
    }
    void startListeningLeft()
    {
        coordinator_->setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
        settle();
    }
    // A chosen application routed while capture runs.
    void captureChosenApps()
    {
        // Leaves the "All Mac Audio" row unrouted while capture runs, which is the state
        // routeAllAudio() starts from: that row's status then goes from "System output" to
        // "Playing". A capture that fails to start is reported here, before the probes are read.
        withApps();
        monitor_->routing.set(AudioRoutingMode::selectedApps);
        monitor_->setSelected({"radio"});
        show();
        EXPECT_TRUE(capture_->startCapture().ok());
        settle();
    }
    void routeAllAudio()
    {
        monitor_->routing.set(AudioRoutingMode::allSystemAudio);
        settle();
    }
    // Several applications at once: a switch on each row.
    void showManySources()
    {
        // The mode is set before show(), so the rows begin with switches at rest and
        // turnSingleSourceOn() is the first thing to exchange them for radio buttons.
        withApps();
        monitor_->singleSource.set(false);
        show();
    }
    void turnSingleSourceOn()
    {
        monitor_->singleSource.set(true);
        settle();
    }
    void showTwoApps()
    {
        withApps();
        show();
    }
    // A third application listed as the first one's row is clicked; its row is watched.
    void listMailDuringRowAction()
    {
        // There is no settle() between the new list and the click: the row action itself has to
        // bring the new row in, so that it opens with the action's spring and not with the card's.
        monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false),
                                  routableApp("mail", "Mail", true, true)});
        // The click must rebuild the rows before it returns, since row(3) is read right after it.
        // The order is then All Mac Audio, Radio, Notes, Mail; with only three rows at() would
        // throw.
        row(1).rowButton()->click();
        watched = &row(3);
    }
    // The first application row's frames around its radio button and its switch.
    QWidget* radioFrame() { return row(1).radioButton()->parentWidget(); }
    QWidget* switchFrame() { return row(1).switchControl()->parentWidget(); }
    void showStreamingWithDetails(bool dark = false)
    {
        // The stream starts once the view is shown and, as setUp runs before motion is on, its
        // changes have landed by the time the details toggle is clicked.
        discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
        assign("L", "R");
        create();
        coordinator_->setShowStreamQualityInMenuBar(true);
        show(dark);
        startStream();
    }
};

// Whole milliseconds, to compare with the integer duration() of a Qt animation: a curve lasting
// 0.14 s gives 140. The lower limit of 1 keeps a very short curve from giving a length of 0.
int msOf(const MotionCurve& curve) { return std::max(1, int(std::lround(curve.durationSeconds() * 1000))); }

// The running motions of `owner` that last as long as `curve`: a change may move several looks
// of one widget along the same curve.
std::vector<MotionAnimation*> runningMotions(QObject* owner, const MotionCurve& curve)
{
    // Only direct children count, so a motion inside a nested widget is not credited to `owner`.
    // The match is on length alone, so two curves that round to the same number of milliseconds
    // cannot be told apart. Paused motions still match; stopped ones do not, though they may
    // remain as children until they are deleted.
    std::vector<MotionAnimation*> found;
    for (auto* animation : owner->findChildren<MotionAnimation*>(Qt::FindDirectChildrenOnly))
        if (animation->duration() == msOf(curve) && animation->state() != QAbstractAnimation::Stopped)
            found.push_back(animation);
    return found;
}

// The first of them; none if there is none.
MotionAnimation* runningMotion(QObject* owner, const MotionCurve& curve)
{
    const auto found = runningMotions(owner, curve);
    return found.empty() ? nullptr : found.front();
}

// Holds `animation` at `seconds` into its curve; returns how far along the curve it then is.
double holdAt(MotionAnimation* animation, const MotionCurve& curve, double seconds)
{
    // Paused first, so that the value stays put while the probes read it.
    animation->pause();
    // For 0.06 s into a curve of 0.14 s on a 140 ms animation this is 0.06 / 0.14 * 140 = 60 ms.
    // The progress returned is taken at these rounded milliseconds, 60 / 140 of the way in time,
    // so rounding does not count as an error in the shown value.
    const int ms = int(std::lround(seconds / curve.durationSeconds() * animation->duration()));
    animation->setCurrentTime(ms);
    return curve.progressAt(double(ms) / animation->duration());
}

// One row of the table below. The test calls setUp, probe, change, owner and then probe again, in
// that order. As owner is asked only after the change, it may name a widget that the change itself
// created; probe also runs before the change and has to cope with the widget not being there yet.
struct MotionCase {
    const char* name;
    std::function<void(PopoverMotion&)> setUp; // before motion is on
    std::function<void(PopoverMotion&)> change;
    std::function<QObject*(PopoverMotion&)> owner;
    std::optional<MotionCurve> curve; // none: the change lands at once
    std::function<double(PopoverMotion&)> probe;
    // In the unit of the probe: a share of 1 for opacities and colours, pixels for heights. It
    // also sets how far a case has to move at all, five times this value: more than 0.02 for
    // 0.004, more than 5 pixels for 1. Cases without a curve do not use it.
    double tolerance;
};

double alphaOf(const QColor& color) { return color.alphaF(); }
// A colour channel weighted by its alpha: what moves evenly as one colour turns into another.
double premultipliedRed(const QColor& color) { return color.redF() * color.alphaF(); }
// The height a revealed section is given now.
double shownHeight(const QWidget* section)
{
    // A reveal limits the section through its maximum height, so a section that wants 40 pixels
    // and is limited to 12 counts as 12. Without a limit the maximum is Qt's very large default,
    // and the size hint decides. A hidden section counts as 0 whatever limit it still carries.
    return section->isHidden() ? 0 : std::min(section->maximumHeight(), section->sizeHint().height());
}

// The size `widget` asks for once its layout took in what changed.
QSize laidOutSizeHint(QWidget* widget)
{
    // A changed height limit reaches the parent's size hint only through a posted layout request.
    // Delivering just that kind of event updates the hint without running timers or deleting
    // finished motions that the caller still points to.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget->sizeHint();
}

// The curve in a row is part of what is checked: the motion is looked up by the curve's length, so
// a widget moved by a spring of another length fails as having no motion. Several rows therefore
// repeat one change and differ in the widget they own or in what they probe.
const MotionCase kCases[] = {
    {"stream start: the orb's fill, the hero card's spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) { f.startStream(); }, [](PopoverMotion& f) -> QObject* { return f.hero().orb(); },
     MotionCurve::spring(0.3, 0.82), [](PopoverMotion& f) { return alphaOf(f.hero().orb()->shownFill()); }, 0.004},
    {"stream start: the stream pill's tint, the same spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) { f.startStream(); }, [](PopoverMotion& f) -> QObject* { return f.hero().streamPill(); },
     MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return premultipliedRed(f.hero().streamPill()->shownColors().surface.fill); }, 0.004},
    {"stream start: the pill's title turns white with its tint",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) { f.startStream(); }, [](PopoverMotion& f) -> QObject* { return f.hero().streamPill(); },
     MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return premultipliedRed(f.hero().streamPill()->shownColors().foreground); }, 0.004},
    {"stream start: the topology pill fades in with the same spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) { f.startStream(); }, [](PopoverMotion& f) -> QObject* { return f.hero().topologyPill(); },
     MotionCurve::spring(0.3, 0.82), [](PopoverMotion& f) { return shownOpacity(f.hero().topologyPill()); }, 0.004},
    {"stream start: the new status line fades in with the same spring over the connecting one",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) { f.startStream(); }, [](PopoverMotion& f) -> QObject* { return f.hero().statusLine(); },
     MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return f.hero().statusLine()->textOpacity("Streaming stereo"); }, 0.004},
    {"stream stop: a speaker's state dot, the same spring",
     [](PopoverMotion& f) {
         f.showPair();
         f.startStream();
         f.host().view().render(); // the sides' connections are read when it draws
     },
     [](PopoverMotion& f) {
         // The sides disconnect as the coordinator says the stream stopped.
         auto disconnect = f.coordinator_->isStreaming().subscribe([&f](bool streaming) {
             // Both flags follow the streaming value from inside its own notice, so they are
             // already down when the pill is next drawn and its dot can change together with the
             // end of the stream.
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
         // The option is left off here, so it is the running phase alone that brings the strip,
         // and the motion has to be the phase's 0.3 spring.
         f.coordinator_->setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return shownHeight(f.hero().pairStrip()); }, 1},
    {"the sync option turned on: the strip comes with the option's spring",
     [](PopoverMotion& f) { f.showPair(); },
     [](PopoverMotion& f) {
         // The same strip and the same probe as in the case before, with another trigger: the
         // motion now has to have the length of the 0.28 spring.
         f.coordinator_->setShowAcousticSyncInPopover(true);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip(); }, MotionCurve::spring(0.28, 0.82),
     [](PopoverMotion& f) { return shownHeight(f.hero().pairStrip()); }, 1},
    {"a calibration starting: the strip's text cross-fades to the phase's with the phase's spring",
     [](PopoverMotion& f) { f.showSyncStrip(); }, [](PopoverMotion& f) { f.startListeningLeft(); },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip()->text(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return f.hero().pairStrip()->text()->textOpacity("Testing Left\u2026"); }, 0.004},
    {"a speaker assigned from elsewhere: the strip has no spring for it and lands at once",
     [](PopoverMotion& f) {
         // The speakers are known but neither side is assigned yet, so that assign() is the whole
         // change. A probe of 0 or 1 is enough, because a case without a curve only asks that the
         // value differs and that no motion exists.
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
    {"the balance option turned on: the balance section opens with the card's spring",
     [](PopoverMotion& f) { f.show(); },
     [](PopoverMotion& f) {
         // The section is at rest and closed at this point, so its probe starts from 0 and ends at
         // its full height.
         f.coordinator_->setShowBalanceInPopover(true);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.balanceSection(); }, MotionCurve::spring(0.26, 0.86),
     [](PopoverMotion& f) { return shownHeight(f.balanceSection()); }, 1},
    {"a source row's action in the same mode: its fill springs with the action's spring",
     [](PopoverMotion& f) {
         // The mode is selectedApps before the click, so the click alters the selection only and
         // the fill has to take the action's 0.26 spring; a change of mode would bring the card's
         // 0.3 spring. applyToggles is set in the cases where the click itself has to alter the
         // selection.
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
         // The selection is set before the mode and both come before the one settle(), so the rows
         // go straight to the look of chosen applications.
         f.monitor_->setSelected({"radio"});
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return &f.row(1); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return alphaOf(f.row(1).shownFill()); }, 0.004},
    {"the routing mode changed elsewhere: the summary fades in with the card's spring",
     [](PopoverMotion& f) {
         f.withApps();
         f.show();
     },
     [](PopoverMotion& f) {
         f.monitor_->setSelected({"radio"});
         f.monitor_->routingSummary = "Radio";
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.settle();
     },
     [](PopoverMotion& f) -> QObject* { return f.sources().summary(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return shownOpacity(f.sources().summary()); }, 0.004},
    {"a source row's action: the old summary fades out with the action's spring as the new one comes",
     [](PopoverMotion& f) {
         f.withApps();
         f.monitor_->routing.set(AudioRoutingMode::selectedApps);
         f.monitor_->setSelected({"radio"});
         f.monitor_->routingSummary = "Radio";
         f.monitor_->singleSource.set(false);
         f.monitor_->applyToggles = true;
         f.show();
     },
     [](PopoverMotion& f) {
         // Assigned before the click, so that the redraw caused by the row action finds the new
         // text. The probe asks for the old text "Radio", so its value falls; the test's
         // interpolation works in either direction.
         f.monitor_->routingSummary = "Radio + Notes";
         f.row(2).switchControl()->click();
     },
     [](PopoverMotion& f) -> QObject* { return f.sources().summary(); }, MotionCurve::spring(0.26, 0.82),
     [](PopoverMotion& f) { return f.sources().summary()->textOpacity("Radio"); }, 0.004},
    {"all audio routed while capturing: \"Playing\" and the bolder title cross-fade in with the card's spring",
     [](PopoverMotion& f) { f.captureChosenApps(); }, [](PopoverMotion& f) { f.routeAllAudio(); },
     [](PopoverMotion& f) -> QObject* { return f.row(0).rowButton(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return f.row(0).rowButton()->statusOpacity("Playing"); }, 0.004},
    {"all audio routed while capturing: \"System output\" fades out under it",
     [](PopoverMotion& f) { f.captureChosenApps(); }, [](PopoverMotion& f) { f.routeAllAudio(); },
     [](PopoverMotion& f) -> QObject* { return f.row(0).rowButton(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return f.row(0).rowButton()->statusOpacity("System output"); }, 0.004},
    {"an application listed during a row action: its row opens with the action's spring",
     [](PopoverMotion& f) { f.showTwoApps(); }, [](PopoverMotion& f) { f.listMailDuringRowAction(); },
     [](PopoverMotion& f) -> QObject* { return f.watched; }, MotionCurve::spring(0.26, 0.82),
     [](PopoverMotion& f) { return f.watched ? shownHeight(f.watched) : 0.0; }, 1},
    {"an application listed during a row action: the gap above its row opens with the row",
     [](PopoverMotion& f) { f.showTwoApps(); }, [](PopoverMotion& f) { f.listMailDuringRowAction(); },
     [](PopoverMotion& f) -> QObject* { return f.watched; }, MotionCurve::spring(0.26, 0.82),
     [](PopoverMotion& f) { return double(laidOutSizeHint(&f.sources()).height()); }, 1},
    {"an application gone during a row action: its row closes with the action's spring",
     [](PopoverMotion& f) {
         // Kept before the change, as the row leaves rows() with the click and can no longer be
         // reached by its index while it closes.
         f.withApps();
         f.show();
         f.watched = &f.row(2);
     },
     [](PopoverMotion& f) {
         // The Radio row stays listed and is the one clicked, which makes the removal part of a
         // row action. Nothing settles in between, for the same reason as with a row that is
         // added.
         f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true)});
         f.row(1).rowButton()->click();
     },
     [](PopoverMotion& f) -> QObject* { return f.watched; }, MotionCurve::spring(0.26, 0.82),
     [](PopoverMotion& f) { return f.watched ? shownHeight(f.watched) : 0.0; }, 1},
    {"single-source mode turned on elsewhere: the radio button fades in over the switch",
     [](PopoverMotion& f) { f.showManySources(); }, [](PopoverMotion& f) { f.turnSingleSourceOn(); },
     [](PopoverMotion& f) -> QObject* { return f.radioFrame(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return shownOpacity(f.radioFrame()); }, 0.004},
    {"single-source mode turned on elsewhere: the switch fades out under it",
     [](PopoverMotion& f) { f.showManySources(); }, [](PopoverMotion& f) { f.turnSingleSourceOn(); },
     [](PopoverMotion& f) -> QObject* { return f.switchFrame(); }, MotionCurve::spring(0.3, 0.82),
     [](PopoverMotion& f) { return shownOpacity(f.switchFrame()); }, 0.004},
    {"a selection changed elsewhere in the same mode: no spring, at once",
     [](PopoverMotion& f) {
         // Chosen applications with Notes not among them, so the later selection changes the row's
         // fill without touching the mode. The fill must then have its new value at once, with no
         // motion on the row.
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
         // The hover is simulated by sending the enter event straight to the button, so the test
         // does not depend on where the real pointer is. sendEvent() returns after the button has
         // handled it, which is why no settle() follows.
         QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
         QApplication::sendEvent(button, &enter);
     },
     [](PopoverMotion& f) -> QObject* { return f.hero().pairStrip()->actionButton(); }, MotionCurve::easeOut(0.14),
     [](PopoverMotion& f) { return alphaOf(f.hero().pairStrip()->actionButton()->shownFill()); }, 0.004},
};

// Each case is read at rest, changed, held at three moments and run to its end. Each held value
// must then lie as far between the two resting values as the curve says: from 0 to 0.8 with the
// curve half way, 0.4 is expected, give or take the tolerance.
TEST(PopoverMotionCases, EachChangeMovesAlongItsCurve)
{
    for (const MotionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PopoverMotion f;
        c.setUp(f);
        const double from = c.probe(f);
        // Motion is switched on only after `from` is read. Turned on earlier, it would let the
        // steps of setUp animate too, and `from` could be a value still on its way.
        const MotionOn motionOn;
        c.change(f);
        QObject* owner = c.owner(f);
        if (!c.curve) {
            // Finished motions would be found here as well, so this asks that none was started on
            // the owner, not merely that none is still running.
            EXPECT_TRUE(owner->findChildren<MotionAnimation*>(Qt::FindDirectChildrenOnly).isEmpty());
            EXPECT_NE(c.probe(f), from);
            continue;
        }
        // All motions of this length are held together, since the probe may read any of the looks
        // they move, and one left running would blur the reading.
        const auto together = runningMotions(owner, *c.curve);
        ASSERT_FALSE(together.empty()) << "no motion of " << msOf(*c.curve) << " ms";
        const double moments[] = {0.02, 0.06, 0.12};
        std::vector<std::pair<double, double>> held; // progress along the curve, value shown
        for (const double seconds : moments) {
            // The motions share one duration, so each is held at the same millisecond and the last
            // progress returned holds for all of them.
            double progress = 0;
            for (auto* animation : together)
                progress = holdAt(animation, *c.curve, seconds);
            held.emplace_back(progress, c.probe(f));
        }
        // Reaching the end stops each motion. The pointers stay usable through the loop, as a
        // finished motion is deleted only later, by a posted event that nothing here delivers.
        for (auto* animation : together)
            animation->setCurrentTime(animation->duration());
        // The target is read from the finished state, so the table needs no expected end values
        // and holds whatever the font or palette.
        const double to = c.probe(f);
        // Without this a case in which nothing changed would pass, since each held value would
        // equal both ends.
        ASSERT_GT(std::abs(to - from), 5 * c.tolerance) << "nothing moved";
        // Progress is limited to 0 to 1, so a spring that runs past its end must not show it:
        // between 0 and 100 pixels, a progress of 1.02 still expects 100.
        for (std::size_t i = 0; i < held.size(); ++i)
            EXPECT_NEAR(held[i].second, from + (to - from) * std::clamp(held[i].first, 0.0, 1.0), c.tolerance)
                << moments[i] << " s";
    }
}

// The balance section's content, top and bottom edges in the section, once laid out.
std::pair<int, int> contentEdges(QWidget* section)
{
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Start values that the first child replaces. Hidden children are counted too; a section
    // without any child would give the largest widget size as its top and 0 as its bottom.
    int top = QWIDGETSIZE_MAX;
    int bottom = 0;
    for (auto* child : section->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        top = std::min(top, child->geometry().top());
        // QRect::bottom() is the last row inside the rectangle, so a child at 0 with a height of
        // 40 gives 39, and the added 1 makes it the edge at 40.
        bottom = std::max(bottom, child->geometry().bottom() + 1);
    }
    return {top, bottom};
}

// The balance section comes down from its top edge whole while it opens and goes back up as it
// closes: its content keeps its height, its bottom at the section's bottom edge.
TEST(PopoverMotionCases, BalanceSectionSlidesFromItsTopEdge)
{
    PopoverMotion f;
    f.create();
    f.coordinator_->setShowBalanceInPopover(true);
    f.show();
    QWidget* section = f.balanceSection();
    // Measured with the section open and motion off, to give the full height that the moving
    // content is compared with. The option is then turned off again so that the first pass starts
    // from a closed section.
    const auto [restTop, restBottom] = contentEdges(section);
    const int full = restBottom - restTop;
    ASSERT_EQ(restTop, 0);
    f.coordinator_->setShowBalanceInPopover(false);
    f.settle();
    ASSERT_TRUE(section->isHidden());

    const MotionCurve curve = MotionCurve::spring(0.26, 0.86);
    const MotionOn motionOn;
    // Opening comes first and runs to its end, which leaves the open section that the closing pass
    // starts from.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "opening" : "closing");
        f.coordinator_->setShowBalanceInPopover(shown);
        f.settle();
        MotionAnimation* animation = runningMotion(section, curve);
        ASSERT_NE(animation, nullptr);
        for (const double seconds : {0.03, 0.08}) {
            SCOPED_TRACE(seconds);
            const double progress = holdAt(animation, curve, seconds);
            // Progress runs from 0 to 1 in both directions, so closing has to be turned round.
            // With a full height of 60 and a progress of 0.7 while closing, 0.3 is open: the
            // bottom edge is expected at 18 and, the content keeping its height, its top at -42.
            const double opened = shown ? progress : 1 - progress;
            // Keeps the held moments well inside the movement; close to either end a section that
            // jumped could pass the checks below.
            ASSERT_GT(opened, 0.1);
            ASSERT_LT(opened, 0.9);
            const auto [top, bottom] = contentEdges(section);
            EXPECT_EQ(bottom - top, full);
            EXPECT_NEAR(bottom, opened * full, 1.5);
            EXPECT_NEAR(section->height(), opened * full, 1.5);
        }
        animation->setCurrentTime(animation->duration());
        f.settle();
        EXPECT_EQ(section->isHidden(), !shown);
        // Rendering first fits the window to its content and runs pending events, so the edges
        // read next are those of the section at rest.
        f.host().render();
        if (shown) {
            EXPECT_EQ(contentEdges(section), std::make_pair(0, full)) << section->height();
        }
    }
}

// Every motion under `root`, held at `fraction` of its own length.
void holdAll(QWidget* root, double fraction)
{
    // Unlike runningMotions(), this takes in every level below `root` and curves of any length. A
    // fraction is a share of each motion's own time, not of its progress: 0.25 holds a 140 ms
    // motion at 35 ms. A fraction of 1 brings them all to their end.
    for (auto* animation : root->findChildren<MotionAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Stopped)
            continue; // finished, waiting to be deleted
        animation->pause();
        animation->setCurrentTime(int(std::lround(animation->duration() * fraction)));
    }
}

// An application listed between two others during a row action: its row opens at its place in
// the list, and the rows around it keep their widgets.
TEST(PopoverMotionCases, NewSourceRowOpensAtItsPlace)
{
    PopoverMotion f;
    f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("mail", "Mail", true, true)});
    f.show();
    // Three rows: All Mac Audio, Radio and Mail. Mail's widget, before[2], has to come back at
    // index 3, so comparing the pointers catches a list that hands its widgets on to other
    // applications.
    const std::vector<SourceRow*> before = f.sources().rows();
    const MotionOn motionOn;
    f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false),
                                routableApp("mail", "Mail", true, true)});
    f.row(1).rowButton()->click();
    ASSERT_EQ(f.sources().rows().size(), 4u);
    SourceRow* notes = &f.row(2);
    EXPECT_EQ(f.sources().rows(), (std::vector<SourceRow*> {before[0], before[1], notes, before[2]}));
    EXPECT_EQ(notes->model().title, "Notes");
    // Early enough in the motion for the new row to be partly open, which the strict limits on its
    // height below rely on.
    holdAll(&f.host().view(), 0.12);
    f.host().render();
    EXPECT_GT(notes->height(), 0);
    EXPECT_LT(notes->height(), notes->sizeHint().height());
    EXPECT_GT(notes->y(), before[1]->y());
    EXPECT_LT(notes->y(), before[2]->y());
}

QColor pixelAt(const QImage& image, QWidget* card, QWidget* part, QPointF inPart)
{
    // `inPart` is in the part's own coordinates. The mapped point is used directly as a pixel
    // index, so `image` has to be a render of the whole card at one pixel per unit.
    return image.pixelColor(part->mapTo(card, inPart.toPoint()));
}

// The largest difference in a single channel, with alpha ignored: (10, 20, 30) against (15, 50,
// 30) gives 30.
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
        // The three points are fixed before anything moves and used again for each render, so the
        // comparisons are between the same spots before, during and after the change.
        const QPointF inDisc(f.hero().orb()->width() / 2.0 - 12, f.hero().orb()->height() / 2.0 - 6);
        const QPointF inPill(8, f.hero().streamPill()->height() / 2.0); // left of the title
        const QPointF inRow(5, f.row(2).height() / 2.0);
        // Taken before motion is on, as the resting look the later renders are compared with.
        const QImage heroBefore = testing::renderWidget(*hero, background);
        const QImage sourcesBefore = testing::renderWidget(*sources, background);

        const MotionOn motionOn;
        f.startStream();
        f.row(2).rowButton()->click();
        // The stream start and the row action have both begun by now, so one call holds the
        // motions of both cards at the same share of their lengths.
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
        // First the two ends must clearly differ, then the held colour must differ from both. With
        // ends 48 apart, a middle that is 12 from the start and 36 from the end passes; one that
        // has jumped to either end gives 0 and fails.
        EXPECT_GT(distance(disc[0], disc[2]), 40);
        EXPECT_GT(distance(disc[1], disc[0]), 10);
        EXPECT_GT(distance(disc[1], disc[2]), 10);
        const QColor pill[] = {pixelAt(heroBefore, hero, f.hero().streamPill(), inPill),
                               pixelAt(heroMid, hero, f.hero().streamPill(), inPill),
                               pixelAt(heroSettled, hero, f.hero().streamPill(), inPill)};
        EXPECT_GT(distance(pill[0], pill[2]), 40);
        EXPECT_GT(distance(pill[1], pill[0]), 10);
        EXPECT_GT(distance(pill[1], pill[2]), 10);
        const QColor row[] = {pixelAt(sourcesBefore, sources, &f.row(2), inRow),
                              pixelAt(sourcesMid, sources, &f.row(2), inRow),
                              pixelAt(sourcesSettled, sources, &f.row(2), inRow)};
        // The limits are lower than for the orb and the pill: the row only has to change by more
        // than 8 in a channel, and the held colour by more than 2 from each end.
        EXPECT_GT(distance(row[0], row[2]), 8);
        EXPECT_GT(distance(row[1], row[0]), 2);
        EXPECT_GT(distance(row[1], row[2]), 2);
    }
}

// The balance option turned on, drawn part of the way and settled: the section's lower part shows
// faintly where its top will be, the slider row not yet in its place.
TEST(PopoverMotionRenders, BalanceSectionPartOfTheWayAndSettled)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString scheme = dark ? "dark" : "light";
        PopoverMotion f;
        f.create();
        // Set before the view is shown, so the section opens with its slider already off centre
        // and no change of the balance itself mixes into the motion.
        f.dsp().balance.set(-0.125f);
        f.show(dark);
        QWidget* card = &f.sound();
        const QColor background = f.host().palette().windowBackground;
        const int closedHeight = card->height();

        const MotionOn motionOn;
        f.coordinator_->setShowBalanceInPopover(true);
        f.settle();
        holdAll(&f.host().view(), 0.15);
        // The held height reaches the card through layout events, so they have to run before the
        // card is measured. The motions are paused and do not advance meanwhile.
        f.settle();
        f.host().render();
        const int midHeight = card->height();
        testing::keepRender(*card, background, "motion-balance-mid-" + scheme, 2);
        holdAll(&f.host().view(), 1);
        f.settle();
        f.host().render();
        testing::keepRender(*card, background, "motion-balance-settled-" + scheme, 2);
        EXPECT_GT(midHeight, closedHeight);
        EXPECT_LT(midHeight, card->height());
    }
}

// A calibration starting, drawn part of the way and settled: the resting label, in its own font
// and colour, fades out under the phase's text.
TEST(PopoverMotionRenders, SyncStripTextPartOfTheWayAndSettled)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString scheme = dark ? "dark" : "light";
        PopoverMotion f;
        f.create();
        f.coordinator_->setShowAcousticSyncInPopover(true);
        f.showPair();
        // showPair() takes no scheme and shows the view in the default one, so dark is set
        // afterwards. It has to happen before motion is turned on and before the background colour
        // is read.
        if (dark)
            f.host().setDark(true);
        QWidget* strip = f.hero().pairStrip();
        const QColor background = f.host().palette().windowBackground;
        const MotionOn motionOn;
        f.startListeningLeft();
        holdAll(&f.host().view(), 0.12);
        testing::keepRender(*strip, background, "motion-strip-mid-" + scheme, 2);
        // Wide limits, as this only shows that the text is caught between absent and complete; the
        // case table checks the exact course of the same fade. At the end the opacity must be
        // exactly 1.
        EXPECT_GT(f.hero().pairStrip()->text()->textOpacity("Testing Left\u2026"), 0.05);
        EXPECT_LT(f.hero().pairStrip()->text()->textOpacity("Testing Left\u2026"), 0.95);
        holdAll(&f.host().view(), 1);
        testing::keepRender(*strip, background, "motion-strip-settled-" + scheme, 2);
        EXPECT_EQ(f.hero().pairStrip()->text()->textOpacity("Testing Left\u2026"), 1);
    }
}

// An application gone during a row action, drawn part of the way and settled: its row fades as
// it closes; once closed, the next redraw lets it go.
TEST(PopoverMotionRenders, SourceRowClosingPartOfTheWayAndGone)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString scheme = dark ? "dark" : "light";
        PopoverMotion f;
        f.withApps();
        f.show(dark);
        QWidget* card = &f.sources();
        const QColor background = f.host().palette().windowBackground;
        const MotionOn motionOn;
        f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true)});
        f.row(1).rowButton()->click();
        holdAll(&f.host().view(), 0.12);
        f.host().render();
        testing::keepRender(*card, background, "motion-sources-row-closing-mid-" + scheme, 2);
        // All Mac Audio, Radio and the closing Notes row: a row that has left the list stays a
        // child of the card until its motion has ended.
        EXPECT_EQ(card->findChildren<SourceRow*>().size(), 3);
        holdAll(&f.host().view(), 1);
        f.settle(); // the monitor's own notice redraws the card
        // Rows released with deleteLater() are not destroyed by ordinary event processing outside
        // a running event loop. Without this the count of the card's children below would still
        // include the closed row.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.host().render();
        testing::keepRender(*card, background, "motion-sources-row-closing-settled-" + scheme, 2);
        EXPECT_EQ(card->findChildren<SourceRow*>().size(), 2);
    }
}

// An application in the middle of the list gone during a row action, drawn part of the way and
// settled: its own row closes where it is, still showing its application, while the rows around
// it keep their widgets and texts; once closed, the next redraw lets it go.
TEST(PopoverMotionRenders, MiddleSourceRowClosesInPlace)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString scheme = dark ? "dark" : "light";
        PopoverMotion f;
        f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("notes", "Notes", true, false),
                                    routableApp("mail", "Mail", true, true)});
        f.show(dark);
        QWidget* card = &f.sources();
        const QColor background = f.host().palette().windowBackground;
        // Holds the closing Notes row as well, so the whole vector may be used only until the
        // deferred deletion further down; after that the test goes by `kept`.
        const std::vector<SourceRow*> before = f.sources().rows();
        SourceRow* notes = before.at(2);
        const int fullHeight = notes->height();
        const auto titles = [](const std::vector<SourceRow*>& rows) {
            std::vector<std::string> found;
            for (const auto* row : rows)
                found.push_back(row->model().title);
            return found;
        };

        const MotionOn motionOn;
        f.monitor_->setVisibleApps({routableApp("radio", "Radio", true, true), routableApp("mail", "Mail", true, true)});
        f.row(1).rowButton()->click();
        // Skips before[2], the Notes row. The same three widgets have to make up the list right
        // after the click and again at the end.
        const std::vector<SourceRow*> kept = {before[0], before[1], before[3]};
        EXPECT_EQ(f.sources().rows(), kept);
        holdAll(&f.host().view(), 0.12);
        f.host().render();
        testing::keepRender(*card, background, "motion-sources-middle-row-closing-mid-" + scheme, 2);
        // Read from the old vector in the middle of the motion: it shows that Notes keeps its own
        // title while closing and that Mail has not been moved into its widget.
        EXPECT_EQ(titles(before), (std::vector<std::string> {"All Mac Audio", "Radio", "Notes", "Mail"}));
        EXPECT_FALSE(notes->isHidden());
        EXPECT_GT(notes->height(), 0);
        EXPECT_LT(notes->height(), fullHeight);
        // The row fades as well as shrinks, so height and opacity both have to be strictly between
        // their ends at this moment.
        EXPECT_GT(shownOpacity(notes), 0.05);
        EXPECT_LT(shownOpacity(notes), 0.95);
        EXPECT_GT(notes->y(), before[1]->y()); // in its place, between the rows around it
        EXPECT_LT(notes->y(), before[3]->y());

        holdAll(&f.host().view(), 1);
        f.settle(); // the monitor's own notice redraws the card
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f.host().render();
        testing::keepRender(*card, background, "motion-sources-middle-row-closing-settled-" + scheme, 2);
        EXPECT_EQ(f.sources().rows(), kept);
        EXPECT_EQ(titles(kept), (std::vector<std::string> {"All Mac Audio", "Radio", "Mail"}));
        EXPECT_EQ(card->findChildren<SourceRow*>().size(), 3);
        // The gap above a row is drawn by none and hovers none.
        EXPECT_EQ(kept[2]->y(), kept[1]->geometry().bottom() + 1);
        // The rows touch, so the gap belongs to the top of the lower row. A point 3 pixels down
        // must hit no widget at all, while one 8 pixels down must hit the row's button.
        EXPECT_EQ(card->childAt(kept[2]->mapTo(card, QPoint(kept[2]->width() / 2, 3))), nullptr);
        EXPECT_EQ(card->childAt(kept[2]->mapTo(card, QPoint(kept[2]->width() / 2, 8))), kept[2]->rowButton());
    }
}

// The largest difference of a colour channel between two renders of `card` over `part`.
int areaDistance(const QImage& a, const QImage& b, QWidget* card, QWidget* part)
{
    // The part's present place is used for both images, so call this once the layout they share
    // has settled. QRect's bottom and right are still inside the area, hence the <= in the loops.
    const QRect area(part->mapTo(card, QPoint(0, 0)), part->size());
    int largest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            largest = std::max(largest, distance(a.pixelColor(x, y), b.pixelColor(x, y)));
    return largest;
}

// Chosen applications and single-source mode arriving together: the summary fades in and the
// switches give way to radio buttons, drawn part of the way through (both controls faintly, the
// summary half there) and settled.
TEST(PopoverMotionRenders, SourceCardSummaryAndControlsHalfWayAndSettled)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString scheme = dark ? "dark" : "light";
        PopoverMotion f;
        f.withApps();
        // Set before the first render, so that `before` shows switches and no summary, and both
        // parts have something to change into.
        f.monitor_->singleSource.set(false);
        f.show(dark);
        QWidget* card = &f.sources();
        const QColor background = f.host().palette().windowBackground;
        const QImage before = testing::renderWidget(*card, background);

        const MotionOn motionOn;
        // Selection, summary, mode and single-source setting all change before one settle(), so
        // the summary's fade and the exchange of controls run side by side and can be held
        // together.
        f.monitor_->setSelected({"radio"});
        f.monitor_->routingSummary = "Radio";
        f.monitor_->routing.set(AudioRoutingMode::selectedApps);
        f.monitor_->singleSource.set(true);
        f.settle();
        holdAll(&f.host().view(), 0.15);
        const QImage mid = testing::renderWidget(*card, background);
        testing::keepRender(*card, background, "motion-sources-mode-mid-" + scheme, 2);
        holdAll(&f.host().view(), 1);
        const QImage settled = testing::renderWidget(*card, background);
        testing::keepRender(*card, background, "motion-sources-mode-settled-" + scheme, 2);

        ASSERT_FALSE(f.sources().summary()->isHidden());
        EXPECT_TRUE(f.row(2).switchControl()->parentWidget()->isHidden());
        // Two levels up from the radio button: its frame, then the widget that holds the frame.
        // That outer area stays the same while the controls inside it are exchanged, so it can be
        // compared across all three renders.
        QWidget* controls = f.row(2).radioButton()->parentWidget()->parentWidget();
        for (QWidget* part : {static_cast<QWidget*>(f.sources().summary()), controls}) {
            SCOPED_TRACE(part == controls ? "controls" : "summary");
            // areaDistance() gives the largest difference, so one pixel that changes enough is
            // sufficient. The held render has to differ from both ends, which rules out a part
            // that appears or vanishes at once.
            EXPECT_GT(areaDistance(before, settled, card, part), 40);
            EXPECT_GT(areaDistance(mid, before, card, part), 10);
            EXPECT_GT(areaDistance(mid, settled, card, part), 10);
        }
    }
}

} // namespace
} // namespace tandrel
