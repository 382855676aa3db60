/*
 * Checks how an AudioProcessMonitor turns clicks, directly set properties and stored defaults into
 * a routing mode, a set of selected bundle IDs and a list of target audio objects. The base
 * fixture simulates the running applications (workspace_), their audio objects (sim_) and the user
 * defaults (defaults_), and a snapshot makes the monitor take in their current state. What the
 * monitor emits collects in reports_ (mode and targets), activity_ (name and whether it plays) and
 * logs_. The tests change something and then compare these records, so the order of clearing,
 * acting and taking a snapshot decides what an expectation really proves.
 */
#include "tests/capture/ProcessMonitorFixture.h"

namespace tandrel {
namespace {

using Mode = AudioRoutingMode;

// Three applications that play: a player, a browser and a radio.
class SourceSelectionTest : public testing::ProcessMonitorFixture {
protected:
    // The player and the browser already play; the radio has an audio object but is silent. The
    // browser is called "Zebra Browser" so that the two sort orders disagree: com.example.Browser
    // comes before org.example.Player, yet "Player" comes before "Zebra Browser". A test can then
    // tell which order was used.
    void SetUp() override
    {
        addRunning(app(400, "org.example.Player", "Player"));
        player_ = audio(400, "org.example.Player", true);
        addRunning(app(500, "com.example.Browser", "Zebra Browser"));
        browser_ = audio(500, "com.example.Browser", true);
        addRunning(app(600, "net.example.Radio", "Radio"));
        radio_ = audio(600, "net.example.Radio", false);
    }
    // The snapshot fills the monitor's list before the test acts, and clearing reports_ afterwards
    // leaves only what the test itself causes. activity_ and logs_ are not cleared, so a test that
    // counts their entries after later steps must clear them itself.
    AudioProcessMonitor& started()
    {
        auto& monitor = makeMonitor();
        snapshot();
        reports_.clear();
        return monitor;
    }
    // An empty optional means the key was never written, which differs from a stored "all".
    std::optional<std::string> storedMode() const
    {
        return defaults_->stringForKey(AudioProcessMonitor::routingModeKey);
    }
    std::optional<std::vector<std::string>> storedSelection() const
    {
        return defaults_->stringArrayForKey(AudioProcessMonitor::selectedBundlesKey);
    }
    // Absent and undecodable records both come back as an empty map. A test that then calls at()
    // on it fails with an exception instead of comparing against a made-up record.
    SavedAppMetadata storedMetadata() const
    {
        auto data = defaults_->dataForKey(AudioProcessMonitor::savedAppMetadataKey);
        if (!data)
            return {};
        return decodeSavedAppMetadata(std::string(data->begin(), data->end())).value_or(SavedAppMetadata {});
    }

