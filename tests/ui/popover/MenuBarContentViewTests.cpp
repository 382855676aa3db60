// The popover on a real coordinator over the coordinator's doubles: what it shows and what its
// controls call.
#include "tests/ui/popover/PopoverFixture.h"
#include "tests/ui/popover/model/RoutableApps.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/Motion.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelFluidSlider.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/kit/TandrelTouchIconButton.h"
#include "ui/popover/AcousticSyncStrip.h"
#include "ui/popover/AudioSourceCard.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/HeroOrbButton.h"
#include "ui/popover/LiquidGlassRadioIndicator.h"
#include "ui/popover/PopoverFooter.h"
#include "ui/popover/PopoverGlyph.h"
#include "ui/popover/PopoverSoundControlCard.h"
#include "ui/popover/PopoverText.h"
#include "ui/popover/RevealMotion.h"
#include "ui/popover/SliderStyleVUMeterBar.h"
#include "ui/popover/SourceRow.h"
#include "ui/popover/SpeakerColumn.h"
#include "ui/popover/StereoPairHeroCard.h"
#include "ui/popover/StreamDetailsPanel.h"
#include "ui/popover/model/SyncStripModel.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QTest>

#include <gmock/gmock.h>

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using testing::makeSpeaker;

// The tests share one pattern: set up the doubles, show the popover, click a control, then check
// both the widgets and the calls that the doubles recorded. Settings that must hold from the first
// appearance are made between create() and show(). The records run through the whole test, so a
// check on a count includes what earlier steps did.
class PopoverTest : public testing::PopoverFixture {
protected:
    // These look the card up anew on each call and need a shown popover, since they go through the
    // host's view.
    StereoPairHeroCard& hero() { return *host().view().heroCard(); }
    PopoverSoundControlCard& sound() { return *host().view().soundCard(); }
    AudioSourceCard& sources() { return *host().view().sourceCard(); }
    std::size_t starts() const { return transmitter_->count("startSynchronizedStream"); }
    // The selection calls the process monitor got, without the coordinator's own refreshes.
    std::vector<std::string> selectionCalls() const
    {
        // Keeps entries such as "toggleAppSelection:notes" in the order of the calls, so the tests
        // can check order and argument together.
        std::vector<std::string> calls;
        for (const auto& call : monitor_->calls)
            if (call.starts_with("toggle") || call.starts_with("select"))
                calls.push_back(call);
        return calls;
    }
    void click(QWidget* widget, Qt::KeyboardModifiers modifiers = {}, QPoint at = {})
    {
        // A null point means the middle of the widget. That includes (0, 0), so the exact top left
        // corner cannot be clicked this way. The settle afterwards lets queued changes reach the
        // widgets before the test reads them.
        QTest::mouseClick(widget, Qt::LeftButton, modifiers, at.isNull() ? widget->rect().center() : at);
        settle();
    }
    void setPhase(AcousticCalibrationPhase phase)
    {
        // Sets the phase directly, with no flow behind it, so the strip can be tested in a phase
        // without a microphone or a stream.
        coordinator_->setCalibrationPhase(std::move(phase));
        settle();
    }
    // The calibration flows wait an hour of main-queue time for the microphone permission, so a
    // run that a button starts stays at its first phase until the test lets the answer come.
    void holdFlowsAtThePermission()
    {
        // An undetermined status makes a flow ask, and the hour keeps it waiting there. The answer
        // that comes in the end is no, so the flow finishes without recording anything.
        permission_->status = MicrophoneAuthorizationStatus::notDetermined;
        permission_->answer = false;
        permission_->delay = std::chrono::hours(1);
    }
    // Cancels the run from the strip and lets its flow end; the next run asks again.
    void cancelRun(AcousticSyncStrip& strip)
    {
        click(strip.cancelButton());
        // The cancelled flow still waits for its answer. Passing the hour delivers it now, or it
        // could arrive in the middle of a later run.
        loop_.advance(std::chrono::hours(1));
        settle();
        // With the question answered, the next run would not stop at the permission, and runs()
        // would not find it there.
        permission_->status = MicrophoneAuthorizationStatus::notDetermined;
    }
    bool runs(bool latencyOnly) const
    {
        // True while a run waits at the permission, so it goes with holdFlowsAtThePermission().
        // The second part tells a latency measurement from a pair alignment, which share this
        // phase.
        return coordinator_->calibrationPhase().get() == AcousticCalibrationPhase::requestingPermission()
            && coordinator_->isMeasuringLatencyOnly().get() == latencyOnly;
    }
    std::size_t cancels() const
    {
        // Cancelling leaves no call on a double, so it is counted by its log line. The lines are
        // taken once, so that both iterators belong to the same list.
        const auto lines = log_->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const auto& line) { return line.find("Synchronisation acoustique annul") != line.npos; });
    }
};

// An entry's text as the menu shows it, its mnemonic marks taken out the way Qt does.
QString shownText(const QAction* action) { return action->iconText(); }

// The menu's entries as shown: section titles in brackets, "-" for a divider, "✓" on the checked
// one, "(off)" on a disabled one.
std::vector<std::string> menuLines(QMenu& menu)
{
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        // A section title is a separator with a text, and a divider is one without, so the text
        // decides between brackets and "-".
        std::string line = action->isSeparator() && action->text().isEmpty() ? "-" : shownText(action).toStdString();
        if (action->isSeparator() && !action->text().isEmpty())
            line = "[" + line + "]";
        if (action->isChecked())
            line += " \u2713";
        if (!action->isEnabled())
            line += " (off)";
        lines.push_back(line);
    }
    return lines;
}

QAction* menuAction(QMenu& menu, const QString& text)
{
    // Compares the text as shown, so callers write "Swap Left & Right" with one ampersand. The
    // first match wins, and the menu keeps ownership of the action.
    for (QAction* action : menu.actions())
        if (shownText(action) == text)
            return action;
    ADD_FAILURE() << "no menu action " << text.toStdString();
    return nullptr;
}

