#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/CallbackSlot.h"
#include "platform/audio/AudioHardware.h"
#include "platform/dispatch/SerialQueue.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The machine's own audio outputs offered as speakers. While monitoring, it listens to the
// device list and to a few properties of each usable output, and after every change hands the
// complete, freshly computed list to `onDevicesChanged`.
//
// Threads: startMonitoring, stopMonitoring and refreshNow from any thread, returning at once;
// every listener, refresh and report runs on `discoveryQueue`, one at a time. `stateLock` guards
// the monitoring flag and the listener registrations and is never held across a hardware call or
// a report. The type-level operations keep no state and may be called from any thread.
class CoreAudioOutputDeviceMonitor : public std::enable_shared_from_this<CoreAudioOutputDeviceMonitor> {
public:
    static std::shared_ptr<CoreAudioOutputDeviceMonitor> create(std::shared_ptr<AudioHardware> hardware);
    ~CoreAudioOutputDeviceMonitor();
    CoreAudioOutputDeviceMonitor(const CoreAudioOutputDeviceMonitor&) = delete;
    CoreAudioOutputDeviceMonitor& operator=(const CoreAudioOutputDeviceMonitor&) = delete;

    using DevicesHandler = std::function<void(std::vector<AirPlaySpeaker>)>;
    // Called on the discovery queue with the full list. Any thread, takes the slot's lock.
    void setOnDevicesChanged(DevicesHandler handler) { onDevicesChanged_.set(std::move(handler)); }

    void startMonitoring();
    void stopMonitoring();
    void refreshNow();

    // Where listeners, refreshes and reports run.
    const std::shared_ptr<SerialQueue>& discoveryQueue() const { return discoveryQueue_; }

    // The program's own tap and aggregate devices, the system's default-device aggregates, and
    // common loopback and virtual drivers: never offered, matched in the UID or the name.
    static constexpr std::array<std::string_view, 6> excludedNameOrUIDSubstrings
        = { "tandrel", "cadefaultdeviceaggregate", "msloopback", "blackhole", "soundflower", "zoomaudiodevice" };

    // Type-level reads; none fails, each answers a neutral value when the hardware reports an error.
    static std::vector<AudioObjectID> allAudioDeviceIDs(AudioHardware& hardware);
    static std::uint32_t outputChannelCount(AudioHardware& hardware, AudioObjectID deviceID);
    static bool isAlive(AudioHardware& hardware, AudioObjectID deviceID);
    static bool isHidden(AudioHardware& hardware, AudioObjectID deviceID);
    static std::optional<std::string> deviceUID(AudioHardware& hardware, AudioObjectID deviceID);
    static std::optional<std::string> deviceName(AudioHardware& hardware, AudioObjectID deviceID);
    static std::optional<std::string> stringProperty(AudioHardware& hardware, AudioObjectID objectID, FourCC selector);
    static FourCC transportType(AudioHardware& hardware, AudioObjectID deviceID);
    static FourCC outputDataSource(AudioHardware& hardware, AudioObjectID deviceID);
    static bool isJackConnected(AudioHardware& hardware, AudioObjectID deviceID);
    // A built-in output that is a jack port (headphones, line out), not the speakers.
    static bool isBuiltInNonSpeakerJackPort(AudioHardware& hardware, AudioObjectID deviceID);
    // The live device that plays a local speaker, or none.
    static std::optional<AudioObjectID> resolveAudioDeviceID(AudioHardware& hardware, const AirPlaySpeaker& speaker);
    static std::vector<AirPlaySpeaker> currentOutputSpeakers(AudioHardware& hardware);
    // "This Mac (MacBook Pro)" and the like, from the device name or else the hardware model.
    static std::string localComputerSpeakerDisplayName(std::string_view rawName);
    static std::string localComputerSpeakerDisplayName(
        std::string_view rawName, const std::optional<std::string>& hardwareModel);
    // The machine's model name (DMI product name), none when it cannot be read.
    static std::optional<std::string> hardwareModelName();

private:
    struct Classification {
        SpeakerTransportKind transport;
        std::string model;
    };

    explicit CoreAudioOutputDeviceMonitor(std::shared_ptr<AudioHardware> hardware);

    static std::optional<Classification> classifyOutputDevice(AudioHardware& hardware, AudioObjectID deviceID,
        std::string_view uid, std::string_view name, bool ignoreJackState);
    void performRefresh();
    void reattachDeviceListeners();
    void detachDeviceListeners();
    void reportFromDeviceListener();
    Result<PropertyListenerToken> addListener(
        AudioObjectID object, const PropertyAddress& address, void (CoreAudioOutputDeviceMonitor::*handler)());

    std::shared_ptr<AudioHardware> hardware_;
    std::shared_ptr<SerialQueue> discoveryQueue_;
    CallbackSlot<void(std::vector<AirPlaySpeaker>)> onDevicesChanged_;
    std::mutex stateLock_;
    bool isMonitoring_ = false;
    std::optional<PropertyListenerToken> devicesListenerBlock_;
    // Each registration carries its device and property address.
    std::vector<PropertyListenerToken> trackedDeviceListeners_;
};

} // namespace tandrel
