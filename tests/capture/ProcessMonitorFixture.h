#pragma once

#include "capture/AudioProcessMonitor.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/process/ScriptedProcessTable.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "tests/capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tandrel::testing {

using namespace std::chrono_literals;

// A monitor over the simulator, a scripted workspace and process table, and an in-memory store;
// its queue is the main queue of a ManualMainLoop, so every refresh runs when the test says.
class ProcessMonitorFixture : public ::testing::Test {
protected:
    using Report = std::pair<AudioRoutingMode, std::vector<AudioObjectID>>;

    void TearDown() override
    {
        monitor_.reset();
        EXPECT_EQ(sim_->listenerCount(), 0u);
        EXPECT_EQ(workspace_->observerCount(), 0u);
    }

    // Creates the monitor (after the test has seeded the store) and records its callbacks.
    AudioProcessMonitor& makeMonitor()
    {
        monitor_ = AudioProcessMonitor::create({ hw_, workspace_, processes_, defaults_, mainQueueHandle(), ownPID_ });
        monitor_->setOnRoutingTargetChanged([this](AudioRoutingMode mode, const std::vector<AudioObjectID>& targets) {
            reports_.emplace_back(mode, targets);
        });
        monitor_->setOnAssociatedAppActivityDetected(
            [this](const std::string& name, bool playing) { activity_.emplace_back(name, playing); });
        return *monitor_;
    }

    // A running application of the workspace, with its process in the process table.
    RunningApplication app(
        std::int32_t pid, std::string bundleID, std::string name, bool regular = true, std::int32_t parent = 1)
    {
        RunningApplication a;
        a.processIdentifier = pid;
        a.bundleIdentifier = std::move(bundleID);
        a.localizedName = std::move(name);
        a.icon = ApplicationIcon { *a.bundleIdentifier };
        a.bundlePath = "/usr/share/applications/" + *a.bundleIdentifier + ".desktop";
        a.isRegular = regular;
        processes_->add(ProcessInfo { pid, parent, 0, "p", "", 0 });
        return a;
    }
    void addRunning(RunningApplication a)
    {
        auto apps = workspace_->runningApplications();
        apps.push_back(std::move(a));
        workspace_->setRunningApplications(std::move(apps));
    }
    // An audio client process; its bundle identifier as the audio system reports it.
    AudioObjectID audio(std::int32_t pid, std::string rawBundleID, bool playing = false)
    {
        return sim_->addProcess({ pid, std::move(rawBundleID), nullptr, playing });
    }
    std::vector<std::string> visibleIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& a : monitor_->visibleApps().get())
            ids.push_back(a.id);
        return ids;
    }
    const AudioRoutableApp* visible(const std::string& id) const
    {
        for (const auto& a : monitor_->visibleApps().get()) {
            if (a.id == id)
                return &a;
        }
        return nullptr;
    }
    void snapshot(bool force = false) { monitor_->refreshAudioProcessesImmediately(force); }

    ManualMainLoop loop_;
    LogSinkReset logReset_;
    std::shared_ptr<LogLines> logs_ = LogLines::install();
    std::shared_ptr<SimulatedAudioHardware> sim_ = SimulatedAudioHardware::create();
    std::shared_ptr<RecordingHardware> hw_ = std::make_shared<RecordingHardware>(sim_);
    std::shared_ptr<SimulatedWorkspace> workspace_ = std::make_shared<SimulatedWorkspace>();
    std::shared_ptr<ScriptedProcessTable> processes_ = std::make_shared<ScriptedProcessTable>();
    std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
    std::int32_t ownPID_ = static_cast<std::int32_t>(::getpid());
    std::shared_ptr<AudioProcessMonitor> monitor_;
    std::vector<Report> reports_;
    std::vector<std::pair<std::string, bool>> activity_;
};

} // namespace tandrel::testing