TEST_F(PopoverTest, WithoutSpeakersNothingCanStartAndTheMenuIsSearching)
{
    create();
    // The setting is on, so the strips checked below are hidden for want of speakers and not
    // because of the setting.
    coordinator_->setShowAcousticSyncInPopover(true);
    auto& view = show();

    EXPECT_EQ(hero().orb()->symbolName(), "hifispeaker.2");
    EXPECT_EQ(hero().streamPill()->title(), "Stream");
    EXPECT_FALSE(hero().streamPill()->isEnabled());
    EXPECT_TRUE(hero().topologyPill()->isHidden());
    EXPECT_TRUE(hero().pairStrip()->isHidden());
    EXPECT_TRUE(hero().singleStrip()->isHidden());
    EXPECT_EQ(hero().statusLine()->text(), "Ready to stream");
    EXPECT_EQ(hero().column(StereoChannelSide::left)->pill()->title(), "Choose\u2026");
    EXPECT_EQ(hero().column(StereoChannelSide::left)->pill()->toolTip(), "Left speaker");
    EXPECT_EQ(hero().column(StereoChannelSide::right)->pill()->toolTip(), "Right speaker");
    EXPECT_EQ(hero().column(StereoChannelSide::left)->pill()->dot(), (Tint {ColorRole::secondary, 0.3}));

    // The four sections stay, in order, however little they hold.
    auto* layout = view.layout();
    ASSERT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(0)->widget(), view.heroCard());
    EXPECT_EQ(layout->itemAt(1)->widget(), view.soundCard());
    EXPECT_EQ(layout->itemAt(2)->widget(), view.sourceCard());
    EXPECT_EQ(layout->itemAt(3)->widget(), view.footer());

    // The orb is not disabled as the pill is, so it takes the click and has to decline it by
    // itself.
    click(hero().orb());
    click(hero().streamPill());
    EXPECT_EQ(starts(), 0u);

    // The caller owns the menu that buildMenu returns.
    std::unique_ptr<QMenu> menu(hero().column(StereoChannelSide::left)->buildMenu());
    EXPECT_THAT(menuLines(*menu), ElementsAre("Searching for speakers\u2026 (off)", "-", "Swap Left & Right (off)"));
}

TEST_F(PopoverTest, OrbAndPillStartAndStopWithTheirTooltips)
{
    showWithPair();
    EXPECT_EQ(hero().orb()->toolTip(), "Start streaming");
    EXPECT_EQ(hero().streamPill()->toolTip(), "Start streaming");
    click(hero().orb());
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(coordinator_->isStreaming().get());
    EXPECT_EQ(hero().streamPill()->title(), "Live");
    EXPECT_EQ(hero().orb()->toolTip(), "Stop streaming");
    EXPECT_EQ(hero().orb()->symbolName(), "hifispeaker.2.fill");
    // The orb's symbol stands on the accent fill while streaming, and its colour has to change
    // along with the symbol.
    EXPECT_EQ(hero().orb()->look().foreground, (Tint {ColorRole::onAccent}));
    EXPECT_FALSE(hero().topologyPill()->isHidden());
    EXPECT_EQ(hero().topologyPill()->look().text, "STEREO");

    // Started from the orb and stopped from the pill: both act on the same stream state, and
    // neither keeps its own.
    click(hero().streamPill());
    EXPECT_FALSE(coordinator_->isStreaming().get());
    EXPECT_EQ(hero().streamPill()->title(), "Stream");
    EXPECT_TRUE(hero().topologyPill()->isHidden());
}

TEST_F(PopoverTest, ConnectingShowsTheSpinnerAndAClickCancels)
{
    // This scripted start does not complete, so the coordinator stays connecting until something
    // cancels it.
    transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), std::nullopt, true});
    showWithPair();
    click(hero().streamPill());
    ASSERT_TRUE(coordinator_->isConnecting().get());
    EXPECT_TRUE(hero().orb()->showsSpinner());
    EXPECT_EQ(hero().streamPill()->title(), "\u2026");
    EXPECT_TRUE(hero().streamPill()->isBusy());
    EXPECT_EQ(hero().orb()->toolTip(), "Cancel");
    EXPECT_EQ(hero().streamPill()->toolTip(), "Cancel");

    click(hero().orb());
    EXPECT_FALSE(coordinator_->isConnecting().get());
    // Cancelling goes to the transmitter as a stop, although no stream was running yet.
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
    EXPECT_FALSE(hero().orb()->showsSpinner());
}

TEST_F(PopoverTest, AltClickReplaysTheIntroductionAndNeverToggles)
{
    int replays = 0;
    showWithPair();
    // The handler counts the replays, and starts() beside it shows that none of these clicks also
    // reached the stream.
    coordinator_->setOnRequestReplayIntro([&] { ++replays; });

    click(hero().orb(), Qt::AltModifier);
    click(hero().title(), Qt::AltModifier);
    EXPECT_EQ(replays, 2);
    EXPECT_EQ(starts(), 0u);

    // Held before the click: the key's own event tells.
    QTest::keyPress(hero().orb(), Qt::Key_Alt, Qt::AltModifier);
    // This click carries no modifier, so it replays only if the popover remembered the key press.
    click(hero().orb());
    EXPECT_EQ(replays, 3);
    EXPECT_EQ(starts(), 0u);
    QTest::keyRelease(hero().orb(), Qt::Key_Alt, Qt::AltModifier);
    // The release has to be remembered too, or the orb would go on replaying and could not start a
    // stream.
    click(hero().orb());
    EXPECT_EQ(replays, 3);
    EXPECT_EQ(starts(), 1u);

    // Without a handler an Alt-click still does nothing else.
    coordinator_->setOnRequestReplayIntro(nullptr);
    // The stream started above is still running, so a click that toggled would stop it.
    click(hero().orb(), Qt::AltModifier);
    EXPECT_TRUE(coordinator_->isStreaming().get());
}

