#include "tests/capture/ProcessMonitorFixture.h"
#include "tests/support/ReadOnlyView.h"

namespace tandrel {
namespace {

static_assert(testing::ReadOnlyView<decltype(std::declval<AudioProcessMonitor&>().visibleApps())>,
    "only the monitor changes the application list");

using namespace std::chrono_literals;

class ProcessMonitorTest : public testing::ProcessMonitorFixture { };

TEST_F(ProcessMonitorTest, GroupsHelperProcessesUnderTheirApplication)
{
    // A browser whose renderer has a record of its own (not regular) and whose GPU process has
    // none but names the browser in its identifier.
    addRunning(app(100, "org.example.Browser", "Browser"));
    addRunning(app(130, "org.example.Browser", "Browser Helper", false, 100));
    processes_->add(ProcessInfo { 140, 1, 0, "gpu", "", 0 });
    const auto gpu = audio(140, "org.example.browser.helper.GPU");
    const auto renderer = audio(130, "org.example.Browser.helper.renderer", true);
    const auto main = audio(100, "org.example.Browser");
    makeMonitor();
    const auto queries = workspace_->runningApplicationsQueryCount();
    snapshot();

    ASSERT_EQ(visibleIDs(), std::vector<std::string> { "org.example.Browser" });
    const auto* browser = visible("org.example.Browser");
    std::vector<AudioObjectID> objects { gpu, renderer, main };
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(browser->processObjectIDs, objects);
    EXPECT_EQ(browser->pids, (std::vector<std::int32_t> { 100, 130, 140 }));
    EXPECT_TRUE(browser->isPlayingOutputNow);
    EXPECT_TRUE(browser->isProcessRunning);
    EXPECT_EQ(browser->displayName, "Browser");
    EXPECT_EQ(browser->icon, ApplicationIcon { "org.example.Browser" });
    // The running-application list is taken once per snapshot, however many processes miss.
    EXPECT_EQ(workspace_->runningApplicationsQueryCount(), queries + 1);
    // Resolutions are kept: the next snapshot asks nothing.
    snapshot();
    EXPECT_EQ(workspace_->runningApplicationsQueryCount(), queries + 1);
}

TEST_F(ProcessMonitorTest, LeavesOutItsOwnProcessesSystemServicesAndWhatCannotBePlaced)
{
    const std::pair<std::string, bool> cases[] = {
        { "com.quillmarsh.Tandrel", false },
        { "COM.QUILLMARSH.TANDREL.Helper", false },
        { "com.apple.finder", false },
        { "com.apple.FinderSync.extension", false }, // a prefix test: anything starting with it
        { "com.apple.Siri", false },
        { "com.apple.loginwindow", false },
        { "com.apple.Music", true },
        { "org.example.Player", true },
    };
    std::int32_t pid = 200;
    for (const auto& [bundleID, listed] : cases) {
        addRunning(app(pid, bundleID, bundleID));
        audio(pid++, bundleID, true);
    }
    // The program's own pid, whatever it claims to be.
    addRunning(app(ownPID_, "org.example.Innocent", "Innocent"));
    audio(ownPID_, "org.example.Innocent", true);
    // No record, no regular ancestor, no identifier.
    processes_->add(ProcessInfo { 900, 1, 0, "x", "", 0 });
    audio(900, "", true);
    makeMonitor();
    snapshot();

    std::vector<std::string> expected;
    for (const auto& [bundleID, listed] : cases) {
        if (listed)
            expected.push_back(bundleID);
    }
    auto ids = visibleIDs();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(ProcessMonitorTest, ListsPlayingApplicationsFirstThenByName)
{
    const std::pair<std::string, bool> apps[]
        = { { "delta", false }, { "Charlie", true }, { "bravo", false }, { "alpha", true }, { "Echo", false } };
    std::int32_t pid = 300;
    std::set<std::string> selection;
    for (const auto& [name, playing] : apps) {
        addRunning(app(pid, "org.example." + name, name));
        audio(pid++, "org.example." + name, playing);
        selection.insert("org.example." + name); // silent ones are listed because they are selected
    }
    auto& monitor = makeMonitor();
    monitor.selectedBundleIDs.set(selection);
    monitor.routingMode.set(AudioRoutingMode::selectedApps);
    snapshot();
    std::vector<std::string> names;
    for (const auto& a : monitor.visibleApps().get())
        names.push_back(a.displayName);
    EXPECT_EQ(names, (std::vector<std::string> { "alpha", "Charlie", "bravo", "delta", "Echo" }));
}

TEST_F(ProcessMonitorTest, ListsWhatPlaysAndWhatIsSelected)
{
    addRunning(app(400, "org.example.Player", "Player"));
    const auto player = audio(400, "org.example.Player", false);
    addRunning(app(410, "org.example.Quiet", "Quiet")); // running, no audio process
    auto& monitor = makeMonitor();
    snapshot();
    EXPECT_TRUE(visibleIDs().empty()); // silent and not selected

    sim_->setProcessRunningOutput(player, true);
    snapshot();
    EXPECT_EQ(visibleIDs(), std::vector<std::string> { "org.example.Player" });

    // Selected: listed while silent, and so are selected applications without audio or not running.
    sim_->setProcessRunningOutput(player, false);
    monitor.singleAudioSourceMode.set(false);
    monitor.selectedBundleIDs.set({ "org.example.Player", "org.example.Quiet", "org.example.Unknown" });
    snapshot();
    auto byID = [&](const std::string& id) { return *visible(id); };
    EXPECT_EQ(visibleIDs().size(), 3u);
    EXPECT_FALSE(byID("org.example.Player").isPlayingOutputNow);
    EXPECT_TRUE(byID("org.example.Player").isProcessRunning);

    const auto quiet = byID("org.example.Quiet");
    EXPECT_TRUE(quiet.isProcessRunning);
    EXPECT_EQ(quiet.pids, std::vector<std::int32_t> { 410 });
    EXPECT_TRUE(quiet.processObjectIDs.empty());
    EXPECT_EQ(quiet.displayName, "Quiet");
    EXPECT_EQ(quiet.icon, ApplicationIcon { "org.example.Quiet" });

    const auto unknown = byID("org.example.Unknown");
    EXPECT_FALSE(unknown.isProcessRunning);
    EXPECT_TRUE(unknown.pids.empty());
    EXPECT_EQ(unknown.displayName, "org.example.Unknown");
    EXPECT_EQ(unknown.icon, std::nullopt);
}

TEST_F(ProcessMonitorTest, ASelectedApplicationThatQuitIsShownFromItsSavedRecord)
{
    addRunning(app(400, "org.example.Player", "Player"));
    const auto player = audio(400, "org.example.Player", true);
    auto& monitor = makeMonitor();
    snapshot();
    monitor.toggleAppSelection("org.example.Player"); // saves name and path
    workspace_->setRunningApplications({});
    sim_->terminateProcess(player);
    const std::string path = "/usr/share/applications/org.example.Player.desktop";
    workspace_->setIconForFile(path, ApplicationIcon { "player-from-file" });
    snapshot();
    const auto* gone = visible("org.example.Player");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->isProcessRunning);
    EXPECT_EQ(gone->displayName, "Player");
    EXPECT_EQ(gone->icon, ApplicationIcon { "player-from-file" });
}

TEST_F(ProcessMonitorTest, CleansDisplayNames)
{
    const std::pair<std::string, std::string> cases[] = {
        { "\xE2\x80\x8E Player \n", "Player" },
        { "\xE2\x80\x8E\xE2\x80\x8E  \t", "" },
        { "\xC2\xA0"
          "Caf\xC3\xA9"
          "\xE3\x80\x80",
            "Caf\xC3\xA9" },
        { "Left\xE2\x80\x8ETo Right", "LeftTo Right" },
    };
    std::int32_t pid = 500;
    for (const auto& [raw, clean] : cases) {
        addRunning(app(pid, "org.example.app" + std::to_string(pid), raw));
        audio(pid, "org.example.app" + std::to_string(pid), true);
        ++pid;
    }
    makeMonitor();
    snapshot();
    pid = 500;
    for (const auto& [raw, clean] : cases) {
        const auto* entry = visible("org.example.app" + std::to_string(pid++));
        ASSERT_TRUE(entry); // an empty name does not drop the entry
        EXPECT_EQ(entry->displayName, clean);
    }
}

TEST_F(ProcessMonitorTest, PublishesTheListOnlyWhenItChanges)
{
    addRunning(app(400, "org.example.Player", "Player"));
    const auto player = audio(400, "org.example.Player", true);
    auto& monitor = makeMonitor();
    int changes = 0;
    auto subscription = monitor.visibleApps().subscribe([&](const auto&) { ++changes; });
    snapshot();
    snapshot();
    EXPECT_EQ(changes, 1);
    sim_->setProcessRunningOutput(player, false);
    snapshot();
    EXPECT_EQ(changes, 2);
}

TEST_F(ProcessMonitorTest, AReusedPidDoesNotInheritTheApplicationItHadBefore)
{
    addRunning(app(700, "org.example.Old", "Old"));
    const auto old = audio(700, "org.example.Old", true);
    auto& monitor = makeMonitor();
    snapshot();
    monitor.toggleAppSelection("org.example.Old");
    ASSERT_EQ(reports_.back(), (Report { AudioRoutingMode::selectedApps, { old } }));

    // The old application exits (its notice never arrives) and its pid goes to another one.
    sim_->terminateProcess(old);
    snapshot();
    workspace_->setRunningApplications({ app(700, "org.example.New", "New") });
    const auto reused = audio(700, "org.example.New", true);
    snapshot();

    ASSERT_TRUE(visible("org.example.New"));
    EXPECT_EQ(visible("org.example.New")->pids, std::vector<std::int32_t> { 700 });
    ASSERT_TRUE(visible("org.example.Old"));
    EXPECT_EQ(visible("org.example.Old")->processObjectIDs, std::vector<AudioObjectID> {});
    EXPECT_TRUE(monitor.currentTargetProcessObjectIDs().empty());
    for (const auto& report : reports_)
        EXPECT_EQ(std::count(report.second.begin(), report.second.end(), reused), 0);
}

TEST_F(ProcessMonitorTest, NoProcessIsReadAgainWhileTheProcessesStayTheSame)
{
    // A player found by its own record, and a client that nothing places: no record of its own,
    // a shell for parent, an identifier no application has.
    addRunning(app(100, "org.example.Player", "Player"));
    audio(100, "org.example.Player", true);
    processes_->add(ProcessInfo { 250, 1, 0, "sh", "", 0 });
    processes_->add(ProcessInfo { 300, 250, 0, "tool", "", 0 });
    audio(300, "org.example.tool", true);
    auto& monitor = makeMonitor();
    monitor.startMonitoring();
    loop_.runPending();
    ASSERT_EQ(visibleIDs(), std::vector<std::string> { "org.example.Player" });
    monitor.toggleAppSelection("org.example.Player");
    const auto reads = processes_->recordReadCount();
    const auto queries = workspace_->runningApplicationsQueryCount();
    ASSERT_GT(reads, 0u);

    // Snapshots of every kind over an unchanged set: the list in use (polled), the selected-apps
    // poll, a synchronous one.
    auto use = monitor.useApplicationList();
    loop_.advance(6s);
    use.reset();
    loop_.advance(6s);
    snapshot();
    EXPECT_EQ(processes_->recordReadCount(), reads);
    EXPECT_EQ(workspace_->runningApplicationsQueryCount(), queries);

    // The desktop changes (the shell turns out to be a terminal's): what could not be placed is
    // tried again, once.
    workspace_->launch(app(250, "org.example.Terminal", "Terminal"));
    loop_.runPending();
    loop_.advance(300ms);
    EXPECT_EQ(visibleIDs(), (std::vector<std::string> { "org.example.Player", "org.example.Terminal" }));
    const auto readsAfterLaunch = processes_->recordReadCount();
    EXPECT_GT(readsAfterLaunch, reads);
    loop_.advance(6s);
    snapshot();
    EXPECT_EQ(processes_->recordReadCount(), readsAfterLaunch);
}

TEST_F(ProcessMonitorTest, ReadFailuresGiveAnEmptySnapshot)
{
    addRunning(app(400, "org.example.Player", "Player"));
    audio(400, "org.example.Player", true);
    auto& monitor = makeMonitor();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Other");
    snapshot();
    ASSERT_EQ(visibleIDs().size(), 2u);
    sim_->setPropertyReadFailure(kAudioSystemObject, { audio_property::kProcessObjectList }, kAudioStatusUnknownError);
    snapshot();
    // Only the selected application stays, as not running.
    EXPECT_EQ(visibleIDs(), std::vector<std::string> { "org.example.Other" });
    EXPECT_FALSE(monitor.isAnySelectedAppPlayingNow());
}

// MARK: Triggers

TEST_F(ProcessMonitorTest, PollsOnlyWhenAListIsVisibleOrApplicationsAreRouted)
{
    auto& monitor = makeMonitor();
    monitor.startMonitoring();
    loop_.runPending();
    EXPECT_EQ(hw_->processListReads(), 1u); // the first snapshot

    EXPECT_EQ(loop_.advance(9s), 0u); // hidden, all audio: no poll wakes the program
    EXPECT_EQ(hw_->processListReads(), 1u);

    monitor.setUIVisible(true);
    monitor.setUIVisible(true);
    loop_.runPending();
    EXPECT_EQ(hw_->processListReads(), 2u); // one refresh at once
    loop_.advance(2s);
    EXPECT_EQ(hw_->processListReads(), 3u);
    loop_.advance(6s);
    EXPECT_EQ(hw_->processListReads(), 6u); // every 2 s while visible

    monitor.setUIVisible(false);
    monitor.routingMode.set(AudioRoutingMode::selectedApps);
    loop_.advance(2s);
    EXPECT_EQ(hw_->processListReads(), 6u);
    loop_.advance(1s);
    EXPECT_EQ(hw_->processListReads(), 7u); // every 3 s for routed applications
    monitor.stopMonitoring();
    loop_.advance(9s);
    EXPECT_EQ(hw_->processListReads(), 7u);
}

TEST_F(ProcessMonitorTest, AUseOfTheListKeepsItFreshUntilTheLastUseEnds)
{
    auto& monitor = makeMonitor();
    monitor.startMonitoring();
    loop_.runPending();
    ASSERT_EQ(hw_->processListReads(), 1u);

    auto card = monitor.useApplicationList();
    loop_.runPending();
    EXPECT_EQ(hw_->processListReads(), 2u); // refreshed as the first view appears
    auto tab = monitor.useApplicationList();
    monitor.setUIVisible(true);
    loop_.runPending();
    EXPECT_EQ(hw_->processListReads(), 2u); // already fresh
    loop_.advance(2s);
    EXPECT_EQ(hw_->processListReads(), 3u);

    card.reset();
    monitor.setUIVisible(false);
    loop_.advance(4s);
    EXPECT_EQ(hw_->processListReads(), 5u); // the tab is still shown: every 2 s
    tab.reset();
    loop_.advance(2s); // the cancelled timer's last deadline passes
    EXPECT_EQ(loop_.advance(9s), 0u); // nothing shown, all audio: not even a timer
    EXPECT_EQ(hw_->processListReads(), 5u);
}

TEST_F(ProcessMonitorTest, APollThatFindsNothingNewDoesNotWakeTheMainThread)
{
    addRunning(app(400, "org.example.Player", "Player"));
    audio(400, "org.example.Player", false);
    auto& monitor = makeMonitor();
    monitor.singleAudioSourceMode.set(false);
    monitor.toggleAppSelection("org.example.Player"); // routed applications: a poll every 3 s
    monitor.toggleAppSelection("org.example.Other"); // selected, not running
    monitor.startMonitoring();
    loop_.runPending();
    ASSERT_EQ(visibleIDs(), (std::vector<std::string> { "org.example.Other", "org.example.Player" }));

    // The queue is the main queue here: a poll is one task, a snapshot handed on a second. Nor
    // is the workspace asked again for the selected application without audio.
    const auto queries = workspace_->runningApplicationsQueryCount();
    EXPECT_EQ(loop_.advance(3s), 1u);
    EXPECT_EQ(loop_.advance(3s), 1u);
    EXPECT_EQ(workspace_->runningApplicationsQueryCount(), queries);

    // A change on the main thread's side alone (the silent player is no longer selected) is
    // still shown by the next poll, though the processes are the same.
    monitor.toggleAppSelection("org.example.Player");
    EXPECT_EQ(loop_.advance(3s), 2u);
    EXPECT_EQ(visibleIDs(), std::vector<std::string> { "org.example.Other" });

    // And a launch of the selected application (its own refresh at 0.3 s shows it).
    workspace_->launch(app(500, "org.example.Other", "Other"));
    loop_.advance(300ms);
    ASSERT_TRUE(visible("org.example.Other"));
    EXPECT_TRUE(visible("org.example.Other")->isProcessRunning);
    EXPECT_EQ(visible("org.example.Other")->pids, std::vector<std::int32_t> { 500 });
}

TEST_F(ProcessMonitorTest, RestartingLeavesOneListenerTwoObserversAndOneTimer)
{
    auto& monitor = makeMonitor();
    monitor.startMonitoring();
    monitor.stopMonitoring();
    monitor.startMonitoring();
    monitor.startMonitoring();
    EXPECT_EQ(sim_->listenerCount(), 1u);
    EXPECT_EQ(workspace_->observerCount(), 2u);
    monitor.setUIVisible(true);
    loop_.runPending();
    const auto reads = hw_->processListReads();
    loop_.advance(2s);
    EXPECT_EQ(hw_->processListReads(), reads + 1);
    monitor.stopMonitoring();
    EXPECT_EQ(sim_->listenerCount(), 0u);
    EXPECT_EQ(workspace_->observerCount(), 0u);
}

TEST_F(ProcessMonitorTest, TheProcessListListenerRefreshes)
{
    addRunning(app(400, "org.example.Player", "Player"));
    auto& monitor = makeMonitor();
    monitor.startMonitoring();
    loop_.runPending();
    EXPECT_TRUE(visibleIDs().empty());
    audio(400, "org.example.Player", true); // the process list changes
    loop_.runPending();
    EXPECT_EQ(visibleIDs(), std::vector<std::string> { "org.example.Player" });
}

TEST_F(ProcessMonitorTest, ALaunchOfASelectedApplicationIsWatchedForThreeSeconds)
{
    auto& monitor = makeMonitor();
    monitor.toggleAppSelection("org.example.Player");
    monitor.startMonitoring();
    loop_.runPending();
    activity_.clear();
    const auto reads = hw_->processListReads();

    workspace_->launch(app(400, "org.example.Player", "Player"));
    loop_.runPending();
    EXPECT_TRUE(logs_->contains("I Application routée relancée détectée: « Player » (org.example.Player) — "
                                "surveillance du flux CoreAudio…"));
    EXPECT_EQ(activity_, (std::vector<std::pair<std::string, bool>> { { "Player", false } }));
    // Refreshes at 0.3 s, 1.2 s and 2.8 s (the routed-applications poll adds one at 3 s).
    loop_.advance(300ms);
    EXPECT_EQ(hw_->processListReads(), reads + 1);
    loop_.advance(900ms);
    EXPECT_EQ(hw_->processListReads(), reads + 2);
    loop_.advance(1600ms);
    EXPECT_EQ(hw_->processListReads(), reads + 3);
}

TEST_F(ProcessMonitorTest, ALaunchOfAnotherApplicationRefreshesOnce)
{
    auto& monitor = makeMonitor();
    monitor.startMonitoring();
    loop_.runPending();
    const auto reads = hw_->processListReads();
    workspace_->launch(app(400, "org.example.Other", "Other"));
    loop_.runPending();
    loop_.advance(299ms);
    EXPECT_EQ(hw_->processListReads(), reads);
    loop_.advance(1ms);
    EXPECT_EQ(hw_->processListReads(), reads + 1);
    loop_.advance(2700ms); // the poll is idle: hidden list, all audio
    EXPECT_EQ(hw_->processListReads(), reads + 1);
    EXPECT_TRUE(activity_.empty());
}

TEST_F(ProcessMonitorTest, ATerminationRefreshesAndForgetsThePid)
{
    addRunning(app(400, "org.example.Player", "Player"));
    const auto player = audio(400, "org.example.Player", true);
    auto& monitor = makeMonitor();
    monitor.toggleAppSelection("org.example.Player");
    monitor.startMonitoring();
    loop_.runPending();
    const auto queries = workspace_->runningApplicationsQueryCount();
    const auto reads = hw_->processListReads();

    // The player quits; its audio object lingers for a moment, so the pid must be resolved anew.
    workspace_->terminate(400);
    loop_.runPending();
    EXPECT_TRUE(logs_->contains("I Application routée quittée: « Player » (org.example.Player) — en attente de "
                                "relance automatique."));
    EXPECT_EQ(hw_->processListReads(), reads + 1);
    EXPECT_GT(workspace_->runningApplicationsQueryCount(), queries);
    EXPECT_EQ(visible("org.example.Player")->isProcessRunning, false);
    EXPECT_TRUE(visible("org.example.Player")->processObjectIDs.empty());
    EXPECT_TRUE(sim_->hasProperty(player, { audio_property::kProcessPID })); // the object was still there
}

} // namespace
} // namespace tandrel

