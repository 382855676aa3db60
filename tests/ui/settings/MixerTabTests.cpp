/*
 * Drives the mixer page in a real settings window: the tests click its controls, let the fixture
 * settle, then compare what the widgets show with the coordinator's state and the stored defaults.
 * Plain cases start from an empty SettingsFixture, while SourcesFixture seeds a routing choice,
 * running applications and audio processes before the page is shown. The longest test walks one
 * stream from the source list through start to stop, so its later checks rest on the earlier
 * clicks. The last test builds source rows directly, without the page.
 */
#include "tests/ui/settings/TabTestSupport.h"

#include "capture/DSPProcessor.h"
#include "coordinator/ProcessMonitorControl.h"
#include "ui/kit/DesktopWords.h"
#include "ui/kit/DisplayLinkVUMeterBar.h"
#include "ui/kit/KitText.h"
#include "ui/kit/NativeRadioButton.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelIsolatedVolumeRow.h"
#include "ui/kit/TandrelSettingsToggleRow.h"
#include "ui/kit/TandrelSwitch.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/MixerTab.h"
#include "ui/settings/SettingsSourceRow.h"

#include <QAbstractButton>
#include <QTest>

namespace tandrel::testing {
namespace {

// Adding a process to the fake hardware is followed by an immediate refresh of the monitor, and
// settle() then lets the page catch up before anything is read or drawn. The last field tells the
// two apart: with the same pair in SourcesFixture, the one with true reads "Playing" and the one
// with false "Paused".
void listProcesses(SettingsFixture& fixture)
{
    fixture.hardware().addProcess({4001, "org.example.player", {}, true});
    fixture.hardware().addProcess({4002, "org.example.editor", {}, false});
    fixture.coordinator().processMonitor().refreshAudioProcessesImmediately(true);
    fixture.settle();
}

TEST(MixerTab, IdleStreamCardAndQualityPlaceholder)
{
    SettingsFixture fixture;
    fixture.show();
    MixerTab& tab = showTab<MixerTab>(fixture, SettingsTab::mixer);
    EXPECT_EQ(tab.streamButton()->title(), "Stream");
    EXPECT_FALSE(tab.streamButton()->isEnabled()); // no speaker assigned
    EXPECT_EQ(tab.statusBanner()->text(), "Ready to stream");
    for (bool left : {true, false}) {
        EXPECT_EQ(tab.channelLabel(left)->text(), "Unassigned");
        EXPECT_EQ(tab.channelLabel(left)->role(), KitText::Role::secondary);
        EXPECT_EQ(tab.meter(left)->height(), 6);
        EXPECT_FALSE(tab.meter(left)->isClockRunning());
    }
    EXPECT_TRUE(tab.qualityPlaceholder()->isVisible());
    EXPECT_FALSE(tab.qualityFormatBlock()->isVisible());
    // The processes are added only after the idle checks, to put them in the rendered images
    // without touching what was asserted above.
    listProcesses(fixture);
    renderBothSchemes(fixture, "settings-mixer");
}

// The volume buttons step the pair's volume and never raise the on-screen volume display, which
// the same step from a hot key does.
TEST(MixerTab, VolumeStepsNeverRaiseTheVolumeDisplay)
{
    SettingsFixture fixture;
    fixture.show();
    MixerTab& tab = showTab<MixerTab>(fixture, SettingsTab::mixer);
    auto* row = tab.findChild<TandrelIsolatedVolumeRow*>();
    ASSERT_NE(row, nullptr);
    DSPProcessor& dsp = *fixture.coordinator().dsp();
    struct Step {
        QWidget* button;
        float change;
    };
    // One step up and two down, so that the second downward step starts from a volume that was
    // itself just lowered.
    for (const Step& step : {Step {row->increaseButton(), 0.0625f}, Step {row->decreaseButton(), -0.0625f},
                             Step {row->decreaseButton(), -0.0625f}}) {
        // Read again before each click, as every step is judged against the volume the last one
        // left. Only the direction counts: a drop of 0.05 times a change of -0.0625 is positive
        // and passes, while a volume that stayed put gives 0 and fails.
        const float before = dsp.masterVolume.get();
        QTest::mouseClick(step.button, Qt::LeftButton);
        fixture.settle();
        EXPECT_GT((dsp.masterVolume.get() - before) * step.change, 0); // moved the step's way
    }
    EXPECT_TRUE(fixture.volumeDisplay().shown.empty());
    // The counterpart that gives the empty list above its meaning: the same step sent straight to
    // the coordinator with true is recorded once, so the fake display does notice a request.
    fixture.coordinator().adjustVolume(0.0625f, true);
    EXPECT_EQ(fixture.volumeDisplay().shown.size(), 1u);
}

// Each switch goes through its owner into the store; "Mute Mac speakers" stores nothing.
TEST(MixerTab, SwitchesStoreTheirKeys)
{
    SettingsFixture fixture;
    fixture.show();
    MixerTab& tab = showTab<MixerTab>(fixture, SettingsTab::mixer);
    ASSERT_EQ(tab.toggles().size(), 6u);
    // Each pair is a position in toggles() and the key its switch writes. The positions matter
    // beyond this list: index 5 below and index 3 in the next test pick a switch by place, so a
    // switch inserted earlier shifts them all.
    expectSwitchesStore(fixture, tab.toggles(), {{0, "Tandrel.ShowStreamQualityInMenuBar"},
                                                  {1, "Tandrel.ShowBalanceInPopover"},
                                                  {2, "Tandrel.ScaleVUMeterToSpeakerVolume"},
                                                  {3, "Tandrel.SingleAudioSourceMode"},
                                                  {4, "Tandrel.RememberSourceSelection"}});
    auto* mute = tab.toggles()[5];
    // This switch starts on, so one click must turn it off both in the capture's live property and
    // on screen, while the store still has no value for its key.
    EXPECT_TRUE(mute->isOn());
    QTest::mouseClick(mute->toggle(), Qt::LeftButton);
    fixture.settle();
    EXPECT_FALSE(fixture.coordinator().capture().muteLocalSpeakersWhenStreaming().get());
    EXPECT_FALSE(mute->isOn());
    EXPECT_EQ(fixture.stored("Tandrel.MuteLocalSpeakersWhenStreaming"), std::nullopt);
}

// With no application listed, "All Mac Audio" switched off stays selected and its switch comes
// back on; in single-source mode every row ends with a radio button.
TEST(MixerTab, AllMacAudioSwitchWithoutApplications)
{
    SettingsFixture fixture;
    fixture.show();
    MixerTab& tab = showTab<MixerTab>(fixture, SettingsTab::mixer);
    ASSERT_EQ(tab.sourceRows().size(), 1u);
    EXPECT_GE(tab.sourceRows()[0]->height(), 48);
    EXPECT_NE(qobject_cast<NativeRadioButton*>(tab.sourceRows()[0]->control()), nullptr);

    QTest::mouseClick(tab.toggles()[3]->toggle(), Qt::LeftButton); // several sources: switches
    fixture.settle();
    // Fetched after the mode change, because the row's control is now a switch where it was a
    // radio button. The checks after the next click ask the tab for its rows again too, and so
    // don't depend on a row object surviving an update.
    auto* all = tab.sourceRows()[0];
    ASSERT_NE(qobject_cast<TandrelSwitch*>(all->control()), nullptr);
    EXPECT_TRUE(all->control()->isChecked());
    QTest::mouseClick(all->control(), Qt::LeftButton);
    fixture.settle();
    EXPECT_TRUE(tab.sourceRows()[0]->model().isSelected);
    EXPECT_TRUE(tab.sourceRows()[0]->control()->isChecked());
    EXPECT_EQ(fixture.coordinator().processMonitor().routingMode().get(), AudioRoutingMode::allSystemAudio);
}

// A workspace with a playing and a silent application and a selected one that has quit; the
// left side on the built-in speaker, so that a source choice may start the stream.
class SourcesFixture {
public:
    // The defaults are handed over while fixture_ is being constructed, so the coordinator starts
    // out with this routing. Applications and processes are then registered before the refresh,
    // and the window is shown last, with the sources already known.
    SourcesFixture()
        : fixture_(seededOptions([](UserDefaults& defaults) {
              defaults.set("Tandrel.LeftSpeakerID", std::string("coreaudio:BuiltInSpeakerDevice"));
              defaults.set("Tandrel.RoutingMode", std::string("selected"));
              defaults.set("Tandrel.SingleAudioSourceMode", false);
              // "org.example.gone" is selected here but appears among neither the running
              // applications nor the processes below, which is what produces the "Waiting…" row.
              defaults.set("Tandrel.SelectedBundleIDs",
                           std::vector<std::string> {"org.example.editor", "org.example.gone"});
          }))
    {
        const std::string icon = (folder_.path() / "player.png").string();
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(QString::fromStdString(icon));
        // Player has an icon file and Editor has none, so the rows can be told apart by
        // showsIcon().
        fixture_.workspace().setRunningApplications(
            {{4001, "org.example.player", "Player", ApplicationIcon {icon}, std::nullopt, true},
             {4002, "org.example.editor", "Editor", std::nullopt, std::nullopt, true}});
        fixture_.hardware().addProcess({4001, "org.example.player", {}, true});
        fixture_.hardware().addProcess({4002, "org.example.editor", {}, false});
        fixture_.coordinator().processMonitor().refreshAudioProcessesImmediately(true);
        fixture_.show();
    }
    SettingsFixture& operator*() { return fixture_; }
    SettingsFixture* operator->() { return &fixture_; }

private:
    // Declared before the fixture so that it is destroyed after it: the Player application refers
    // to an icon file in this folder.
    TemporaryDirectory folder_;
    SettingsFixture fixture_;
};

// Folds each row into one string, with " *" at the end for a selected one, as in "Editor: • Paused
// *". A single comparison then covers the rows' order, titles, status and selection.
std::vector<std::string> statusLines(const MixerTab& tab)
{
    std::vector<std::string> lines;
    for (auto* row : tab.sourceRows())
        lines.push_back(row->model().title + ": " + row->model().statusLine() + (row->model().isSelected ? " *" : ""));
    return lines;
}

TEST(MixerTab, SourceRowsFollowTheMonitorAndAChoiceStartsTheStream)
{
    SourcesFixture fixture;
    MixerTab& tab = showTab<MixerTab>(*fixture, SettingsTab::mixer);
    EXPECT_EQ(statusLines(tab), (std::vector<std::string> {"All Mac Audio: • System output", "Player: Playing",
                                                           "Editor: • Paused *", "org.example.gone: Waiting… *"}));
    ASSERT_EQ(tab.sourceRows().size(), 4u);
    // In row order: the system row and the paused application are secondary, the playing one is
    // green and the one that has quit is orange.
    const KitText::Role roles[] = {KitText::Role::secondary, KitText::Role::green, KitText::Role::secondary,
                                   KitText::Role::orange};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(tab.sourceRows()[i]->findChild<KitText*>(QStringLiteral("statusLine"))->role(), roles[i]) << i;
    EXPECT_TRUE(tab.sourceRows()[1]->showsIcon());
    EXPECT_FALSE(tab.sourceRows()[2]->showsIcon());
    for (auto* row : tab.sourceRows())
        EXPECT_GE(row->height(), 48);

    // The selected row's fill is the accent at 0.13.
    auto* editor = tab.sourceRows()[2];
    const KitPalette palette = UiEnvironment::paletteOf(editor);
    QImage image(editor->size(), QImage::Format_ARGB32_Premultiplied);
    // A white ground makes the translucent fill predictable. Each channel becomes accent * 0.13 +
    // 1 * 0.87, so an accent channel of 0 gives about 222 of 255 and a full one stays at 255.
    image.fill(Qt::white);
    // Empty render flags leave out the window background and the child widgets, which Qt draws by
    // default; either could cover the white ground or the sampled pixel.
    editor->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    const QColor expected = QColor::fromRgbF(float(palette.accent.redF() * 0.13 + 0.87),
                                             float(palette.accent.greenF() * 0.13 + 0.87),
                                             float(palette.accent.blueF() * 0.13 + 0.87));
    // Taken at mid-width near the top edge, away from the corners. The tolerance of 3 levels below
    // absorbs rounding in the blend.
    const QColor sample = image.pixelColor(editor->width() / 2, 3);
    EXPECT_NEAR(sample.red(), expected.red(), 3);
    EXPECT_NEAR(sample.blue(), expected.blue(), 3);

    // Several sources: the player's switch adds it to the selection and starts the stream.
    ASSERT_TRUE(fixture->coordinator().canStartStreaming());
    auto* player = tab.sourceRows()[1];
    ASSERT_NE(qobject_cast<TandrelSwitch*>(player->control()), nullptr);
    QTest::mouseClick(player->control(), Qt::LeftButton);
    fixture->settle();
    // The routing mode stays "selected", and the clicked application is appended to the list. The
    // two earlier choices keep their places, including the one that has quit.
    EXPECT_EQ(fixture->stored("Tandrel.RoutingMode"), DefaultsValue("selected"));
    EXPECT_EQ(fixture->stored("Tandrel.SelectedBundleIDs"),
              DefaultsValue(std::vector<std::string> {"org.example.editor", "org.example.gone", "org.example.player"}));
    EXPECT_TRUE(fixture->coordinator().isConnecting().get() || fixture->coordinator().isStreaming().get());
    EXPECT_TRUE(tab.sourceRows()[1]->model().isSelected);

    // Only the left side plays: its meter alone runs; the local output is lossless.
    ASSERT_TRUE(fixture->coordinator().isStreaming().get());
    EXPECT_EQ(tab.streamButton()->title(), "Stop");
    EXPECT_EQ(tab.streamButton()->options().tint, UiEnvironment::paletteOf(&tab).orange);
    // The label shows the speaker's menu text after desktopWords() has reworded it; the next check
    // pins the literal result, so a change in either the text or the rewording is noticed.
    EXPECT_EQ(tab.channelLabel(true)->text().toStdString(),
              desktopWords(fixture->coordinator().resolvedSpeaker(StereoChannelSide::left)->menuDisplayLabel()));
    EXPECT_EQ(tab.channelLabel(true)->text(), "This Computer (MacBook Pro)");
    EXPECT_EQ(tab.channelLabel(true)->role(), KitText::Role::primary);
    EXPECT_TRUE(tab.meter(true)->isClockRunning());
    EXPECT_FALSE(tab.meter(false)->isClockRunning());
    EXPECT_TRUE(tab.qualityFormatBlock()->isVisible());
    EXPECT_FALSE(tab.qualityPlaceholder()->isVisible());
    EXPECT_EQ(tab.qualityPill()->role(), KitText::Role::green);
    // One chip, since only the left side has a speaker; the model gives a chip just to a side with
    // a codec summary.
    EXPECT_EQ(tab.codecBlock()->findChildren<QWidget*>(QStringLiteral("codecChip")).size(), 1);
    renderBothSchemes(*fixture, "settings-mixer-sources");
    // The same button that now reads "Stop" ends the stream, and the card has to return to its
    // idle title and placeholder.
    QTest::mouseClick(tab.streamButton(), Qt::LeftButton); // "Stop"
    fixture->settle();
    EXPECT_FALSE(fixture->coordinator().isStreaming().get());
    EXPECT_EQ(tab.streamButton()->title(), "Stream");
    EXPECT_TRUE(tab.qualityPlaceholder()->isVisible());
}

// A row click selects; the icon comes from a file or the theme, a missing one draws the tile.
TEST(SettingsSourceRow, ClicksAndIcons)
{
    SettingsFixture fixture;
    fixture.show();
    TemporaryDirectory folder;
    const QString iconPath = QString::fromStdString((folder.path() / "icon.png").string());
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(iconPath));