TEST_F(PopoverTest, MenusAssignSwapAndClearRestartingOnlyARunningStreamOnce)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R"), makeSpeaker("Buds", SpeakerTransportKind::bluetooth)});
    assign("L", "R");
    show();
    struct Step {
        const char* name;
        StereoChannelSide column;
        const char* action;
        std::optional<std::string> left;
        std::optional<std::string> right;
    };
    // Each step starts from the result of the one before: L and R become Buds and R, then R and
    // Buds, then Buds and R, then Buds alone. The third shows that a speaker picked on one side
    // while it plays on the other trades places with it, so one speaker is not on both sides.
    const Step steps[] = {
        {"pick Buds on the left", StereoChannelSide::left, "Buds", "Buds", "R"},
        {"swap", StereoChannelSide::left, "Swap Left & Right", "R", "Buds"},
        {"pick the right side's speaker on the left", StereoChannelSide::left, "Buds", "Buds", "R"},
        {"clear the right", StereoChannelSide::right, "None", "Buds", std::nullopt},
    };
    for (bool streaming : {false, true}) {
        // Back to the first pair before each round, and before the stream starts, so neither
        // counts as a restart in the steps.
        assign("L", "R");
        if (streaming)
            startStream();
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.name) + (streaming ? " while streaming" : " while idle"));
            const auto before = starts();
            // Built anew for every step, because the entries depend on the assignment at the time.
            std::unique_ptr<QMenu> menu(hero().column(step.column)->buildMenu());
            menuAction(*menu, step.action)->trigger();
            settle();
            EXPECT_EQ(discovery_->leftSpeakerID().get(), step.left);
            EXPECT_EQ(discovery_->rightSpeakerID().get(), step.right);
            // A swap changes both sides, yet it has to restart the stream once and not once for
            // each side.
            EXPECT_EQ(starts() - before, streaming ? 1u : 0u);
        }
    }
}

// Records the text of every menu entry and section header the style draws.
class MenuItemRecorder final : public QProxyStyle {
public:
    std::vector<std::pair<QString, QFont>> items;
    std::vector<std::pair<QString, QFont>> headers;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // Qt calls this as a const method while the menu paints, hence the casts to add to the
        // lists. The drawing is passed on afterwards, so the menu looks as it would without the
        // recorder.
        if (element == CE_MenuItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            // A menu item's text may carry its shortcut after a tab; the part before the tab is
            // the entry.
            if (item && item->menuItemType == QStyleOptionMenuItem::Normal)
                const_cast<MenuItemRecorder*>(this)->items.emplace_back(item->text.section(QLatin1Char('\t'), 0, 0),
                                                                        item->font);
            // A separator with a text is a section header; dividers have no text and are left out.
            if (item && item->menuItemType == QStyleOptionMenuItem::Separator && !item->text.isEmpty())
                const_cast<MenuItemRecorder*>(this)->headers.emplace_back(item->text, item->font);
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// A text drawn as a menu draws its entries (mnemonic marks shown), in black on white.
QImage drawnAsMenuEntry(const QString& text, const QFont& font, Qt::TextFlag mnemonics)
{
    // Text, font and flag are the only things that vary between two of these images, so equal
    // images mean that the texts look the same.
    QImage image(400, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter | mnemonics, text);
    return image;
}

TEST_F(PopoverTest, MenuEntriesAndSectionHeadersAreDrawnWithOneAmpersand)
{
    // One name has an ampersand of its own, and the wired speaker brings in the section whose
    // title has one.
    discovery_->setSpeakers(
        {makeSpeaker("A & B"), makeSpeaker("R"), makeSpeaker("Desk", SpeakerTransportKind::wired)});
    assign("A & B", "R");
    show();
    std::unique_ptr<QMenu> menu(hero().column(StereoChannelSide::left)->buildMenu());
    auto* recorder = new MenuItemRecorder;
    // A widget does not take ownership of the style set on it, so the menu is made its parent and
    // deletes it.
    recorder->setParent(menu.get());
    menu->setStyle(recorder);
    // The menu takes on the new style and its size first; the grab then paints every entry, and
    // that painting fills the recorder.
    menu->ensurePolished();
    menu->adjustSize();
    (void)menu->grab();

    for (const QString& expected : {QStringLiteral("A & B"), QStringLiteral("Swap Left & Right")}) {
        SCOPED_TRACE(expected.toStdString());
        // Ampersands are left out of the search, so an entry is found whether it has none, one or
        // two. The pixels then decide whether the number is right: "A && B" drawn with mnemonics
        // must look like "A & B" drawn without.
        const auto drawn = std::find_if(recorder->items.begin(), recorder->items.end(),
                                        [&](const auto& item) { return QString(item.first).remove(QLatin1Char('&')) == QString(expected).remove(QLatin1Char('&')); });
        ASSERT_NE(drawn, recorder->items.end());
        // What the style draws, with the menu's mnemonic handling, is the plain text pixel for pixel.
        EXPECT_EQ(drawnAsMenuEntry(drawn->first, drawn->second, Qt::TextShowMnemonic),
                  drawnAsMenuEntry(expected, drawn->second, Qt::TextFlag(0)));
        EXPECT_NE(menuAction(*menu, expected), nullptr);
    }

    // A section header is drawn as plain text, no mnemonics: what reaches the style is what shows.
    const QString header = QStringLiteral("This Computer & Wired");
    const auto drawn = std::find_if(recorder->headers.begin(), recorder->headers.end(),
                                    [&](const auto& item) { return item.first.contains(QStringLiteral("Wired")); });
    // Found by a word without an ampersand, for the same reason; a doubled one would then show up
    // as a different picture.
    ASSERT_NE(drawn, recorder->headers.end());
    EXPECT_EQ(drawnAsMenuEntry(drawn->first, drawn->second, Qt::TextFlag(0)),
              drawnAsMenuEntry(header, drawn->second, Qt::TextFlag(0)))
        << "drawn: " << drawn->first.toStdString();
}

TEST_F(PopoverTest, ARememberedSpeakerIsOfferedLastOfflineAndChecked)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("Buds", SpeakerTransportKind::bluetooth), makeSpeaker("R")});
    // The cache holds a speaker that discovery does not list, which is what makes it offline and
    // still known by name.
    discovery_->cache = {makeSpeaker("Attic")};
    assign("L", "Attic");
    show();
    auto* right = hero().column(StereoChannelSide::right);
    EXPECT_EQ(right->pill()->title(), "Attic");
    // The dot tells the states apart: orange for the assigned speaker that is away, green for the
    // one that is there.
    EXPECT_EQ(right->pill()->dot(), (Tint {ColorRole::orange, 0.65}));
    EXPECT_EQ(hero().column(StereoChannelSide::left)->pill()->dot(), (Tint {ColorRole::green, 0.75}));
    std::unique_ptr<QMenu> menu(right->buildMenu());
    // The offline speaker comes last within its own section, not at the end of the menu, and
    // "None" is there because this side has a speaker to clear.
    EXPECT_THAT(menuLines(*menu), ElementsAre("[AirPlay]", "L", "R", "Attic (Offline) \u2713", "[Bluetooth]", "Buds", "-",
                                              "Swap Left & Right", "-", "None"));

    // A speaker that goes away while the menu is open is still the one its entry assigns.
    std::unique_ptr<QMenu> left(hero().column(StereoChannelSide::left)->buildMenu());
    // Buds leaves the list, but the menu was built before that. Its entry has to know its speaker
    // by itself and not look it up when triggered.
    discovery_->setSpeakers({makeSpeaker("L")});
    settle();
    menuAction(*left, "Buds")->trigger();
    EXPECT_EQ(discovery_->leftSpeakerID().get(), "Buds");
}

