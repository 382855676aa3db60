#pragma once

#include "coordinator/DiscoveryControl.h"
#include "coordinator/EngineComponents.h"
#include "coordinator/StereoCoordinator.h"
#include "discovery/AirPlayDiscoveryService.h"
#include "hotkeys/GlobalHotKeyManager.h"
#include "platform/appearance/ScriptedDesktopAppearance.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/FileUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "platform/input/KeyDownMonitor.h"
#include "platform/input/ScriptedGlobalInput.h"
#include "platform/permissions/MicrophonePermission.h"
#include "platform/process/ScriptedProcessTable.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "tests/coordinator/support/SeamDoubles.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/TreePath.h"
#include "ui/kit/DesktopAppearanceBridge.h"
#include "ui/settings/SettingsRefresh.h"
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::testing {

using namespace std::chrono_literals;

// A settings window over a real coordinator: the landed discovery (scripted DNS-SD), process
// monitor, capture and transmitter on simulated audio hardware, settings in a file store in a
// temporary folder, the hot-key manager on a scripted keyboard, and the main queue on virtual
// time. Opened system settings pages are recorded; the microphone permission and the other
// permission probes are scripted. Without a measurement, a calibration fails at once for want of
// a microphone.
class SettingsFixture {
public:
    struct Probes {
        bool audioCapture = true;
        bool microphoneAvailable = true;
        bool accessibilityTrusted = false;
        std::optional<LoginItemStatus> loginItem = LoginItemStatus::notRegistered;
        int captureProbes = 0;
        int accessibilityPrompts = 0;
    };

    struct Options {
        std::shared_ptr<KeyDownMonitor> keyMonitor = std::make_shared<ScriptedKeyDownMonitor>();
        std::function<void(UserDefaults&)> seed;       // before anything reads the store
        std::function<void(SettingsServices&)> adjust; // before the view is made
        bool builtInSpeaker = true;
    };

    SettingsFixture() : SettingsFixture(Options {}) {}
    explicit SettingsFixture(Options options)
        : defaults_(FileUserDefaults::open(FileUserDefaults::kStandardDomain, DefaultsAccess::readWrite,
                                           folder_.path() / "config")
                        .value())
    {
        if (options.builtInSpeaker)
            hardware_->addDevice(simulated_device::builtInSpeaker());
        if (options.seed)
            options.seed(*defaults_);
        hotKeys_ = GlobalHotKeyManager::create(defaults_, input_, [] { return 1000.0; });
        StereoCoordinator::Environment env;
        installEngineComponents(env, {hardware_, workspace_,
                                      std::make_shared<ScriptedProcessTable>(), dnssd_, defaults_});
        env.loginItem = loginItem_;
        env.hotKeys = hotKeys_;
        env.microphonePermission = microphone_;
        env.volumeDisplay = volumeDisplay_;
        coordinator_ = StereoCoordinator::create(std::move(env));

        auto services = SettingsServices::forRunningProgram(coordinator_, defaults_);
        services.keyMonitor = std::move(options.keyMonitor);
        services.openSystemSettingsPane = [this](std::string_view address, std::function<void(const std::string&)> onFailed) {
            opened.emplace_back(address);
            lastOpenFailure = std::move(onFailed);
        };
        services.canOpenSystemSettingsPane = {}; // every page opens, whatever this machine's PATH
        auto& p = services.permissions;
        p.audioCapture = [this] {
            ++probes.captureProbes;
            return probes.audioCapture;
        };
        p.microphoneAvailable = [this] { return probes.microphoneAvailable; };
        p.accessibilityTrusted = [this] { return probes.accessibilityTrusted; };
        p.promptAccessibility = [this] { ++probes.accessibilityPrompts; };
        p.loginItemStatus = [this] { return probes.loginItem; };
        if (options.adjust)
            options.adjust(services);
        services_ = services;

        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new SettingsView(services_, bridge_.get());
        layout->addWidget(view_);
        window_->resize(SettingsView::kIdealSize);
    }

    ~SettingsFixture()
    {
        window_.reset();
        coordinator_.reset();
        hotKeys_.reset();
        loop_.runUntil([] { return false; }, 50ms);
    }

    StereoCoordinator& coordinator() { return *coordinator_; }
    DiscoveryControl& discovery() { return coordinator_->discovery(); }
    SettingsView& view() { return *view_; }
    QWidget& window() { return *window_; }
    GlobalHotKeyManager& hotKeys() { return *hotKeys_; }
    ScriptedGlobalInput& input() { return *input_; }
    // Every raise of the on-screen volume display.
    const RecordingVolumeDisplay& volumeDisplay() const { return *volumeDisplay_; }
    ManualMainLoop& loop() { return loop_; }
    ScriptedMicrophonePermission& microphonePermission() { return *microphone_; }
    SimulatedAudioHardware& hardware() { return *hardware_; }
    SimulatedWorkspace& workspace() { return *workspace_; }
    ScriptedDNSServiceDiscovery& dnssd() { return *dnssd_; }
    FakeLoginItemService& loginItem() { return *loginItem_; }
    const std::filesystem::path& storePath() const { return defaults_->path(); }
    UserDefaults& defaults() { return *defaults_; }

    void show()
    {
        window_->show();
        settle();
    }
    void setDark(bool dark, bool highContrast = false)
    {
        appearance_->set({true, dark ? ColorSchemePreference::dark : ColorSchemePreference::light, highContrast, true});
        settle();
    }
    // Runs the main queue's due tasks and the Qt events (the coalesced refresh among them).
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            loop_.runPending();
            QApplication::processEvents();
        }
    }
    // Pumps the main queue (virtual time stands still) and the Qt events until `done` holds.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            loop_.runUntil(done, 5ms);
            QApplication::processEvents();
            if (std::chrono::steady_clock::now() >= deadline)
                return done();
        }
        settle();
        return true;
    }
    // An AirPlay receiver announced through the scripted DNS-SD at a loopback address (nothing
    // connects to it).
    void announceAirPlay(const std::string& serviceName, const std::string& host)
    {
        dnssd_->setHostAddresses(host, {"127.0.0.2"}); // 127.0.0.1 counts as this machine
        ScriptedDNSServiceDiscovery::Service service;
        service.endpoint = BonjourServiceEndpoint {serviceName, "_raop._tcp", "local.",
                                                   NetworkInterface {"lo", 1, InterfaceType::other}};
        service.hostTarget = host;
        service.port = 7000;
        service.txtRecord = ScriptedDNSServiceDiscovery::txtRecordBytes({"am=AudioAccessory5,1", "cn=0,1", "et=0"});
        dnssd_->publish(std::move(service));
    }
    // The discovered speaker whose display name is `name`.
    std::optional<AirPlaySpeaker> speakerNamed(const std::string& name)
    {
        for (const auto& speaker : discovery().speakers().get()) {
            if (speaker.displayName() == name)
                return speaker;
        }
        return std::nullopt;
    }

    // The store's file as written to disk, re-read.
    std::optional<DefaultsValue> stored(std::string_view key) const
    {
        auto reread = FileUserDefaults::open(FileUserDefaults::kStandardDomain, DefaultsAccess::readOnly,
                                             defaults_->path().parent_path());
        return reread.value()->objectForKey(key);
    }

    // Keeps a render of the window for a look by eye, in the build's renders folder.
    QImage render(const QString& name)
    {
        settle();
        QImage image(window_->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        window_->render(&image);
        const QString folder = QString::fromStdString(tandrel::test::treePath(TANDREL_SETTINGS_RENDER_DIR));
        QDir().mkpath(folder);
        image.save(folder + "/" + name + ".png");
        return image;
    }

    Probes probes;
    std::vector<std::string> opened;
    std::function<void(const std::string&)> lastOpenFailure; // what the last open would call on failing

private:
    ManualMainLoop loop_;
    TemporaryDirectory folder_;
    std::shared_ptr<SimulatedAudioHardware> hardware_ = SimulatedAudioHardware::create();
    std::shared_ptr<SimulatedWorkspace> workspace_ = std::make_shared<SimulatedWorkspace>();
    std::shared_ptr<ScriptedDNSServiceDiscovery> dnssd_ = std::make_shared<ScriptedDNSServiceDiscovery>();
    std::shared_ptr<FileUserDefaults> defaults_;
    std::shared_ptr<ScriptedGlobalInput> input_ = std::make_shared<ScriptedGlobalInput>();
    std::shared_ptr<GlobalHotKeyManager> hotKeys_;
    std::shared_ptr<FakeLoginItemService> loginItem_ = std::make_shared<FakeLoginItemService>();
    std::shared_ptr<ScriptedMicrophonePermission> microphone_ = std::make_shared<ScriptedMicrophonePermission>();
    std::shared_ptr<RecordingVolumeDisplay> volumeDisplay_ = std::make_shared<RecordingVolumeDisplay>();
    std::shared_ptr<StereoCoordinator> coordinator_;
    SettingsServices services_;
    std::shared_ptr<ScriptedDesktopAppearance> appearance_ = std::make_shared<ScriptedDesktopAppearance>();
    std::unique_ptr<DesktopAppearanceBridge> bridge_ = std::make_unique<DesktopAppearanceBridge>(appearance_);
    std::unique_ptr<QWidget> window_;
    SettingsView* view_ = nullptr;
};

} // namespace tandrel::testing
