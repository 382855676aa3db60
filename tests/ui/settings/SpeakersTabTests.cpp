/*
 * Drives the speakers page through its real widgets: the tests click rows, radios and buttons,
 * then compare what the widgets show with discovery, the coordinator and the stored defaults. Most
 * use a fixture that starts with four simulated speakers, while others build their own with no
 * built-in speaker. Model values are often read straight after a click, whereas settle() or
 * waitUntil() comes first where the page has to catch up with a change. Time-based behaviour is
 * tested by advancing the fixture's loop instead of sleeping.
 */
#include "tests/ui/settings/SettingsFixture.h"

#include "core/DiagnosticLogger.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/settings/SpeakerAlignmentCards.h"
#include "ui/settings/SpeakerColumnCard.h"
#include "ui/settings/SpeakerRowItem.h"
#include "ui/settings/SpeakersTab.h"

#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelIsolatedLatencyReadoutCard.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QTest>

#include <algorithm>

namespace tandrel::testing {
namespace {

using Side = StereoChannelSide;

// Relies on the content of the speakers tab being a SpeakersTab. The reference is valid only as
// long as the fixture's view keeps that tab.
SpeakersTab& speakersTab(SettingsFixture& fixture)
{
    return *qobject_cast<SpeakersTab*>(fixture.view().tabContent(SettingsTab::speakers));
}

// An omitted point is the null QPoint (0, 0), which stands for the widget's centre. The exact
// top-left corner can therefore not be clicked with this helper; asking for it clicks the centre.
void click(QWidget* widget, QPoint at = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// Keeps three outcomes apart: no value gives nullopt, a text gives itself, and a value of another
// type gives "<not text>", so a wrongly typed entry fails a comparison without looking like a
// missing one.
std::optional<std::string> storedText(SettingsFixture& fixture, std::string_view key)
{
    const auto value = fixture.stored(key);
    if (!value)
        return std::nullopt;
    if (const auto* text = value->as<std::string>())
        return *text;
    return std::string("<not text>");
}

// Four speakers, one of each group: an AirPlay receiver, a Bluetooth and a USB output, the
// built-in speaker.
class FourSpeakers : public ::testing::Test {
protected:
    FourSpeakers()
    {
        fixture.hardware().addDevice(simulated_device::output("BudsUID", "Buds", audio_transport::kBluetooth));
        fixture.hardware().addDevice(simulated_device::output("DacUID", "Desk DAC", audio_transport::kUSB));
        fixture.announceAirPlay("AA0000000001@Kitchen", "kitchen.local");
        fixture.show();
        // The two outputs, the AirPlay receiver and the built-in speaker make four. The check is
        // non-fatal because GoogleTest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(fixture.waitUntil([&] { return fixture.discovery().speakers().get().size() == 4; }));
        // The ids are taken only after the wait. value() throws when the speaker is absent, so a
        // failed setup stops here and not in the middle of a test.
        kitchen = fixture.speakerNamed("Kitchen").value().id();
        buds = fixture.speakerNamed("Buds").value().id();
    }

    // Looks the row up on every call, so a test does not have to hold a row pointer while the list
    // changes.
    SpeakerRowItem* row(Side side, const std::string& id) { return speakersTab(fixture).column(side)->row(id); }

    SettingsFixture fixture;
    std::string kitchen;
    std::string buds;
};

TEST_F(FourSpeakers, ClicksAssignUnassignAndSwapThroughDiscoveryIntoTheStore)
{
    auto& tab = speakersTab(fixture);
    EXPECT_FALSE(tab.emptyState()->isVisible());
    // Four speakers give three titles because the USB output and the built-in speaker share the
    // last group. The page shows the titles in capitals and says "computer" where the model's
    // title says "Mac".
    EXPECT_EQ(tab.column(Side::left)->groupTitles(), (QStringList {"AIRPLAY", "BLUETOOTH", "THIS COMPUTER & WIRED"}));
    EXPECT_EQ(row(Side::left, kitchen)->property("symbolName").toString(), "airplayaudio");
    EXPECT_EQ(row(Side::left, buds)->property("symbolName").toString(), "dot.radiowaves.left.and.right");

    // A click on the row's text area assigns; the radio does the same on the other side.
    click(row(Side::left, kitchen), QPoint(60, 20));
    // Discovery and the store already hold the new choice when the click returns; the rows are
    // read further down, after settle().
    EXPECT_EQ(fixture.discovery().leftSpeakerID().get(), kitchen);
    EXPECT_EQ(storedText(fixture, "Tandrel.LeftSpeakerID"), kitchen);
    click(row(Side::right, buds)->radio());
    EXPECT_EQ(fixture.discovery().rightSpeakerID().get(), buds);
    fixture.settle();
    EXPECT_TRUE(row(Side::left, kitchen)->row().isSelected);
    EXPECT_TRUE(row(Side::left, buds)->row().isAssignedToOpposite);
    EXPECT_EQ(row(Side::left, buds)->row().oppositeText(Side::left), "· R");
    EXPECT_TRUE(row(Side::left, kitchen)->radio()->isChecked());
    // With both sides assigned there is a pair to remember, so the pair memory shows. Nothing has
    // been saved for it yet, hence the outlined bookmark and the hidden reset button.
    EXPECT_TRUE(tab.pairMemory()->isVisible());
    EXPECT_EQ(tab.bookmark()->systemName(), "bookmark");
    EXPECT_FALSE(tab.resetButton()->isVisible());

    // Choosing on the left the speaker that is on the right exchanges the two.
    click(row(Side::left, buds));
    // Before the click the left side had the kitchen speaker and the right one the buds. The
    // kitchen speaker has to move to the right, or both sides would name the same speaker.
    EXPECT_EQ(fixture.discovery().leftSpeakerID().get(), buds);
    EXPECT_EQ(fixture.discovery().rightSpeakerID().get(), kitchen);
    // The swap undoes the exchange and puts the kitchen speaker back on the left, which the final
    // click depends on.
    click(tab.swapButton());
    EXPECT_EQ(fixture.discovery().leftSpeakerID().get(), kitchen);
    EXPECT_EQ(fixture.discovery().rightSpeakerID().get(), buds);
    fixture.render("settings-speakers-light");
    fixture.setDark(true);
    fixture.render("settings-speakers-dark");

    // Tapping the selected row clears the side.
    fixture.settle();
    click(row(Side::left, kitchen));
    EXPECT_EQ(fixture.discovery().leftSpeakerID().get(), std::nullopt);
    // Unassigning removes the key from the store; an empty text left behind would fail this check.
    EXPECT_EQ(fixture.stored("Tandrel.LeftSpeakerID"), std::nullopt);
}

TEST_F(FourSpeakers, SingleSpeakerChoicesAndThePopoverSwitchAreStored)
{
    auto& tab = speakersTab(fixture);
    // The fixture starts on the mono mixdown, so the first click below is a real change of mode.
    ASSERT_TRUE(tab.singleSpeakerRadio(SingleSpeakerMode::monoMixdown)->isChecked());
    click(tab.singleSpeakerRow(SingleSpeakerMode::dedicatedChannel), QPoint(120, 10));
    EXPECT_EQ(fixture.coordinator().singleSpeakerMode().get(), SingleSpeakerMode::dedicatedChannel);
    // The store holds a text of its own, "Single Channel", and not the enumerator's name. Reading
    // saved settings back depends on that text staying the same.
    EXPECT_EQ(storedText(fixture, "Tandrel.SingleSpeakerMode"), "Single Channel");
    EXPECT_TRUE(tab.singleSpeakerRadio(SingleSpeakerMode::dedicatedChannel)->isChecked());
    EXPECT_FALSE(tab.singleSpeakerRadio(SingleSpeakerMode::monoMixdown)->isChecked());
    click(tab.singleSpeakerRadio(SingleSpeakerMode::monoMixdown));
    EXPECT_EQ(storedText(fixture, "Tandrel.SingleSpeakerMode"), "Mono Channel");

    // Choosing the selected mode again runs its handler again: it stores and logs the mode anew.
    const auto modeLines = [] {
        // The logger is shared by the whole process and may hold lines from earlier steps, so the
        // count only means something as a difference from linesBefore.
        return std::ranges::count_if(DiagnosticLogger::shared().entries().get(), [](const LogEntry& entry) {
            return entry.message == "Comportement enceinte unique: Mono Channel";
        });
    };
    fixture.settle();
    // The same text was stored a moment ago. Removing it first means that the check below can only
    // pass if the handler writes it again.
    fixture.defaults().remove("Tandrel.SingleSpeakerMode");
    const auto linesBefore = modeLines();
    click(tab.singleSpeakerRow(SingleSpeakerMode::monoMixdown), QPoint(120, 10));
    click(tab.singleSpeakerRadio(SingleSpeakerMode::monoMixdown));
    fixture.settle();
    // Clicking a radio that is already on must leave it on.
    EXPECT_TRUE(tab.singleSpeakerRadio(SingleSpeakerMode::monoMixdown)->isChecked());
    EXPECT_EQ(storedText(fixture, "Tandrel.SingleSpeakerMode"), "Mono Channel");
    // The row and the radio were clicked once each, and each click has to log exactly one line. A
    // click handled by both the row and its radio would show up here as a higher count.
    EXPECT_EQ(modeLines(), linesBefore + 2);

    auto* toggle = tab.alignment().popoverToggle();
    // One click has to reach three places: the coordinator's value, the store, as a boolean and
    // not as text, and the switch itself.
    click(toggle->toggle());
    EXPECT_TRUE(fixture.coordinator().showAcousticSyncInPopover().get());
    EXPECT_EQ(fixture.stored("Tandrel.ShowAcousticSyncInPopover"), DefaultsValue(true));
    EXPECT_TRUE(toggle->isOn());
}

TEST_F(FourSpeakers, HoverFollowsTheRowUnderThePointerAndALateLeaveKeepsTheNewerOne)
{
    auto& tab = speakersTab(fixture);
    // Both rows stand for the same speaker, so their keys differ only in the side prefix. A key
    // made from the id alone could not tell them apart.
    auto* first = row(Side::left, kitchen);
    auto* second = row(Side::right, kitchen);
    // The events are sent straight to the rows, which fixes the order enter, enter, leave. Moving
    // a real pointer would not guarantee that the leave comes late.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(first, &enter);
    EXPECT_EQ(tab.hoveredSpeakerRowKey(), "L:" + kitchen);
    EXPECT_TRUE(first->isHovered());
    QApplication::sendEvent(second, &enter);
    QApplication::sendEvent(first, &leave);
    EXPECT_EQ(tab.hoveredSpeakerRowKey(), "R:" + kitchen);
    // The first row loses its highlight although its leave changed nothing, because the key had
    // already moved on to the second row.
    EXPECT_FALSE(first->isHovered());
    EXPECT_TRUE(second->isHovered());
    QApplication::sendEvent(second, &leave);
    EXPECT_EQ(tab.hoveredSpeakerRowKey(), std::nullopt);
}

TEST_F(FourSpeakers, TheBluetoothWarningShowsForTwoBluetoothSpeakersOnly)
{
    // Adds a fifth speaker after the page is up, since the fixture has only one Bluetooth output
    // and the warning needs two.
    fixture.hardware().addDevice(simulated_device::output("PodUID", "Pod", audio_transport::kBluetooth));
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.speakerNamed("Pod").has_value(); }));
    auto& tab = speakersTab(fixture);
    // The sides are assigned through discovery and not by clicks, so settle() must run before the
    // card is read.
    fixture.discovery().assignSpeaker(buds, Side::left);
    fixture.discovery().assignSpeaker(fixture.speakerNamed("Pod")->id(), Side::right);
    fixture.settle();
    EXPECT_TRUE(tab.bluetoothWarning()->isVisible());
    fixture.render("settings-speakers-bluetooth-light");
    // Replacing one of the two with the AirPlay receiver is enough to take the warning away.
    fixture.discovery().assignSpeaker(kitchen, Side::right);
    fixture.settle();
    EXPECT_FALSE(tab.bluetoothWarning()->isVisible());
}