TEST_F(PopoverTest, MovingBetweenPillsNeverLeavesBothHovered)
{
    showWithPair();
    auto* left = hero().column(StereoChannelSide::left)->pill();
    auto* right = hero().column(StereoChannelSide::right)->pill();
    // Sends the events by hand, which puts them in an order that a real pointer produces only now
    // and then.
    auto send = [&](QWidget* pill, bool enter) {
        if (enter) {
            QEnterEvent event(QPointF(2, 2), QPointF(2, 2), pill->mapToGlobal(QPointF(2, 2)));
            QApplication::sendEvent(pill, &event);
        } else {
            QEvent event(QEvent::Leave);
            QApplication::sendEvent(pill, &event);
        }
    };
    send(left, true);
    EXPECT_TRUE(left->isHovered());
    send(right, true); // the pointer reaches the right pill before the left one hears it left
    // The late leave belongs to the left pill, while the shared state already names the right one.
    // It may clear the state only if that still names its own side.
    send(left, false);
    EXPECT_EQ(host().view().viewState().hoveredSpeakerSide, StereoChannelSide::right);
    EXPECT_FALSE(left->isHovered());
    EXPECT_TRUE(right->isHovered());
    // A leave from the side that is named does clear it.
    send(right, false);
    EXPECT_EQ(host().view().viewState().hoveredSpeakerSide, std::nullopt);
}

TEST_F(PopoverTest, VolumeButtonsStepASixteenthAndReachPastTheirFrames)
{
    showWithPair();
    auto* decrease = sound().decreaseButton();
    auto* increase = sound().increaseButton();
    EXPECT_EQ(decrease->size(), QSize(20, 26));
    EXPECT_EQ(decrease->x(), 12);
    // QRect::right() is the last pixel inside and not the edge, hence the extra 1 beyond the 12
    // margin.
    EXPECT_EQ(increase->geometry().right(), sound().width() - 12 - 1);
    EXPECT_EQ(decrease->toolTip(), "Decrease volume");
    EXPECT_EQ(sound().volumeReadout()->text(), "65%");

    // The click goes to the card, not to the button, so it is the card that has to pass it on.
    click(&sound(), {}, decrease->geometry().topLeft() - QPoint(4, 4)); // beside the frame, within reach
    // A sixteenth is 4/64. From 65%, which is 41.6/64, a step down gives 37.6, and the volume
    // lands on the whole 38/64, or 59.4%.
    EXPECT_FLOAT_EQ(dsp().masterVolume.get(), 38.0f / 64);
    EXPECT_EQ(sound().volumeReadout()->text(), "59%");
    click(&sound(), {}, increase->geometry().bottomRight() + QPoint(4, 4));
    // One pixel further out than the click before it. Of the three clicks two count, which takes
    // 38/64 to 42/64 and then to 46/64.
    click(&sound(), {}, increase->geometry().bottomRight() + QPoint(5, 0)); // out of reach: nothing
    click(increase);
    EXPECT_FLOAT_EQ(dsp().masterVolume.get(), 46.0f / 64);

    // Read without a settle: the readout follows the DSP's own value at once.
    dsp().isMuted.set(true);
    EXPECT_EQ(sound().volumeReadout()->text(), "Muted");
    EXPECT_EQ(sound().volumeReadout()->tint(), (Tint {ColorRole::red}));
    // Raising the volume also lifts the mute, so a click is heard and not just counted.
    click(increase);
    EXPECT_FALSE(dsp().isMuted.get());
    EXPECT_EQ(sound().volumeReadout()->tint(), (Tint {ColorRole::secondary}));
    // The popover shows the volume itself, so its buttons must not bring up the volume display as
    // well.
    EXPECT_TRUE(volumeDisplay_->shown.empty());
}

TEST_F(PopoverTest, SliderDragsWriteTheDspAndUnmuteAboveHalfAPercent)
{
    // Slider motion runs on this clock, which runUntilIdle() takes to its end without real
    // waiting. It is a local of the test and goes before the fixture does, so the popover has to
    // be closed by then.
    testing::ScopedManualFrameClock clock;
    create();
    coordinator_->setShowBalanceInPopover(true);
    showWithPair();
    // Press and release at one point: the press alone takes the knob there. The point is rounded
    // to whole pixels, so the values are compared with a tolerance.
    auto drag = [&](TandrelFluidSlider* slider, double to) {
        const QPoint at = slider->knobCentre(to).toPoint();
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        clock.runUntilIdle();
        settle();
    };
    dsp().isMuted.set(true);
    drag(sound().volumeSlider(), 0.3);
    EXPECT_NEAR(dsp().masterVolume.get(), 0.3, 0.01);
    EXPECT_FALSE(dsp().isMuted.get());

    drag(sound().balanceSlider(), 0.03); // snaps to the centre
    // Exactly 0 and not merely close to it: near the centre the slider writes the centre itself.
    EXPECT_EQ(dsp().balance.get(), 0.0f);
    drag(sound().balanceSlider(), -0.5);
    EXPECT_NEAR(dsp().balance.get(), -0.5, 0.02);
    EXPECT_FALSE(sound().centerButton()->isHidden());
    // Starts from -0.5, so the 0 below comes from the double click. The centre button is hidden
    // again as there is nothing left to reset.
    QTest::mouseDClick(sound().balanceSlider(), Qt::LeftButton, {}, sound().balanceSlider()->rect().center());
    clock.runUntilIdle();
    settle();
    EXPECT_EQ(dsp().balance.get(), 0.0f);
    EXPECT_EQ(sound().balanceReadout()->text(), "Centered");
    EXPECT_TRUE(sound().centerButton()->isHidden());
    close(); // its meters run on this test's clock
}