    // The final true marks the row as selected, so its switch starts on and the first click on it
    // reports false.
    AudioSourceRowModel model {"org.example.player", "Player", "Playing", SourceStatusStyle::playing,
                          iconPath.toStdString(), "app.fill", true};
    int selects = 0;
    std::vector<bool> flips;
    // The second argument decides where a click on the control goes: with false it reaches the
    // flip callback, with true the select callback, as the second row below shows.
    SettingsSourceRow withIcon(model, false, [&] { ++selects; }, [&](bool on) { flips.push_back(on); });
    withIcon.resize(400, 48);
    withIcon.show();
    EXPECT_TRUE(withIcon.showsIcon());
    // A point in the body of the 400 by 48 row, left of its middle, so the click lands on the row
    // itself and counts as a selection.
    QTest::mouseClick(&withIcon, Qt::LeftButton, {}, QPoint(100, 24));
    EXPECT_EQ(selects, 1);
    QTest::mouseClick(withIcon.control(), Qt::LeftButton);
    EXPECT_EQ(flips, (std::vector<bool> {false}));

    model.iconName = "/nonexistent/broken.png";
    // No flip callback is passed: with true as the second argument the control reports through the
    // select callback, which raises the shared count from 1 to 2.
    SettingsSourceRow broken(model, true, [&] { ++selects; }, {});
    EXPECT_FALSE(broken.showsIcon());
    broken.resize(400, 48);
    broken.show();
    QTest::mouseClick(broken.control(), Qt::LeftButton);
    EXPECT_EQ(selects, 2);
}

} // namespace
} // namespace tandrel::testing