TEST(SpeakersTab, NoSpeakerShowsTheScanningStateWithLocalNetworkOnlyWhileNotBrowsing)
{
    SettingsFixture::Options options;
    // Without the built-in speaker the list is empty, which is what brings up the empty state in
    // place of the columns.
    options.builtInSpeaker = false;
    SettingsFixture fixture(options);
    fixture.show();
    auto& tab = speakersTab(fixture);
    EXPECT_TRUE(tab.emptyState()->isVisible());
    EXPECT_FALSE(tab.column(Side::left)->isVisible());
    EXPECT_TRUE(fixture.discovery().isBrowsing().get());
    EXPECT_FALSE(tab.localNetworkButton()->isVisible());
    EXPECT_FALSE(tab.pairMemory()->isVisible());
    // The swap button stays visible even with nothing to swap.
    EXPECT_TRUE(tab.swapButton()->isVisible());
    fixture.render("settings-speakers-empty-light");

    // The local network button depends on browsing having stopped, so the test waits for the flag
    // before looking for it.
    fixture.discovery().stopDiscovery();
    ASSERT_TRUE(fixture.waitUntil([&] { return !fixture.discovery().isBrowsing().get(); }));
    EXPECT_TRUE(tab.localNetworkButton()->isVisible());
    click(tab.localNetworkButton());
    // The fixture records the settings pane it was asked to open, and exactly one request is
    // expected.
    EXPECT_EQ(fixture.opened, (std::vector<std::string> {std::string(permission_panes::localNetwork)}));
}