TEST_F(PopoverTest, BalanceSectionFollowsTheSettingAndCenterResets)
{
    showWithPair();
    EXPECT_TRUE(sound().balanceSection()->isHidden());
    coordinator_->setShowBalanceInPopover(true);
    settle();
    EXPECT_FALSE(sound().balanceSection()->isHidden());

    // An eighth is 12.5%, which the readout rounds up to 13.
    dsp().balance.set(-0.125f);
    EXPECT_EQ(sound().balanceReadout()->text(), "Left 13%");
    ASSERT_FALSE(sound().centerButton()->isHidden());
    EXPECT_EQ(sound().centerButton()->toolTip(), "Reset balance");
    click(sound().centerButton());
    EXPECT_EQ(dsp().balance.get(), 0.0f);
    EXPECT_EQ(sound().balanceReadout()->text(), "Centered");
    EXPECT_TRUE(sound().centerButton()->isHidden());
    // A balance set on the DSP is shown as it is. Pulling small values to the centre is the
    // slider's doing: there a drag to 0.03 gave 0.
    dsp().balance.set(0.02f);
    EXPECT_EQ(sound().balanceReadout()->text(), "Right 2%");
}

// The id also serves as the name, so the rows and the recorded calls can be read by the same word.
AudioRoutableApp app(const std::string& id, bool running, bool playing, std::optional<std::string> icon = {})
{
    return testing::routableApp(id, id, running, playing, std::move(icon));
}

TEST_F(PopoverTest, SourceRowsInRadioModeSelectThroughTheCoordinator)
{
    monitor_->setVisibleApps({app("radio", true, true, "/nonexistent/radio.png"), app("notes", true, false),
                              app("closed", false, false)});
    monitor_->routing.set(AudioRoutingMode::selectedApps);
    // A selected app that is not running keeps its row, and its status says that it is waited for.
    monitor_->setSelected({"closed"});
    monitor_->routingSummary = "closed";
    showWithPair();

    const auto& rows = sources().rows();
    // Three apps and one row more: the system output stands first, so the apps follow from index
    // 1.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(sources().summary()->text(), "closed");
    EXPECT_FALSE(sources().summary()->isHidden());
    EXPECT_EQ(rows[0]->model().status.text, "System output");
    EXPECT_EQ(rows[1]->model().status.text, "Playing");
    EXPECT_EQ(rows[2]->model().status.text, "Paused");
    EXPECT_EQ(rows[3]->model().status.text, "Waiting\u2026");
    EXPECT_TRUE(rows[3]->model().isSelected);
    EXPECT_FALSE(rows[1]->rowButton()->hasIcon()); // an unreadable icon file: the tile
    EXPECT_FALSE(rows[1]->radioButton()->isHidden());
    // Asked relative to its row, so that a hidden window or card around it cannot give the answer.
    EXPECT_FALSE(rows[1]->switchControl()->isVisibleTo(rows[1]));

    // The row and its radio button do the same, so the next two clicks must give two equal calls.
    click(rows[2]->rowButton());
    click(rows[2]->radioButton());
    click(rows[0]->rowButton());
    EXPECT_THAT(selectionCalls(), ElementsAre("toggleAppSelection:notes", "toggleAppSelection:notes",
                                              "selectAllSystemAudio"));
    EXPECT_EQ(starts(), 1u); // choosing all audio with a pair and nothing running starts
}

TEST_F(PopoverTest, TheAllAudioSwitchStartsOnlyWhenTurnedOnAndAllowed)
{
    // With more than one source allowed, the rows have switches in place of radio buttons.
    monitor_->singleSource.set(false);
    monitor_->routing.set(AudioRoutingMode::selectedApps);
    monitor_->setVisibleApps({app("radio", true, true)});
    show();
    auto* allAudio = sources().rows()[0]->switchControl();
    ASSERT_FALSE(allAudio->isChecked());
    // The call still reaches the monitor, as the first entry in the list at the end shows; it is
    // the stream that does not start.
    click(allAudio); // on, but no speaker: nothing starts
    EXPECT_EQ(starts(), 0u);

    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    settle();
    // The call recorded is again "on": the double did not change the routing after the first
    // click, so the switch was still off.
    click(allAudio);
    EXPECT_EQ(starts(), 1u);
    // The double records calls and does not act on them, so the test sets the routing that the
    // click would have led to.
    monitor_->routing.set(AudioRoutingMode::allSystemAudio);
    settle();
    ASSERT_TRUE(allAudio->isChecked());
    click(allAudio); // off: no start, no stop
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(coordinator_->isStreaming().get());
    click(sources().rows()[1]->switchControl());
    EXPECT_THAT(selectionCalls(), ElementsAre("toggleAllSystemAudioSwitch:1", "toggleAllSystemAudioSwitch:1",
                                              "toggleAllSystemAudioSwitch:0", "toggleAppSelection:radio"));
}