    // Audio object IDs, not process IDs: these are what the target lists in the reports contain.
    AudioObjectID player_ = 0;
    AudioObjectID browser_ = 0;
    AudioObjectID radio_ = 0;
};

// With nothing selected, the target list is empty in both modes, so only the mode differs between
// the two reports. A monitor that compared targets alone would stay silent here.
TEST_F(SourceSelectionTest, SettingTheModeReportsEvenWhenTheTargetsStayTheSame)
{
    auto& monitor = started();
    monitor.routingMode.set(Mode::allSystemAudio); // unchanged: nothing at all
    EXPECT_TRUE(reports_.empty());
    EXPECT_FALSE(storedMode());
    EXPECT_FALSE(logs_->contains("Mode de routage"));

    monitor.routingMode.set(Mode::selectedApps);
    EXPECT_EQ(reports_, (std::vector<Report> { { Mode::selectedApps, {} } }));
    EXPECT_TRUE(logs_->contains("I Mode de routage: Sélection d'applications ()"));
    EXPECT_EQ(storedMode(), "selected");
    monitor.routingMode.set(Mode::allSystemAudio);
    EXPECT_EQ(reports_.back(), (Report { Mode::allSystemAudio, {} }));
    EXPECT_TRUE(logs_->contains("I Mode de routage: Tout l'audio du Mac"));
}

TEST_F(SourceSelectionTest, MovingFromAllAudioToAnApplicationReportsTwice)
{
    auto& monitor = started();
    monitor.toggleAppSelection("org.example.Player");
    // One click makes two changes. The selection changes first, while the mode is still all audio,
    // so that report has no targets; then the mode changes and the player's object appears. Anyone
    // listening must accept the intermediate report.
    EXPECT_EQ(reports_, (std::vector<Report> { { Mode::allSystemAudio, {} }, { Mode::selectedApps, { player_ } } }));
    EXPECT_TRUE(logs_->contains("I Mode de routage: Sélection d'applications (org.example.Player)"));
    EXPECT_EQ(monitor.activeRoutingSummary(), "Player");
    // The selection is evaluated before the mode changes: the player was already there by then,
    // so selecting it is no news of activity.
    EXPECT_TRUE(activity_.empty());

    // Single-source mode: clicking the selected row again changes nothing.
    reports_.clear();
    monitor.toggleAppSelection("org.example.Player");
    EXPECT_TRUE(reports_.empty());
    // Another row takes its place.
    monitor.toggleAppSelection("net.example.Radio");
    EXPECT_EQ(monitor.selectedBundleIDs.get(), std::set<std::string> { "net.example.Radio" });
    // A single report this time, because the mode is already selectedApps and only the selection
    // changes. The radio is silent and still becomes a target: being routed does not depend on
    // playing.
    EXPECT_EQ(reports_, (std::vector<Report> { { Mode::selectedApps, { radio_ } } }));
}

TEST_F(SourceSelectionTest, MultipleSourcesAddAndRemoveUntilTheLastOneGoes)
{
    auto& monitor = started();
    // Single-source mode is the default, so it has to be switched off first; otherwise the second
    // click would replace the first application instead of adding to it.
    monitor.singleAudioSourceMode.set(false);
    EXPECT_TRUE(logs_->contains("I Mode « Multi-sources » activé (interrupteurs cumulables)."));
    EXPECT_EQ(defaults_->boolForKey(AudioProcessMonitor::singleSourceModeKey), false);

    monitor.toggleAppSelection("org.example.Player");
    monitor.toggleAppSelection("com.example.Browser");
    // Targets are compared in ascending object ID order, while the summary and the stored list
    // follow the bundle identifiers. That is why the player comes first here and second in the two
    // checks that follow.
    EXPECT_EQ(reports_.back(), (Report { Mode::selectedApps, { player_, browser_ } }));
    // Named in the order of their identifiers, not of their names.
    EXPECT_EQ(monitor.activeRoutingSummary(), "Zebra Browser + Player");
    EXPECT_EQ(storedSelection(), (std::vector<std::string> { "com.example.Browser", "org.example.Player" }));

    monitor.toggleAppSelection("com.example.Browser");
    EXPECT_EQ(reports_.back(), (Report { Mode::selectedApps, { player_ } }));
    reports_.clear();
    monitor.toggleAppSelection("org.example.Player");
    // Removing the last application is the mirror image of selecting the first: the emptied
    // selection is reported while the mode is still selectedApps, then the monitor falls back to
    // all audio by itself.
    EXPECT_EQ(reports_, (std::vector<Report> { { Mode::selectedApps, {} }, { Mode::allSystemAudio, {} } }));
    EXPECT_TRUE(monitor.selectedBundleIDs.get().empty());
}

TEST_F(SourceSelectionTest, AllAudioKeepsADormantMultiSourceSelectionUntilARowIsClicked)
{
    auto& monitor = started();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player");
    monitor.toggleAppSelection("com.example.Browser");
    // In multi-source mode this changes the mode but leaves the two selected identifiers in place.
    // They no longer supply targets, so the target list is empty even though the set still holds
    // two entries.
    monitor.selectAllSystemAudio();
    EXPECT_EQ(monitor.selectedBundleIDs.get().size(), 2u);
    EXPECT_EQ(monitor.activeRoutingSummary(), "All Mac Audio");
    EXPECT_TRUE(monitor.currentTargetProcessObjectIDs().empty());
    EXPECT_TRUE(monitor.isAnySelectedAppRunningNow());
    // Stored, but as "all": not restored at the next launch.
    EXPECT_EQ(storedMode(), "all");
    EXPECT_EQ(storedSelection(), (std::vector<std::string> { "com.example.Browser", "org.example.Player" }));

    // A click made while all audio is routed starts a new selection instead of extending the
    // dormant one: the result is the radio alone, not the radio, player and browser together.
    monitor.toggleAppSelection("net.example.Radio");
    EXPECT_EQ(monitor.selectedBundleIDs.get(), std::set<std::string> { "net.example.Radio" });
    EXPECT_EQ(monitor.routingMode.get(), Mode::selectedApps);
}

// The counterpart of the dormant selection above: in single-source mode, going back to all audio
// empties the set, so nothing is left to resume.
TEST_F(SourceSelectionTest, SingleSourceSelectAllClearsTheSelection)
{
    auto& monitor = started();
    monitor.toggleAppSelection("org.example.Player");
    monitor.selectAllSystemAudio();
    EXPECT_TRUE(monitor.selectedBundleIDs.get().empty());
    EXPECT_EQ(monitor.routingMode.get(), Mode::allSystemAudio);
}

TEST_F(SourceSelectionTest, TheAllAudioSwitch)
{
    // Off with an empty list: nothing happens.
    {
        // The radio is silent already, so emptying the workspace and stopping the two others
        // leaves no row to choose. The assertion on visibleApps() guards this precondition;
        // without it the test could pass for another reason.
        workspace_->setRunningApplications({});
        sim_->setProcessRunningOutput(player_, false);
        sim_->setProcessRunningOutput(browser_, false);
        auto& monitor = started();
        ASSERT_TRUE(monitor.visibleApps().get().empty());
        monitor.toggleAllSystemAudioSwitch(false);
        EXPECT_EQ(monitor.routingMode.get(), Mode::allSystemAudio);
        EXPECT_TRUE(reports_.empty());
    }
    // Off: the first listed application (playing ones first); on: all audio again.
    sim_->setProcessRunningOutput(radio_, true);
    // The radio and the browser now play and the player stays silent. The radio is expected to be
    // picked although com.example.Browser sorts before net.example.Radio: among playing rows,
    // "Radio" is listed before "Zebra Browser".
    sim_->setProcessRunningOutput(browser_, true);
    addRunning(app(400, "org.example.Player", "Player"));
    addRunning(app(500, "com.example.Browser", "Zebra Browser"));
    addRunning(app(600, "net.example.Radio", "Radio"));
    auto& monitor = started();
    monitor.toggleAllSystemAudioSwitch(false);
    EXPECT_EQ(monitor.selectedBundleIDs.get(), std::set<std::string> { "net.example.Radio" });
    // The switch goes through the same two steps as a click on a row: selection first, under the
    // old mode, then the mode.
    EXPECT_EQ(reports_, (std::vector<Report> { { Mode::allSystemAudio, {} }, { Mode::selectedApps, { radio_ } } }));
    monitor.toggleAllSystemAudioSwitch(true);
    EXPECT_EQ(monitor.routingMode.get(), Mode::allSystemAudio);
    EXPECT_TRUE(monitor.selectedBundleIDs.get().empty());
}

TEST_F(SourceSelectionTest, SingleSourceModeKeepsOneSelectedApplication)
{
    // arrange runs before the monitor is built, so the first snapshot already sees the playing
    // state. The simulated state carries over: the player silenced by the second case is still
    // silent in the third.
    struct Case {
        std::string name;
        std::set<std::string> selection;
        std::function<void()> arrange;
        std::set<std::string> kept;
    };
    // In the first case the player wins because it plays, although net.example.Radio sorts before
    // org.example.Player. In the second nothing selected plays, and the identifier decides: the
    // radio is kept, although "Player" comes before "Radio" by name.
    const Case cases[] = {
        { "the one that plays, in display order", { "net.example.Radio", "org.example.Player" },
            [&] { sim_->setProcessRunningOutput(player_, true); }, { "org.example.Player" } },
        { "none plays: the identifier that sorts first", { "net.example.Radio", "org.example.Player" },
            [&] { sim_->setProcessRunningOutput(player_, false); }, { "net.example.Radio" } },
        { "one selected: untouched", { "org.example.Player" }, [] {}, { "org.example.Player" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto& monitor = started();
        // Every monitor in this loop reads the same defaults, where the previous case has stored
        // single-source mode as on. Switching it off first makes the later set(true) a real
        // change, and setting the selection directly avoids the rules that clicks follow.
        monitor.singleAudioSourceMode.set(false);
        monitor.selectedBundleIDs.set(c.selection);
        monitor.routingMode.set(Mode::selectedApps);
        snapshot();
        monitor.singleAudioSourceMode.set(true);
        EXPECT_EQ(monitor.selectedBundleIDs.get(), c.kept);
        EXPECT_EQ(monitor.routingMode.get(), Mode::selectedApps);
        EXPECT_TRUE(logs_->contains("I Mode « Source audio unique » activé (sélection exclusive par bouton radio)."));
        EXPECT_EQ(defaults_->boolForKey(AudioProcessMonitor::singleSourceModeKey), true);
    }
}

TEST_F(SourceSelectionTest, SnapshotsReportOnlyWhatChanged)
{
    auto& monitor = started();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player");
    reports_.clear();
    snapshot();
    EXPECT_TRUE(reports_.empty()); // neither mode nor targets changed
    // The argument forces a report even though mode and targets are the same as before. The count
    // is exactly one because reports_ was cleared and the plain snapshot added nothing.
    snapshot(true);
    EXPECT_EQ(reports_.size(), 1u); // unless forced

    // A new audio process of the selected application grows the targets.
    processes_->add(ProcessInfo { 410, 400, 0, "helper", "", 0 });
    // The helper has its own pid, 410, and its own bundle ID, org.example.Player.helper; its
    // process record also carries 400, the player's pid. Its object must still be counted for the
    // selected org.example.Player, without the helper being selected itself.
    const auto helper = audio(410, "org.example.Player.helper", false);
    snapshot();
    std::vector<AudioObjectID> grown { player_, helper };
    // Reports are compared element by element, so the expected list is put in the ascending order
    // the monitor uses, whichever of the two IDs is larger.
    std::sort(grown.begin(), grown.end());
    EXPECT_EQ(reports_.back(), (Report { Mode::selectedApps, grown }));
    EXPECT_EQ(monitor.currentTargetProcessObjectIDs(), grown);
}

TEST_F(SourceSelectionTest, ReportsTheActivityOfASelectedApplicationThatComesBack)
{
    auto& monitor = started();
    monitor.toggleAppSelection("org.example.Player");
    // Only the audio process ends; the application stays in the workspace. The snapshot that
    // follows lets the monitor notice the loss. Without it, the new audio object would not count
    // as a return.
    sim_->terminateProcess(player_);
    snapshot();
    activity_.clear();
    logs_->clear();

    // Its audio process shows up silent, then starts playing.
    const auto again = audio(400, "org.example.Player", false);
    snapshot();
    // The second member of the pair says whether the application plays. Reconnecting is news by
    // itself, so a silent return is reported with false, and the later start of playback gives a
    // separate entry with true.
    EXPECT_EQ(activity_, (std::vector<std::pair<std::string, bool>> { { "Player", false } }));
    EXPECT_TRUE(logs_->contains(
        "I Flux applicatif connecté pour « Player » (org.example.Player) [objIDs=[" + std::to_string(again) + "]]"));
    EXPECT_FALSE(monitor.isAnySelectedAppPlayingNow());
    sim_->setProcessRunningOutput(again, true);
    snapshot();
    EXPECT_EQ(activity_.back(), (std::pair<std::string, bool> { "Player", true }));
    EXPECT_TRUE(logs_->contains("I Reprise de lecture détectée sur « Player » (org.example.Player)"));
    EXPECT_TRUE(monitor.isAnySelectedAppPlayingNow());
    // Nothing changed since the last snapshot, so the count stays at two: activity is reported on
    // a transition, not on each snapshot while playback lasts.
    snapshot();
    EXPECT_EQ(activity_.size(), 2u);
}

TEST_F(SourceSelectionTest, ActivityIsNotReportedWhileAllAudioIsRouted)
{
    auto& monitor = started();
    // Multi-source mode matters here. In single-source mode, selectAllSystemAudio() would clear
    // the selection and the test would prove nothing; this way the player is still selected when
    // it returns, and only the routing mode keeps it quiet.
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player");
    monitor.selectAllSystemAudio();
    sim_->terminateProcess(player_);
    snapshot();
    activity_.clear();
    audio(400, "org.example.Player", true);
    snapshot();
    EXPECT_TRUE(activity_.empty());
    EXPECT_TRUE(monitor.isAnySelectedAppPlayingNow()); // something listed plays
}

TEST_F(SourceSelectionTest, RunningQueriesFollowTheRoutingMode)
{
    auto& monitor = started();
    EXPECT_TRUE(monitor.isAnySelectedAppRunningNow());
    // The same question gets another answer once the mode changes: all audio looks at what is
    // listed, selectedApps looks only at the selection. With an empty selection nothing counts as
    // running, yet the summary still reads as all audio.
    monitor.routingMode.set(Mode::selectedApps);
    EXPECT_FALSE(monitor.isAnySelectedAppRunningNow()); // empty selection
    EXPECT_EQ(monitor.activeRoutingSummary(), "All Mac Audio");

    // Selected, running, without any audio process: running by the workspace.
    addRunning(app(800, "org.example.Silent", "Silent"));
    monitor.selectedBundleIDs.set({ "org.example.Silent" });
    EXPECT_TRUE(monitor.isAnySelectedAppRunningNow());
    EXPECT_FALSE(monitor.isAnySelectedAppPlayingNow());
    // An identifier known neither to the workspace nor to the audio system is not running, even
    // though it is selected.
    monitor.selectedBundleIDs.set({ "org.example.Nowhere" });
    EXPECT_FALSE(monitor.isAnySelectedAppRunningNow());
}

TEST_F(SourceSelectionTest, ClickingASelectedApplicationThatIsNotRunningKeepsItsPath)
{
    auto& monitor = started();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player");
    monitor.toggleAppSelection("com.example.Browser");
    // The path comes from the application while it runs and is saved with its record when it is
    // selected. The assertion makes sure it is there before the test checks that it survives.
    const std::string path = "/usr/share/applications/org.example.Player.desktop";
    ASSERT_EQ(storedMetadata().at("org.example.Player").bundlePath, path);

    // The player quits; its row stays (selected) and is clicked off.
    workspace_->terminate(400);
    sim_->terminateProcess(player_);
    loop_.runPending();
    snapshot();
    // Clicking a row off writes its record again, at a time when the application can no longer
    // supply a path. The saved path must be kept, not replaced by an empty one.
    monitor.toggleAppSelection("org.example.Player");
    EXPECT_EQ(
        storedMetadata().at("org.example.Player"), (PersistedAppMetadata { "org.example.Player", "Player", path }));
}

TEST_F(SourceSelectionTest, SummaryNamesFromTheListTheSavedRecordOrTheIdentifier)
{
    auto& monitor = started();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player"); // saved as "Player"
    workspace_->setRunningApplications({});
    sim_->terminateProcess(player_);
    // This identifier has never run and has no saved record, so its name is the identifier itself.
    // The player, gone from the workspace, keeps the name from its record. "a.unknown.App" comes
    // first because it sorts before "org.example.Player".
    monitor.toggleAppSelection("a.unknown.App");
    snapshot();
    EXPECT_EQ(monitor.activeRoutingSummary(), "a.unknown.App + Player");
}

// MARK: Persistence

TEST_F(SourceSelectionTest, PersistsTheFiveKeys)
{
    auto& monitor = started();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player");
    monitor.toggleAppSelection("com.example.Browser");
    EXPECT_EQ(defaults_->boolForKey(AudioProcessMonitor::singleSourceModeKey), false);
    EXPECT_EQ(storedMode(), "selected");
    EXPECT_EQ(storedSelection(), (std::vector<std::string> { "com.example.Browser", "org.example.Player" }));
    EXPECT_EQ(storedMetadata().at("com.example.Browser"),
        (PersistedAppMetadata {
            "com.example.Browser", "Zebra Browser", "/usr/share/applications/com.example.Browser.desktop" }));
    EXPECT_FALSE(defaults_->contains(AudioProcessMonitor::rememberSelectionKey)); // only once changed

    // Turning this off rewrites what is stored, not the current selection: the mode is saved as
    // "all" and the list is removed, so the next launch starts with all audio. Turning it on again
    // can therefore store "selected" without a new click.
    monitor.rememberSourceSelection.set(false);
    EXPECT_EQ(defaults_->boolForKey(AudioProcessMonitor::rememberSelectionKey), false);
    EXPECT_EQ(storedMode(), "all");
    EXPECT_FALSE(defaults_->contains(AudioProcessMonitor::selectedBundlesKey));
    EXPECT_EQ(storedMetadata().size(), 2u); // the records are written whatever the choice
    EXPECT_TRUE(logs_->contains("I Persistance de la source audio désactivée (retour sur « Tout l'audio du Mac » au "
                                "prochain lancement)."));
    monitor.rememberSourceSelection.set(true);
    EXPECT_EQ(storedMode(), "selected");
    EXPECT_TRUE(logs_->contains("I Persistance de la source audio activée."));
}

TEST_F(SourceSelectionTest, LoadsTheStoredSelection)
{
    using Strings = std::vector<std::string>;
    // An empty optional leaves its key unwritten, which is not the same as storing false or an
    // empty list. Both remember and single count as true when absent.
    struct Case {
        std::string name;
        std::optional<bool> remember;
        std::optional<bool> single;
        std::optional<std::string> mode;
        std::optional<Strings> selection;
        Mode expectedMode;
        std::set<std::string> expectedSelection;
    };
    // The lists are stored out of order on purpose: with "b.app", "a.app", single-source mode
    // keeps "b.app", the first as stored, not the first alphabetically. A stored selection is
    // restored only if the mode is exactly "selected", the list is not empty and remembering is
    // not off.
    const Case cases[] = {
        { "nothing stored", {}, {}, {}, {}, Mode::allSystemAudio, {} },
        { "single source keeps the first", {}, {}, "selected", Strings { "b.app", "a.app" }, Mode::selectedApps,
            { "b.app" } },
        { "several sources", {}, false, "selected", Strings { "b.app", "a.app" }, Mode::selectedApps,
            { "a.app", "b.app" } },
        { "selected with an empty list", {}, {}, "selected", Strings {}, Mode::allSystemAudio, {} },
        { "selected without a list", {}, {}, "selected", {}, Mode::allSystemAudio, {} },
        { "all with a dormant list", {}, false, "all", Strings { "a.app" }, Mode::allSystemAudio, {} },
        { "not remembered", false, {}, "selected", Strings { "a.app" }, Mode::allSystemAudio, {} },
        { "unknown mode", {}, {}, "everything", Strings { "a.app" }, Mode::allSystemAudio, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New defaults for each case, so that a key written by one cannot leak into the next,
        // where its absence may be the point.
        defaults_ = std::make_shared<InMemoryUserDefaults>();
        if (c.remember)
            defaults_->set(AudioProcessMonitor::rememberSelectionKey, *c.remember);
        if (c.single)
            defaults_->set(AudioProcessMonitor::singleSourceModeKey, *c.single);
        if (c.mode)
            defaults_->set(AudioProcessMonitor::routingModeKey, *c.mode);
        if (c.selection)
            defaults_->set(AudioProcessMonitor::selectedBundlesKey, *c.selection);
        // Taken after the case has filled the defaults and before the monitor exists, so a
        // difference later can come only from loading.
        const auto before = defaults_->dictionaryRepresentation();
        auto& monitor = makeMonitor();
        EXPECT_EQ(monitor.routingMode.get(), c.expectedMode);
        EXPECT_EQ(monitor.selectedBundleIDs.get(), c.expectedSelection);
        EXPECT_EQ(monitor.rememberSourceSelection.get(), c.remember.value_or(true));
        EXPECT_EQ(monitor.singleAudioSourceMode.get(), c.single.value_or(true));
        // Loading writes nothing and reports nothing.
        EXPECT_EQ(defaults_->dictionaryRepresentation(), before);
        EXPECT_TRUE(reports_.empty());
    }
}

TEST_F(SourceSelectionTest, LoadsSavedRecordsAndIgnoresUndecodableOnes)
{
    // The record has no bundle path and still decodes, so the path is optional.
    const std::string good = R"({"gone.App": {"bundleID": "gone.App", "displayName": "Gone"}})";
    defaults_->set(AudioProcessMonitor::savedAppMetadataKey, DefaultsData(good.begin(), good.end()));
    defaults_->set(AudioProcessMonitor::routingModeKey, "selected");
    defaults_->set(AudioProcessMonitor::selectedBundlesKey, std::vector<std::string> { "gone.App" });
    auto& monitor = makeMonitor();
    EXPECT_EQ(monitor.activeRoutingSummary(), "Gone"); // not listed yet: from the saved record
    snapshot();
    EXPECT_EQ(visible("gone.App")->displayName, "Gone");

    // Here the display name is missing, which makes the record undecodable. The selection itself
    // is still restored, and the row falls back to its identifier as its name.
    const std::string bad = R"({"gone.App": {"bundleID": "gone.App"}})";
    defaults_->set(AudioProcessMonitor::savedAppMetadataKey, DefaultsData(bad.begin(), bad.end()));
    auto& reloaded = makeMonitor();
    snapshot();
    EXPECT_EQ(visible("gone.App")->displayName, "gone.App");
    EXPECT_EQ(reloaded.activeRoutingSummary(), "gone.App");
}

} // namespace
} // namespace tandrel