TEST(SpeakersTab, AnAssignedSpeakerThatWentAwayIsListedLastOfflineAndKeepsItsTestButton)
{
    // Declared before the fixture because the service lambda refers to it. Locals are destroyed in
    // reverse order, so the vector outlives the tab that may call the lambda.
    std::vector<StereoChannelSide> tested;
    SettingsFixture::Options options;
    options.builtInSpeaker = false;
    options.adjust = [&](SettingsServices& services) {
        // Replaces the test sound with a recorder, so the last check can tell which side was asked
        // for and how often.
        services.triggerChannelTestSound = [&](StereoChannelSide side) { tested.push_back(side); };
    };
    SettingsFixture fixture(options);
    const auto dac = fixture.hardware().addDevice(simulated_device::output("DacUID", "Desk DAC", audio_transport::kUSB));
    fixture.show();
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.speakerNamed("Desk DAC").has_value(); }));
    // Read while the speaker is still listed; once the device is removed, the name can no longer
    // be looked up in the list.
    const auto id = fixture.speakerNamed("Desk DAC")->id();
    fixture.discovery().assignSpeaker(id, Side::left);
    // The order matters: the speaker is assigned while present and removed afterwards, which
    // leaves an assignment whose speaker is no longer discovered.
    fixture.hardware().removeDevice(dac);
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.discovery().speakers().get().empty(); }));

    auto& tab = speakersTab(fixture);
    auto* left = tab.column(Side::left);
    // Discovery's list is empty at this point, so this single row can only come from the
    // remembered selection.
    ASSERT_EQ(left->rows().size(), 1u);
    EXPECT_EQ(left->rows()[0]->row().statusText(), "Offline");
    EXPECT_TRUE(left->rows()[0]->row().isSelected);
    // Nothing is assigned on the right, so that column shows its scanning state and has no speaker
    // to test.
    EXPECT_TRUE(tab.column(Side::right)->showsScanning());
    EXPECT_TRUE(left->testButton()->isEnabled());
    EXPECT_FALSE(tab.column(Side::right)->testButton()->isEnabled());
    click(left->testButton());
    EXPECT_EQ(tested, (std::vector<StereoChannelSide> {Side::left}));
}

} // namespace
} // namespace tandrel::testing