TEST_F(PopoverTest, PairStripFollowsThePhaseAndReachesTheFlows)
{
    // The runs started from the strip below then stay at their first phase, where runs() can find
    // them.
    holdFlowsAtThePermission();
    showWithPair();
    auto& strip = *hero().pairStrip();
    // Off: only a running phase shows the strip.
    setPhase(AcousticCalibrationPhase::analyzing());
    ASSERT_FALSE(strip.isHidden());
    EXPECT_EQ(strip.text()->text(), "Aligning\u2026");
    // Analysing concerns both speakers, so neither dot is lit; listening to the left lights the
    // left one.
    EXPECT_EQ(strip.sideDots()->litSide(), std::nullopt);
    setPhase(AcousticCalibrationPhase::listeningLeft());
    EXPECT_EQ(strip.text()->text(), "Testing Left\u2026");
    EXPECT_EQ(strip.sideDots()->litSide(), StereoChannelSide::left);
    EXPECT_EQ(strip.cancelButton()->toolTip(), "Cancel");
    click(strip.cancelButton());
    EXPECT_EQ(cancels(), 1u);
    // With the setting off, the end of the run takes the strip away again.
    EXPECT_TRUE(strip.isHidden());

    coordinator_->setShowAcousticSyncInPopover(true);
    settle();
    EXPECT_EQ(strip.text()->text(), "Acoustic Sync");
    EXPECT_EQ(strip.actionButton()->look().text, "Sync");
    EXPECT_EQ(strip.actionButton()->toolTip(), "Align Left & Right speakers via microphone");
    click(strip.actionButton());
    // Not latency only: from a pair the run aligns the two sides.
    EXPECT_TRUE(runs(false));
    EXPECT_EQ(strip.text()->text(), "Microphone access\u2026");
    cancelRun(strip);
    EXPECT_EQ(cancels(), 2u);

    // The second argument tells whether the permission was the reason. It decides between a retry
    // and a way to the settings.
    setPhase(AcousticCalibrationPhase::failed("The microphone heard nothing", false));
    EXPECT_EQ(strip.rowState(), StripRowState::failure);
    EXPECT_EQ(strip.text()->text(), "The microphone heard nothing");
    EXPECT_EQ(strip.actionButton()->look().text, "Retry");
    click(strip.actionButton());
    EXPECT_TRUE(runs(false));
    cancelRun(strip);
    // The cancelled retry cleared the failure, so it is set again for the dismiss button to
    // remove.
    setPhase(AcousticCalibrationPhase::failed("The microphone heard nothing", false));
    click(strip.dismissButton());
    EXPECT_EQ(coordinator_->calibrationPhase().get(), AcousticCalibrationPhase::idle());

    setPhase(AcousticCalibrationPhase::failed("Microphone access denied", true));
    EXPECT_EQ(strip.actionButton()->look().text, "Settings");
    click(strip.actionButton());
    EXPECT_THAT(openedAddresses, ElementsAre(kMicrophonePrivacyAddress));
    EXPECT_EQ(permission_->requests, 2); // the Sync and the Retry, not the Settings
    // Opening the settings grants nothing yet, so the failure stays in view and no run begins.
    EXPECT_EQ(coordinator_->calibrationPhase().get(), AcousticCalibrationPhase::failed("Microphone access denied", true));
    EXPECT_EQ(starts(), 0u);

    // A desktop with no microphone page: no button that opens nothing, a retry instead.
    desktopHasSettingsPages = false;
    // Passes through idle so that the same failure comes as a new phase and the strip chooses its
    // button again.
    setPhase(AcousticCalibrationPhase::idle());
    setPhase(AcousticCalibrationPhase::failed("Microphone access denied", true));
    EXPECT_EQ(strip.actionButton()->look().text, "Retry");
    click(strip.actionButton());
    // Still the one address from before: the retry opened no page.
    EXPECT_THAT(openedAddresses, ElementsAre(kMicrophonePrivacyAddress));
    EXPECT_TRUE(runs(false));
    cancelRun(strip);
}

// The microphone page that does not open is named in a message over the popover, as the settings
// window names a folder that does not open.
TEST_F(PopoverTest, MicrophoneSettingsThatDoNotOpenAreNamedInAMessage)
{
    showWithPair();
    coordinator_->setShowAcousticSyncInPopover(true);
    auto& strip = *hero().pairStrip();
    setPhase(AcousticCalibrationPhase::failed("Microphone access denied", true));
    ASSERT_EQ(strip.actionButton()->look().text, "Settings");
    click(strip.actionButton());
    ASSERT_THAT(openedAddresses, ElementsAre(kMicrophonePrivacyAddress));
    // Opening a page reports failure later, through a callback that the fixture keeps. It is
    // checked first, because calling an empty std::function throws.
    ASSERT_TRUE(lastOpenFailure) << "the popover hears nothing of a failed open";
    // An attempt to open says nothing yet about its outcome, so no message may appear before the
    // callback runs.
    EXPECT_FALSE(host().window()->findChild<QMessageBox*>(QStringLiteral("openFailure")));

    lastOpenFailure("gnome-control-center");
    settle();
    // Looked for under the popover's own window, which shows that the message belongs to it and
    // does not float alone.
    auto* message = host().window()->findChild<QMessageBox*>(QStringLiteral("openFailure"));
    ASSERT_TRUE(message) << "a failed open shows nothing";
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().contains(QStringLiteral("gnome-control-center"))) << message->text().toStdString();
    message->close();

    // A failure heard once the popover's content is gone shows nothing and does not crash.
    const auto late = lastOpenFailure;
    close();
    late("gnome-control-center");
    // With the popover closed, a stray message would have no parent, so all top level windows are
    // searched.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_NE(window->objectName(), QStringLiteral("openFailure")) << "a message with nothing under it";
}

TEST_F(PopoverTest, PairStripReadsTheCalibrationInForce)
{
    create();
    coordinator_->setShowAcousticSyncInPopover(true);
    // The profile is stored under both ids joined by "||", and its 12 ms is what the delay in
    // force is compared with.
    coordinator_->setCalibratedProfiles({{"L||R", {"L", "R", 12.0f, {}, "Mic", {}, {}}}});
    dsp().interSpeakerDelayMs.set(12.4f);
    showWithPair();
    auto& strip = *hero().pairStrip();
    // 12.4 is 0.4 away from the calibrated 12, which still counts as the calibration, and the
    // badge shows whole milliseconds.
    EXPECT_EQ(strip.text()->text(), "Auto-Align");
    EXPECT_EQ(strip.badge()->look().text, "+12 ms");
    EXPECT_EQ(strip.actionButton()->look().text, "Resync");
    EXPECT_EQ(strip.actionButton()->symbolName(), "arrow.triangle.2.circlepath");

    // 12.7 is 0.7 away and counts as set by hand. The badge then shows the tenth, and the button
    // offers a first sync and no longer a resync.
    dsp().interSpeakerDelayMs.set(12.7f);
    settle();
    EXPECT_EQ(strip.text()->text(), "Manual Delay");
    EXPECT_EQ(strip.badge()->look().text, "+12.7 ms");
    EXPECT_EQ(strip.badge()->look().foreground, (Tint {ColorRole::accent}));
    EXPECT_EQ(strip.actionButton()->look().text, "Sync");

    setPhase(AcousticCalibrationPhase::succeeded(0.3f, 20, "Mic"));
    EXPECT_EQ(strip.text()->text(), "Synced");
    // A result of 0.3 ms rounds to 0 and is shown without a sign.
    EXPECT_EQ(strip.badge()->look().text, "0 ms");
    EXPECT_EQ(strip.containerLook().fill.role, ColorRole::green);
}

