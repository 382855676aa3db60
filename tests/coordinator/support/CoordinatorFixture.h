/*
 * Builds a real coordinator whose surroundings are test doubles, with a file store in a temporary
 * directory and a main loop that moves only when told. The doubles are created with the fixture
 * and handed over as shared pointers by environment(), so a test and the coordinator work on the
 * same objects. create() fills coordinator_, and stored() reads back what reached the disk. The
 * destructor takes it all down in a fixed order.
 */
#pragma once

#include "coordinator/StereoCoordinator.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/FileUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/permissions/MicrophonePermission.h"
#include "platform/workspace/ManualSystemEvents.h"
#include "tests/coordinator/support/FakeCapture.h"
#include "tests/coordinator/support/FakeDiscovery.h"
#include "tests/coordinator/support/FakeProcessMonitor.h"
#include "tests/coordinator/support/FakeTransmitter.h"
#include "tests/coordinator/support/SeamDoubles.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tandrel::testing {

// A coordinator over the doubles, the real DSP and the file store in a private directory, on
// a ManualMainLoop. Tests seed the store and the doubles before calling create().
// Public, so that tables of cases can reach the doubles.
class CoordinatorFixture : public ::testing::Test {
public:
    CoordinatorFixture()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tandrel-coordinator-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        defaults_ = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readWrite, directory_).value();
    }
    ~CoordinatorFixture() override
    {
        // The coordinator goes first, then the tasks it left in the queue run while the doubles
        // still exist. The directory goes last, since both steps before it may still write there.
        coordinator_.reset();
        loop_.runPending();
        std::error_code ignored;
        // The overload with an error code reports a failed removal through it, where the other
        // would throw, which in a destructor ends the program.
        std::filesystem::remove_all(directory_, ignored);
    }

    // Each call fills a new struct with the same shared doubles, so a test may change fields in
    // its copy and build a coordinator from that.
    StereoCoordinator::Environment environment()
    {
        StereoCoordinator::Environment env;
        env.discovery = discovery_;
        env.processMonitor = monitor_;
        env.capture = capture_;
        env.transmitter = transmitter_;
        env.defaults = defaults_;
        env.hotKeys = hotKeys_;
        env.volumeDisplay = volumeDisplay_;
        env.loginItem = loginItem_;
        env.notifications = notifications_;
        env.microphones = microphones_;
        env.introController = intro_;
        env.acousticMeasurement = measurement_;
        env.microphonePermission = permission_;
        env.diagnostics = diagnostics_;
        env.selfTest = selfTest_;
        env.hardware = hardware_;
        env.systemEvents = systemEvents_;
        // Kept in the private directory, so it disappears with the fixture.
        env.statusFilePath = directory_ / "tandrel_status.json";
        env.app = app_;
        return env;
    }
    StereoCoordinator& create()
    {
        // The right side runs first: on a second call the new coordinator is built on the doubles
        // while the old one still exists. The returned reference is good until coordinator_ is
        // reset or replaced.
        coordinator_ = StereoCoordinator::create(environment());
        return *coordinator_;
    }
    // The store as another reader sees it: what was written to the file.
    std::optional<DefaultsValue> stored(std::string_view key) const
    {
        // A new store is opened on every call, so a value that defaults_ holds only in memory does
        // not count as stored.
        auto reread = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readOnly, directory_).value();
        return reread->objectForKey(key);
    }

    // Members are destroyed in reverse order, so being first keeps the loop alive until all the
    // others are gone.
    ManualMainLoop loop_;
    LogSinkReset sinkReset_;
    std::shared_ptr<LogLines> log_ = LogLines::install();
    std::filesystem::path directory_;
    std::shared_ptr<FileUserDefaults> defaults_;
    std::shared_ptr<FakeDiscovery> discovery_ = std::make_shared<FakeDiscovery>();
    std::shared_ptr<FakeProcessMonitor> monitor_ = std::make_shared<FakeProcessMonitor>();
    std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
    std::shared_ptr<FakeTransmitter> transmitter_ = std::make_shared<FakeTransmitter>();
    std::shared_ptr<FakeHotKeys> hotKeys_ = std::make_shared<FakeHotKeys>();
    std::shared_ptr<RecordingVolumeDisplay> volumeDisplay_ = std::make_shared<RecordingVolumeDisplay>();
    std::shared_ptr<FakeLoginItemService> loginItem_ = std::make_shared<FakeLoginItemService>();
    std::shared_ptr<RecordingNotificationCenter> notifications_ = std::make_shared<RecordingNotificationCenter>();
    std::shared_ptr<FakeMicrophoneResolver> microphones_ = std::make_shared<FakeMicrophoneResolver>();
    std::shared_ptr<FakeIntroController> intro_ = std::make_shared<FakeIntroController>();
    std::shared_ptr<ScriptedAcousticMeasurement> measurement_ = std::make_shared<ScriptedAcousticMeasurement>();
    std::shared_ptr<ScriptedMicrophonePermission> permission_ = std::make_shared<ScriptedMicrophonePermission>();
    std::shared_ptr<ScriptedDiagnostics> diagnostics_ = std::make_shared<ScriptedDiagnostics>();
    std::shared_ptr<RecordingSelfTestRunner> selfTest_ = std::make_shared<RecordingSelfTestRunner>();
    // No devices until a test adds them: no default output, so no headphones.
    std::shared_ptr<SimulatedAudioHardware> hardware_ = SimulatedAudioHardware::create();
    std::shared_ptr<ManualSystemEvents> systemEvents_ = std::make_shared<ManualSystemEvents>();
    AppEnvironment app_ {{"tandrel"}, false};
    // Empty until create() is called, so that tests can prepare the store and the doubles first.
    std::shared_ptr<StereoCoordinator> coordinator_;
};

} // namespace tandrel::testing