namespace tandrel::testing {
namespace {

TEST_F(FourSpeakers, TheAlignmentCardsStartAndCancelTheCalibrationAndFollowThePhase)
{
    auto& coordinator = fixture.coordinator();
    // Both sides are assigned before the sync button is expected to be enabled.
    fixture.discovery().assignSpeaker(kitchen, Side::left);
    fixture.discovery().assignSpeaker(buds, Side::right);
    fixture.settle();
    auto& cards = speakersTab(fixture).alignment();
    EXPECT_EQ(cards.syncSubtitle()->text(), "Aligns delay via \"Computer Microphone\" and saves per pair.");
    EXPECT_EQ(cards.syncButton()->title(), "Sync Audio");
    ASSERT_TRUE(cards.syncButton()->isEnabled());
    click(cards.syncButton());
    // The fixture offers no microphone, so a real start ends in this failure. The second argument
    // decides the button: false gives "Retry" here, true gives "Allow Microphone…" further down.
    const auto failed = AcousticCalibrationPhase::failed("No microphone available on this Mac.", false);
    ASSERT_TRUE(fixture.waitUntil([&] { return coordinator.calibrationPhase().get() == failed; }));
    auto* status = cards.syncStatus();
    EXPECT_EQ(status->box().text, "No microphone available on this Mac.");
    EXPECT_EQ(status->button()->title(), "Retry");

    // The phase is set directly because a calibration without a microphone fails before it gets
    // this far.
    coordinator.setCalibrationPhase(AcousticCalibrationPhase::listeningRight());
    fixture.settle();
    EXPECT_EQ(cards.syncButton()->title(), "Cancel");
    EXPECT_EQ(cards.syncButton()->options().size, TandrelControlSize::regular);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->box().kind, StatusBoxKind::progress);
    // Listening to the right speaker is the third of four steps, so index 2 is the active pill and
    // "Align" at index 3 follows it.
    ASSERT_EQ(status->pills().size(), 4u);
    EXPECT_EQ(status->pills()[2]->title(), "R Signal");
    EXPECT_EQ(status->pills()[2]->state(), StepPillState::active);
    EXPECT_EQ(status->pills()[3]->title(), "Align");
    // The measure button is both disabled and shown as busy while a sync runs, so a second
    // measurement cannot be started from it.
    EXPECT_FALSE(cards.measureButton()->isEnabled());
    EXPECT_TRUE(cards.measureButton()->isBusy());
    fixture.window().resize(830, 1400);
    fixture.render("settings-speakers-sync-running-light");
    fixture.setDark(true);
    fixture.render("settings-speakers-sync-running-dark");
    // The same button that started the sync now cancels it: the phase is idle as soon as the click
    // returns, and the status box goes away without settle().
    click(cards.syncButton());
    EXPECT_EQ(coordinator.calibrationPhase().get(), AcousticCalibrationPhase::idle());
    EXPECT_FALSE(status->isVisible());