TEST_F(PopoverTest, SingleSpeakerStripMeasuresLatency)
{
    holdFlowsAtThePermission();
    discovery_->setSpeakers({makeSpeaker("L")});
    // The speaker is on the right side alone, which is enough for the single strip to take the
    // place of the pair's.
    assign(std::nullopt, "L");
    create();
    coordinator_->setShowAcousticSyncInPopover(true);
    coordinator_->setMeasuredSpeakerLatenciesMs({{"L", 999.9}});
    show();
    auto& strip = *hero().singleStrip();
    ASSERT_FALSE(strip.isHidden());
    EXPECT_TRUE(hero().pairStrip()->isHidden());
    EXPECT_EQ(strip.text()->text(), "Latency");
    // The figure shown is higher than the 999.9 measured, so the measurement is not the whole
    // latency. The tooltip gives the same figure negated as the video offset.
    EXPECT_EQ(strip.badge()->look().text, "1015 ms");
    EXPECT_EQ(strip.badge()->look().foreground, (Tint {ColorRole::green}));
    EXPECT_EQ(strip.actionButton()->toolTip(), "Measure latency (video offset: -1015 ms)");
    click(strip.actionButton());
    EXPECT_TRUE(runs(true));
    EXPECT_EQ(strip.text()->text(), "Measuring latency\u2026");
    // With one speaker there is no side to tell apart.
    EXPECT_TRUE(strip.sideDots()->isHidden());
    cancelRun(strip);

    setPhase(AcousticCalibrationPhase::failed("Too quiet", false));
    click(strip.actionButton());
    // A retry repeats the kind of run that fits the strip, here latency only and not a pair
    // alignment.
    EXPECT_TRUE(runs(true));
    EXPECT_EQ(permission_->requests, 2);
}

TEST_F(PopoverTest, LongFailureMessagesAreCutToTheCard)
{
    showWithPair();
    coordinator_->setShowAcousticSyncInPopover(true);
    // 300 letters without a space offer no place to wrap, so the text can only be cut.
    setPhase(AcousticCalibrationPhase::failed(std::string(300, 'x'), false));
    // Rendering lays the popover out, and the positions read below are valid only after that.
    host().render();
    auto* text = hero().pairStrip()->text();
    EXPECT_TRUE(text->shownText().endsWith(QStringLiteral("\u2026")));
    EXPECT_LE(text->geometry().right(), hero().pairStrip()->width());
    // The message is cut to fit the popover; the popover does not grow to fit the message.
    EXPECT_EQ(host().view().width(), 372);
    // The failure's glyph is a half point smaller than the resting one's.
    EXPECT_EQ(hero().pairStrip()->leadingSymbol()->symbolSize(), 11);
    setPhase(AcousticCalibrationPhase::idle());
    host().render();
    EXPECT_EQ(hero().pairStrip()->leadingSymbol()->symbolSize(), 11.5);
}

TEST_F(PopoverTest, DetailsPanelShowsLatencyAndCopiesTheOffsetWithAResetAfterTheFirstCopy)
{
    discovery_->setSpeakers({makeSpeaker("L")});
    // One speaker is enough for the panel, and its measured latency gives the figures below.
    assign("L", std::nullopt);
    create();
    coordinator_->setShowStreamQualityInMenuBar(true);
    coordinator_->setMeasuredSpeakerLatenciesMs({{"L", 999.9}});
    show();
    // The setting alone does not show the toggle; there are no details before a stream runs.
    EXPECT_TRUE(hero().detailsToggle()->isHidden());
    startStream();
    ASSERT_FALSE(hero().detailsToggle()->isHidden());
    EXPECT_EQ(hero().detailsToggle()->toolTip(), "Stream quality & latency");
    EXPECT_TRUE(hero().detailsPanel()->isHidden());
    click(hero().detailsToggle());
    ASSERT_FALSE(hero().detailsPanel()->isHidden());
    EXPECT_EQ(hero().detailsToggle()->toolTip(), "Hide stream details");
    auto& panel = *hero().detailsPanel();
    EXPECT_EQ(panel.latencyText()->text(), "Latency 1015 ms \u2022 Video -1015 ms");

    click(panel.copyButton());
    // The bare number, with neither unit nor spaces, can be pasted straight into a field for the
    // offset.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "-1015");
    EXPECT_EQ(panel.copyButton()->systemName(), "checkmark");
    EXPECT_EQ(panel.copyButton()->toolTip(), "Copied");
    // The second copy comes 1000 ms after the first and does not extend the check mark: it is
    // still there at 1599 ms and gone at 1600.
    loop_.advance(std::chrono::milliseconds(1000));
    click(panel.copyButton());
    loop_.advance(std::chrono::milliseconds(599));
    settle();
    EXPECT_EQ(panel.copyButton()->systemName(), "checkmark");
    loop_.advance(std::chrono::milliseconds(1)); // 1.6 s after the first copy
    settle();
    EXPECT_EQ(panel.copyButton()->systemName(), "doc.on.doc");
    EXPECT_EQ(panel.copyButton()->toolTip(), "Copy video offset (ms)");

    // Stopping hides the panel; streaming again brings it back open.
    coordinator_->stopStreaming(true);
    // Stopping hides the panel but keeps the choice to have it open, so the next stream needs no
    // second click.
    settle();
    EXPECT_TRUE(hero().detailsPanel()->isHidden());
    EXPECT_TRUE(hero().detailsToggle()->isHidden());
    startStream();
    EXPECT_FALSE(hero().detailsPanel()->isHidden());

    int settingsOpened = 0;
    coordinator_->setOnRequestOpenSettings([&] { ++settingsOpened; });
    click(panel.settingsButton());
    // The tab is asked for as well as the window, so the settings open on the page that belongs to
    // these details.
    EXPECT_EQ(coordinator_->requestedSettingsTab().get(), SettingsTab::mixer);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(PopoverTest, MonoFallbackNamesTheChannelInDedicatedMode)
{
    showWithPair();
    coordinator_->setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel);
    startStream();
    // The lost connection and the new topology are set together, since the report alone would
    // leave the double saying that the left side is connected.
    transmitter_->leftConnected = false;
    transmitter_->reportTopology(StreamTopologyState::monoFallback("RIGHT", "R", "LEFT"));
    settle();
    EXPECT_EQ(hero().topologyPill()->look().text, "CH R");
    EXPECT_EQ(hero().orb()->symbolName(), "hifispeaker.fill");
    // The playing side has the full green, and the other keeps the paler one of a speaker that is
    // available.
    EXPECT_EQ(hero().column(StereoChannelSide::right)->pill()->dot(), (Tint {ColorRole::green}));
    EXPECT_EQ(hero().column(StereoChannelSide::left)->pill()->dot(), (Tint {ColorRole::green, 0.75}));
    // No new report from the transmitter follows: the mode alone has to change the label of the
    // running stream.
    coordinator_->setSingleSpeakerMode(SingleSpeakerMode::monoMixdown);
    settle();
    EXPECT_EQ(hero().topologyPill()->look().text, "MONO");
}