namespace tandrel {
namespace {

// The monitor on its own queue: snapshots are collected there while the main thread changes the
// selection and the visibility and processes come and go.
TEST(ProcessMonitorThreadTest, CollectsOnItsQueueWhileTheMainThreadSelects)
{
    ManualMainLoop loop;
    auto sim = SimulatedAudioHardware::create();
    auto workspace = std::make_shared<SimulatedWorkspace>();
    auto processes = std::make_shared<ScriptedProcessTable>();
    std::vector<RunningApplication> apps;
    for (std::int32_t pid = 100; pid < 110; ++pid) {
        RunningApplication app;
        app.processIdentifier = pid;
        app.bundleIdentifier = "org.example.app" + std::to_string(pid);
        app.localizedName = *app.bundleIdentifier;
        app.isRegular = true;
        apps.push_back(app);
        processes->add(ProcessInfo { pid, 1, 0, "p", "", 0 });
    }
    workspace->setRunningApplications(apps);
    auto monitor = AudioProcessMonitor::create(
        { sim, workspace, processes, std::make_shared<InMemoryUserDefaults>(), nullptr, 0 });
    std::size_t reports = 0;
    monitor->setOnRoutingTargetChanged([&](AudioRoutingMode, const std::vector<AudioObjectID>&) { ++reports; });
    monitor->startMonitoring();

    std::atomic<bool> stop { false };
    std::thread churn([&] {
        std::vector<AudioObjectID> live;
        for (int i = 0; !stop.load(); ++i) {
            const std::int32_t pid = 100 + i % 10;
            if (live.size() > 6) {
                sim->terminateProcess(live.front());
                live.erase(live.begin());
            }
            live.push_back(sim->addProcess({ pid, "org.example.app" + std::to_string(pid), nullptr, i % 2 == 0 }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // A count of rounds, not a span of time: a loaded machine runs them all, only slower.
    for (int i = 0; i < 200; ++i) {
        monitor->setUIVisible(i % 3 == 0);
        monitor->toggleAppSelection("org.example.app" + std::to_string(100 + i % 10));
        if (i % 5 == 0)
            monitor->selectAllSystemAudio();
        loop.runUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    stop = true;
    churn.join();
    // The reports of the last changes may still be on their way from the monitor's queue.
    EXPECT_TRUE(loop.runUntil([&] { return reports > 0; }));
    // The processes left playing are listed once their snapshot has been applied.
    EXPECT_TRUE(loop.runUntil([&] { return !monitor->visibleApps().get().empty(); }));
    monitor.reset();
    // A snapshot under way on the monitor queue holds the monitor until it ends.
    EXPECT_TRUE(testing::eventually([&] { return sim->listenerCount() == 0 && workspace->observerCount() == 0; }));
}

} // namespace
} // namespace tandrel