    coordinator.setCalibrationPhase(AcousticCalibrationPhase::failed("The microphone is off.", true));
    fixture.settle();
    ASSERT_TRUE(status->button()->isVisible());
    EXPECT_EQ(status->button()->title(), "Allow Microphone…");
    // With the permission missing, the button opens the microphone's settings pane.
    click(status->button());
    EXPECT_EQ(fixture.opened, (std::vector<std::string> {std::string(permission_panes::microphone)}));
    fixture.setDark(false);
    fixture.render("settings-speakers-sync-failed-light");
}

TEST_F(FourSpeakers, TwoLatencyCopiesASecondApartEndTheirFeedback1800MsAfterTheFirst)
{
    auto& cards = speakersTab(fixture).alignment();
    auto* copy = cards.readout()->copyButton();
    click(copy);
    EXPECT_TRUE(cards.copiedLatencyFeedback());
    // The card shows the total with its unit, but only the number is copied.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), cards.readout()->total()->text().remove(" ms"));
    fixture.loop().advance(1s);
    click(copy);
    // The first copy was at 0 ms and the second at 1000 ms. At 1790 ms the feedback still shows,
    // and at 1810 ms it is gone, so the first copy's reset ends it and the second copy does not
    // extend it to 2800 ms.
    fixture.loop().advance(790ms);
    EXPECT_TRUE(cards.copiedLatencyFeedback());
    fixture.loop().advance(20ms);
    EXPECT_FALSE(cards.copiedLatencyFeedback());
}

} // namespace
} // namespace tandrel::testing