TEST_F(PopoverTest, FooterOpensSettingsAndQuitStopsBeforeItEnds)
{
    showWithPair();
    // With nobody to open a window the click must pass without a crash, and it is not made up for
    // once a handler is set.
    click(host().view().footer()->settingsButton()); // no handler: nothing
    int opened = 0;
    coordinator_->setOnRequestOpenSettings([&] { ++opened; });
    click(host().view().footer()->settingsButton());
    EXPECT_EQ(opened, 1);

    startStream();
    click(host().view().footer()->quitButton());
    ASSERT_EQ(terminations.size(), 1u);
    const auto stop = std::find(transmitter_->calls.begin(), transmitter_->calls.end(), "stopStream");
    ASSERT_NE(stop, transmitter_->calls.end());
    // The termination is held as the number of transmitter calls made by then. A stop at index 1
    // with two calls made gives 1 < 2, so the stop came first.
    EXPECT_LT(std::size_t(stop - transmitter_->calls.begin()), terminations[0]);
    EXPECT_FALSE(coordinator_->isStreaming().get());
}

// Pumps events (the motion's real-time frames) until `done` or 5 s have passed.
bool pumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QTest::qWait(5);
    // Asked once more after the loop, so a state reached during the last wait still counts as
    // reached.
    return done();
}

TEST(PopoverReveal, SectionsGrowAndShrinkToTheStateAskedLast)
{
    // These motions run in real time. Motion is turned off by hand in the last line, so the checks
    // between must not return early, which an ASSERT would do.
    Motion::setEnabledForTesting(true);
    testing::KitWindow window;
    auto* layout = new QVBoxLayout(window.window());
    auto* section = new QLabel("Balance", window.window());
    layout->addWidget(section);
    section->hide();
    const auto spring = MotionCurve::spring(0.26, 0.86);

    revealVertically(section, true, spring);
    EXPECT_FALSE(section->isHidden());
    // A reveal works by capping the height: the section is visible at once and grows as the cap
    // rises.
    EXPECT_LT(section->maximumHeight(), section->sizeHint().height());
    // The end is known by the cap being lifted, not by the height, so the section can follow its
    // content from then on.
    EXPECT_TRUE(pumpUntil([&] { return section->maximumHeight() == QWIDGETSIZE_MAX; }));
    EXPECT_FALSE(section->isHidden());

    revealVertically(section, false, spring);
    revealVertically(section, false, spring); // already heading there: the motion goes on
    EXPECT_FALSE(section->isHidden());
    EXPECT_TRUE(pumpUntil([&] { return section->isHidden(); }));
    // The cap goes after hiding too, or the section would stay flat when something shows it
    // without a motion.
    EXPECT_EQ(section->maximumHeight(), QWIDGETSIZE_MAX);

    // Turned back half-way, it ends shown.
    revealVertically(section, true, spring);
    // Long enough to be under way and far from settled, so the next two calls meet a half-open
    // section.
    QTest::qWait(30);
    revealVertically(section, false, spring);
    // The collapse asked just before must not hide the section when it would have ended: the last
    // request decides.
    revealVertically(section, true, spring);
    EXPECT_TRUE(pumpUntil([&] { return section->maximumHeight() == QWIDGETSIZE_MAX; }));
    EXPECT_FALSE(section->isHidden());
    Motion::setEnabledForTesting(false);
}

TEST(PopoverTextLines, WrapsOntoAtMostTheLinesAskedAndCutsTheLast)
{
    testing::KitWindow window;
    auto* text = new PopoverText("32-bit Float / 44.1 kHz • Uncompressed • AirPlay • Bluetooth • Wired",
                                 kitFont(10), {ColorRole::secondary}, window.window());
    text->resize(120, 40);
    // One line unless more are asked for, however long the text.
    EXPECT_EQ(text->shownLines().size(), 1);
    text->setMaximumLines(2);
    const auto lines = text->shownLines();
    ASSERT_EQ(lines.size(), 2);
    // The first line is an uncut beginning of the text; what does not fit on the second is what
    // the ellipsis stands for.
    EXPECT_TRUE(text->text().startsWith(lines[0]));
    EXPECT_LE(QFontMetricsF(kitFont(10)).horizontalAdvance(lines[0]), 120);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    // The height follows the lines in use, two here and one for the short text below, although two
    // remain allowed.
    EXPECT_EQ(text->heightForWidth(120), qCeil(2 * QFontMetricsF(kitFont(10)).height()));
    text->setText("Short");
    EXPECT_EQ(text->shownLines(), QStringList {"Short"});
    EXPECT_EQ(text->heightForWidth(120), qCeil(QFontMetricsF(kitFont(10)).height()));
}

TEST(PopoverSpareViews, RadioIndicatorAndMeterBar)
{
    testing::KitWindow window;
    auto* radio = new LiquidGlassRadioIndicator(false, window.window());
    EXPECT_EQ(radio->selection(), 0);
    radio->setSelected(true);
    // Motion is off in this test, so the selection is at its end value at once and not on the way
    // from 0 to 1.
    EXPECT_EQ(radio->selection(), 1);

    auto* meter = new SliderStyleVUMeterBar(0.006f, true, window.window());
    meter->resize(100, 5);
    // 0.006 of 100 would be 0.6 wide; a level that is shown at all gets at least 4.
    EXPECT_EQ(meter->fillWidth(), 4.0);
    meter->setLevel(0.5f, true);
    EXPECT_EQ(meter->fillWidth(), 50.0);
    meter->setLevel(3.0f, true);
    // A level above 1 fills the bar and does not run past its end.
    EXPECT_EQ(meter->fillWidth(), 100.0);
    meter->setLevel(0.005f, true);
    // 0.005 counts as silence and gives no fill, which is not the same as a fill of width 0.
    EXPECT_EQ(meter->fillWidth(), std::nullopt);
    meter->setLevel(0.9f, false);
    // With the second argument false even a high level of 0.9 draws no fill.
    EXPECT_EQ(meter->fillWidth(), std::nullopt);
}

} // namespace
} // namespace tandrel