namespace tandrel::testing {
namespace {

TEST_F(FourSpeakers, AChoiceOrASwapWhileStreamingRestartsTheStreamOnTheNewPair)
{
    const auto dac = fixture.speakerNamed("Desk DAC").value().id();
    const auto mac = fixture.discovery().speakers().get().back().id();
    fixture.discovery().assignSpeaker(dac, Side::left);
    fixture.discovery().assignSpeaker(mac, Side::right);
    auto& coordinator = fixture.coordinator();
    const auto streamingSettled = [&] {
        // The streaming flag alone is not enough, since the banner can still read "Connecting…".
        // Both conditions together mean that the start has finished.
        return coordinator.isStreaming().get() && coordinator.statusBanner().get() != "Connecting…";
    };
    coordinator.startStreaming(false);
    ASSERT_TRUE(fixture.waitUntil(streamingSettled));

    // Every start shows "Connecting…" first.
    int starts = 0;
    // Subscribed only after the first start has settled, so that start is not counted. The
    // comparison adds 1 for a matching banner and 0 for others, and starts is declared first so
    // that it outlives the subscription.
    auto watch = coordinator.statusBanner().subscribe([&](const std::string& banner) { starts += banner == "Connecting…"; });
    click(row(Side::right, buds));
    EXPECT_EQ(fixture.discovery().rightSpeakerID().get(), buds);
    // Checked without waiting, so the restart must begin within the click itself.
    EXPECT_EQ(starts, 1);
    // Lets the first restart finish, so that the swap acts on a settled stream and its own restart
    // is counted separately.
    ASSERT_TRUE(fixture.waitUntil(streamingSettled));
    click(speakersTab(fixture).swapButton());
    EXPECT_EQ(starts, 2);
    // The buds were on the right after the previous click, so the swap brings them to the left.
    EXPECT_EQ(fixture.discovery().leftSpeakerID().get(), buds);

    // Not streaming: a choice is only a choice.
    coordinator.stopStreaming(true);
    fixture.settle();
    click(row(Side::left, kitchen));
    // The count stays at 2, one for the choice and one for the swap made while streaming.
    EXPECT_EQ(starts, 2);
}

TEST_F(FourSpeakers, RefreshReadsScanningWhileDiscoveryRescans)
{
    auto* refresh = speakersTab(fixture).refreshButton();
    click(refresh);
    ASSERT_TRUE(fixture.waitUntil([&] { return fixture.discovery().isRefreshing().get(); }));
    EXPECT_EQ(refresh->title(), "Scanning…");
    EXPECT_TRUE(refresh->iconSpinning());
    ASSERT_TRUE(fixture.waitUntil([&] {
        // Each check also moves the loop's clock on by 100 ms, so that timers the rescan depends
        // on can expire while the test waits.
        fixture.loop().advance(100ms);
        return !fixture.discovery().isRefreshing().get();
    }));
    EXPECT_EQ(refresh->title(), "Refresh");
    EXPECT_FALSE(refresh->iconSpinning());
}

// Where no tool shows the microphone's page, a calibration that failed for the microphone offers
// no "Allow Microphone…" that would open nothing.
TEST(SpeakersTab, NoAllowMicrophoneWhereItsPageCannotOpen)
{
    SettingsFixture::Options options;
    options.builtInSpeaker = false;
    options.adjust = [](SettingsServices& services) {
        // Answers that no settings pane can be opened. The failure below still reports a missing
        // permission, so this answer is the only reason to leave the button out.
        services.canOpenSystemSettingsPane = [](std::string_view) { return false; };
    };
    SettingsFixture fixture(options);
    fixture.show();
    auto& tab = speakersTab(fixture);
    fixture.coordinator().setCalibrationPhase(AcousticCalibrationPhase::failed("The microphone is off.", true));
    fixture.settle();
    auto* status = tab.alignment().syncStatus();
    ASSERT_TRUE(status->isVisible());
    // isVisibleTo(status) asks about the button relative to the status box, so it tests that the
    // button itself is hidden and not one of the widgets further up.
    EXPECT_FALSE(status->button()->isVisibleTo(status));
}

} // namespace
} // namespace tandrel::testing
