/*
 * Turns the machine's audio devices into a list of playable output speakers and reports that list
 * again whenever devices or their state change. A listener on the system's device list triggers a
 * full refresh, which renews the per-device listeners and then reads the speakers; a per-device
 * listener only triggers a new read. Listener callbacks and requested refreshes run on one serial
 * queue, while start and stop may come from other threads, so the monitoring flag and the listener
 * tokens are guarded by a state lock that is released before calls to the hardware. The static
 * reads work without monitoring and also serve to find the device for a stored speaker.
 */
#include "discovery/CoreAudioOutputDeviceMonitor.h"

#include "core/AsciiCase.h"
#include "core/Contains.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <utility>

namespace tandrel {

using namespace audio_property;

namespace {

// Compared exactly, in its original case, unlike the excluded words, which are matched against
// lower-cased text.
constexpr std::string_view kBuiltInSpeakerUID = "BuiltInSpeakerDevice";

// The first rule whose word the lower-cased text contains decides.
std::optional<std::string_view> firstMatch(
    std::string_view lowerText, std::initializer_list<std::pair<std::string_view, std::string_view>> rules)
{
    // Rules are tried in the order given, so a longer word must come before any shorter one it
    // contains. The words themselves must be lower case.
    for (const auto& [word, result] : rules)
        if (contains(lowerText, word))
            return result;
    return std::nullopt;
}

} // namespace

// The object has to be owned by a shared_ptr before monitoring starts, because listeners and
// queued refreshes reach it through weak_from_this().
std::shared_ptr<CoreAudioOutputDeviceMonitor> CoreAudioOutputDeviceMonitor::create(
    std::shared_ptr<AudioHardware> hardware)
{
    return std::shared_ptr<CoreAudioOutputDeviceMonitor>(new CoreAudioOutputDeviceMonitor(std::move(hardware)));
}

CoreAudioOutputDeviceMonitor::CoreAudioOutputDeviceMonitor(std::shared_ptr<AudioHardware> hardware)
    : hardware_(std::move(hardware))
    , discoveryQueue_(SerialQueue::create("com.quillmarsh.Tandrel.CoreAudioDiscovery"))
{
}

CoreAudioOutputDeviceMonitor::~CoreAudioOutputDeviceMonitor()
{
    // No callback can enter the object any more, since its weak references no longer lock. The
    // listeners still registered with the hardware have to be removed here.
    stopMonitoring();
}

// --- Type-level reads ---

std::vector<AudioObjectID> CoreAudioOutputDeviceMonitor::allAudioDeviceIDs(AudioHardware& hardware)
{
    // A failed read gives an empty list, the same as having no devices. Unknown-object entries are
    // dropped so that later property reads get real ids only.
    auto list = hardware.getObjectList(kAudioSystemObject, { kDeviceList });
    if (!list.ok())
        return {};
    std::vector<AudioObjectID> ids = std::move(list.value());
    std::erase(ids, kAudioObjectUnknown);
    return ids;
}

std::uint32_t CoreAudioOutputDeviceMonitor::outputChannelCount(AudioHardware& hardware, AudioObjectID deviceID)
{
    // Read in the output scope, so a microphone counts 0. A failed read also gives 0, and callers
    // treat fewer than one channel as "not an output".
    auto configuration = hardware.getStreamConfiguration(deviceID, { kStreamConfiguration, AudioScope::output });
    return configuration.ok() ? configuration->totalChannels() : 0;
}

bool CoreAudioOutputDeviceMonitor::isAlive(AudioHardware& hardware, AudioObjectID deviceID)
{
    // Doubt counts as alive: a device that lacks the property, or whose read fails, stays in the
    // list. Only an explicit 0 removes it.
    if (!hardware.hasProperty(deviceID, { kDeviceIsAlive }))
        return true;
    auto alive = hardware.getUInt32(deviceID, { kDeviceIsAlive });
    return !alive.ok() || alive.value() != 0;
}

bool CoreAudioOutputDeviceMonitor::isHidden(AudioHardware& hardware, AudioObjectID deviceID)
{
    // Here doubt counts as visible: only a successful non-zero read hides a device.
    if (!hardware.hasProperty(deviceID, { kDeviceIsHidden }))
        return false;
    auto hidden = hardware.getUInt32(deviceID, { kDeviceIsHidden });
    return hidden.ok() && hidden.value() != 0;
}

std::optional<std::string> CoreAudioOutputDeviceMonitor::deviceUID(AudioHardware& hardware, AudioObjectID deviceID)
{
    return stringProperty(hardware, deviceID, kDeviceUID);
}

std::optional<std::string> CoreAudioOutputDeviceMonitor::deviceName(AudioHardware& hardware, AudioObjectID deviceID)
{
    return stringProperty(hardware, deviceID, kName);
}

std::optional<std::string> CoreAudioOutputDeviceMonitor::stringProperty(
    AudioHardware& hardware, AudioObjectID objectID, FourCC selector)
{
    auto text = hardware.getString(objectID, { selector });
    if (!text.ok())
        return std::nullopt;
    return std::move(text.value());
}

// Returns 0 when the type is missing or unreadable; classifyOutputDevice() then lands in its
// default case and offers the device as plain "Wired".
FourCC CoreAudioOutputDeviceMonitor::transportType(AudioHardware& hardware, AudioObjectID deviceID)
{
    if (!hardware.hasProperty(deviceID, { kTransportType }))
        return 0;
    auto transport = hardware.getUInt32(deviceID, { kTransportType });
    return transport.ok() ? transport.value() : 0;
}

// Returns 0 when the device names no source. Callers then fall back on the UID to tell the
// internal speakers from a jack port.
FourCC CoreAudioOutputDeviceMonitor::outputDataSource(AudioHardware& hardware, AudioObjectID deviceID)
{
    const PropertyAddress address { kDataSource, AudioScope::output };
    if (!hardware.hasProperty(deviceID, address))
        return 0;
    auto source = hardware.getUInt32(deviceID, address);
    return source.ok() ? source.value() : 0;
}

bool CoreAudioOutputDeviceMonitor::isJackConnected(AudioHardware& hardware, AudioObjectID deviceID)
{
    // Without jack detection the port is taken as connected, so that such a device is not hidden
    // for good.
    const PropertyAddress address { kJackIsConnected, AudioScope::output };
    if (!hardware.hasProperty(deviceID, address))
        return true;
    auto connected = hardware.getUInt32(deviceID, address);
    return !connected.ok() || connected.value() != 0;
}

// A source of internal speaker settles it as false, whatever the UID. Otherwise a built-in device
// with any other UID is a jack port, and the one with the speaker UID counts as a jack port only
// while its source is headphones or line out.
bool CoreAudioOutputDeviceMonitor::isBuiltInNonSpeakerJackPort(AudioHardware& hardware, AudioObjectID deviceID)
{
    if (transportType(hardware, deviceID) != audio_transport::kBuiltIn)
        return false;
    const std::string uid = deviceUID(hardware, deviceID).value_or("");
    const FourCC source = outputDataSource(hardware, deviceID);
    if (source == audio_data_source::kInternalSpeaker)
        return false;
    if (uid != kBuiltInSpeakerUID)
        return true;
    return source == audio_data_source::kHeadphones || source == audio_data_source::kLineOut;
}

// --- Classification and the speaker list ---

std::optional<CoreAudioOutputDeviceMonitor::Classification> CoreAudioOutputDeviceMonitor::classifyOutputDevice(
    AudioHardware& hardware, AudioObjectID deviceID, std::string_view uid, std::string_view name, bool ignoreJackState)
{
    // The exclusion words are tested first, against both UID and name, so a match rejects the
    // device whatever its transport.
    const std::string lowerUID = asciiLowercased(uid);
    const std::string lowerName = asciiLowercased(name);
    for (std::string_view word : excludedNameOrUIDSubstrings)
        if (contains(lowerUID, word) || contains(lowerName, word))
            return std::nullopt;

    using enum SpeakerTransportKind;
    // For everything but built-in devices the transport alone decides. Aggregate and virtual
    // devices are left out, and so is the system's AirPlay output, because receivers enter the
    // speaker list through network discovery instead.
    switch (transportType(hardware, deviceID)) {
    case audio_transport::kAggregate:
    case audio_transport::kVirtual:
    case audio_transport::kAirPlay:
        return std::nullopt;
    case audio_transport::kHDMI:
        return Classification { wired, "HDMI" };
    case audio_transport::kThunderbolt:
        return Classification { wired, "Thunderbolt" };
    case audio_transport::kUSB:
        return Classification { wired, "USB / USB-C" };
    case audio_transport::kDisplayPort:
        return Classification { wired, "DisplayPort / USB-C" };
    case audio_transport::kBluetooth:
        return Classification { bluetooth, "Bluetooth" };
    case audio_transport::kBluetoothLE:
        return Classification { bluetooth, "Bluetooth LE" };
    case audio_transport::kBuiltIn:
        break;
    default:
        return Classification { wired, "Wired" };
    }

    const FourCC source = outputDataSource(hardware, deviceID);
    // The reported source outranks the UID. The UID test that follows covers built-in speakers
    // that report no source: with source 0 and the speaker UID they are still "Mac Speakers".
    if (source == audio_data_source::kInternalSpeaker)
        return Classification { localBuiltIn, "Mac Speakers" };
    if (uid == kBuiltInSpeakerUID && source != audio_data_source::kLineOut && source != audio_data_source::kHeadphones)
        return Classification { localBuiltIn, "Mac Speakers" };
    // A jack port: offered only while something is plugged in, unless the caller watches for that.
    if (!ignoreJackState && !isJackConnected(hardware, deviceID))
        return std::nullopt;
    // Only a reported line-out source gets its own label; headphones and an unknown source both
    // read "3.5mm Jack".
    return Classification { wired, source == audio_data_source::kLineOut ? "3.5mm Line Out" : "3.5mm Jack" };
}

// Filters from cheap to specific: output channels, alive and not hidden, a usable UID and name,
// then classification. Jack state is respected here, so an empty jack port is not listed.
std::vector<AirPlaySpeaker> CoreAudioOutputDeviceMonitor::currentOutputSpeakers(AudioHardware& hardware)
{
    std::vector<AirPlaySpeaker> speakers;
    std::set<std::string> takenUIDs;
    for (AudioObjectID deviceID : allAudioDeviceIDs(hardware)) {
        if (outputChannelCount(hardware, deviceID) < 1)
            continue;
        if (!isAlive(hardware, deviceID) || isHidden(hardware, deviceID))
            continue;
        const auto uid = deviceUID(hardware, deviceID);
        if (!uid || uid->empty())
            continue;
        const auto name = deviceName(hardware, deviceID);
        if (!name || name->empty())
            continue;
        // The first accepted device with a UID wins. The UID is recorded only after classification
        // succeeds, so a rejected device does not block a later one that shares it.
        if (takenUIDs.contains(*uid))
            continue;
        auto classification = classifyOutputDevice(hardware, deviceID, *uid, *name, false);
        if (!classification)
            continue;
        takenUIDs.insert(*uid);
        // Only the built-in speakers are renamed after the machine; other outputs keep the name
        // the hardware gives.
        const std::string displayName = classification->transport == SpeakerTransportKind::localBuiltIn
            ? localComputerSpeakerDisplayName(*name)
            : *name;
        // The prefix keeps these ids apart from network ones: "BuiltInSpeakerDevice" becomes
        // "coreaudio:BuiltInSpeakerDevice". Host, address and port are fillers, as the device is
        // reached by its UID, passed last.
        speakers.emplace_back("coreaudio:" + *uid, *uid, displayName, "coreaudio.local", "0.0.0.0", 0,
            std::move(classification->model), "", "", "", "", classification->transport, *uid);
    }
    return speakers;
}

// Finds the device to play on from the hardware's present state, because a stored speaker carries
// a UID and not a device id.
std::optional<AudioObjectID> CoreAudioOutputDeviceMonitor::resolveAudioDeviceID(
    AudioHardware& hardware, const AirPlaySpeaker& speaker)
{
    const auto devices = allAudioDeviceIDs(hardware);
    auto playable = [&](AudioObjectID id) { return outputChannelCount(hardware, id) >= 1 && isAlive(hardware, id); };

    // A record with a UID matches that UID or nothing; it does not fall back to another output, so
    // sound cannot move to a device the user did not choose.
    if (speaker.coreAudioDeviceUID && !speaker.coreAudioDeviceUID->empty()) {
        for (AudioObjectID id : devices) {
            const auto uid = deviceUID(hardware, id);
            // A matching device that cannot play is passed over, and the search continues in case
            // another one has the same UID.
            if (!uid || *uid != *speaker.coreAudioDeviceUID || !playable(id))
                continue;
            // A jack port plays only while something is plugged in.
            if (isBuiltInNonSpeakerJackPort(hardware, id) && !isJackConnected(hardware, id))
                return std::nullopt;
            return id;
        }
        return std::nullopt;
    }
    if (!speaker.isLocalMac())
        return std::nullopt;
    // An old-form record of this machine: its built-in speakers, or else any built-in output.
    for (AudioObjectID id : devices)
        if (playable(id) && transportType(hardware, id) == audio_transport::kBuiltIn
            && outputDataSource(hardware, id) == audio_data_source::kInternalSpeaker)
            return id;
    for (AudioObjectID id : devices)
        if (playable(id) && transportType(hardware, id) == audio_transport::kBuiltIn)
            return id;
    return std::nullopt;
}

std::string CoreAudioOutputDeviceMonitor::localComputerSpeakerDisplayName(std::string_view rawName)
{
    return localComputerSpeakerDisplayName(rawName, hardwareModelName());
}

std::string CoreAudioOutputDeviceMonitor::localComputerSpeakerDisplayName(
    std::string_view rawName, const std::optional<std::string>& hardwareModel)
{
    // Order matters: "imac pro" contains "mac pro", and "macbook pro" contains "macbook", so the
    // longer names come first. "MacBook Pro Speakers" therefore gives "This Mac (MacBook Pro)". A
    // generic name such as "Speakers" matches nothing and leaves the choice to the hardware model.
    const auto byName = firstMatch(asciiLowercased(rawName),
        { { "macbook pro", "This Mac (MacBook Pro)" }, { "macbook air", "This Mac (MacBook Air)" },
            { "macbook", "This Mac (MacBook)" }, { "mac studio", "This Mac (Mac Studio)" },
            { "mac mini", "This Mac (Mac mini)" }, { "imac pro", "This Mac (iMac Pro)" },
            { "mac pro", "This Mac (Mac Pro)" }, { "imac", "This Mac (iMac)" } });
    if (byName)
        return std::string(*byName);
    if (!hardwareModel || hardwareModel->empty())
        return "This Mac (Mac)";
    // The same ordering rule holds for model identifiers: "iMacPro1,1" contains both "imacpro" and
    // "macpro", and the earlier rule makes it an iMac Pro. A model that matches no rule gets the
    // plain "This Mac (Mac)".
    const auto byModel = firstMatch(asciiLowercased(*hardwareModel),
        { { "macbookpro", "This Mac (MacBook Pro)" }, { "macbookair", "This Mac (MacBook Air)" },
            { "macbook", "This Mac (MacBook)" }, { "macmini", "This Mac (Mac mini)" },
            { "imacpro", "This Mac (iMac Pro)" }, { "macpro", "This Mac (Mac Pro)" }, { "imac", "This Mac (iMac)" } });
    return std::string(byModel.value_or("This Mac (Mac)"));
}

std::optional<std::string> CoreAudioOutputDeviceMonitor::hardwareModelName()
{
    // The product name comes from the Linux DMI tree. Where the file does not exist or is empty,
    // the result is none and the display name stays generic.
    std::ifstream file("/sys/devices/virtual/dmi/id/product_name");
    std::string model;
    if (!file || !std::getline(file, model))
        return std::nullopt;
    // Trailing spaces and carriage returns are trimmed, so a line made only of those ends up empty
    // and counts as no model.
    while (!model.empty() && (model.back() == ' ' || model.back() == '\r'))
        model.pop_back();
    if (model.empty())
        return std::nullopt;
    return model;
}

// --- Monitoring ---

Result<PropertyListenerToken> CoreAudioOutputDeviceMonitor::addListener(
    AudioObjectID object, const PropertyAddress& address, void (CoreAudioOutputDeviceMonitor::*handler)())
{
    // Callbacks are delivered on discoveryQueue_, the queue that refreshNow() uses too, so a
    // listener's report and a requested refresh do not overlap.
    return hardware_->addPropertyListener(
        object, address, discoveryQueue_, [weak = weak_from_this(), handler](std::span<const PropertyAddress>) {
            if (auto self = weak.lock())
                ((*self).*handler)();
        });
}

void CoreAudioOutputDeviceMonitor::startMonitoring()
{
    // Starting twice is a restart: the old listeners are removed first, so no change is reported
    // through two registrations.
    stopMonitoring();
    {
        std::lock_guard lock(stateLock_);
        // Raised before registering, because performRefresh() returns at once while the flag is
        // down and would ignore an early notification.
        isMonitoring_ = true;
    }
    auto registration = addListener(kAudioSystemObject, { kDeviceList }, &CoreAudioOutputDeviceMonitor::performRefresh);
    if (registration.ok()) {
        std::unique_lock lock(stateLock_);
        // A stop, or another start, that ran meanwhile owns the state now: this one stands down.
        if (isMonitoring_ && !devicesListenerBlock_) {
            devicesListenerBlock_ = registration.value();
        } else {
            // The lock is released before the hardware call, so a callback waiting for stateLock_
            // is not held up by the removal.
            lock.unlock();
            hardware_->removePropertyListener(registration.value());
        }
    }
    // The listener only tells of changes, so the first list has to be asked for. This also gives
    // one report when registration failed.
    refreshNow();
}

void CoreAudioOutputDeviceMonitor::stopMonitoring()
{
    std::optional<PropertyListenerToken> devicesListener;
    {
        std::lock_guard lock(stateLock_);
        // Lowered first, so that a refresh already under way discards its new listeners. The token
        // is taken out under the same lock, so of two simultaneous stops only one removes it.
        isMonitoring_ = false;
        devicesListener = std::exchange(devicesListenerBlock_, std::nullopt);
    }
    if (devicesListener)
        hardware_->removePropertyListener(*devicesListener);
    detachDeviceListeners();
}

void CoreAudioOutputDeviceMonitor::refreshNow()
{
    // Queued and not called directly, so the caller does not wait for the hardware reads.
    discoveryQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->performRefresh();
    });
}

void CoreAudioOutputDeviceMonitor::performRefresh()
{
    {
        // The lock covers the check only. A stop that arrives after it does not hold back this one
        // report.
        std::lock_guard lock(stateLock_);
        if (!isMonitoring_)
            return;
    }
    // Listeners are attached before the speakers are read, so a change between the two steps leads
    // to another report and is not missed.
    reattachDeviceListeners();
    auto speakers = currentOutputSpeakers(*hardware_);
    onDevicesChanged_(std::move(speakers));
}

// Reads and reports without renewing the listeners, because a change of source, jack or alive
// state leaves the device list itself as it was.
void CoreAudioOutputDeviceMonitor::reportFromDeviceListener()
{
    {
        std::lock_guard lock(stateLock_);
        if (!isMonitoring_)
            return;
    }
    onDevicesChanged_(currentOutputSpeakers(*hardware_));
}

void CoreAudioOutputDeviceMonitor::detachDeviceListeners()
{
    std::vector<PropertyListenerToken> listeners;
    {
        std::lock_guard lock(stateLock_);
        // Emptying the list under the lock gives each token to a single caller, so none is removed
        // twice, and the removals then run unlocked.
        listeners.swap(trackedDeviceListeners_);
    }
    for (const auto& listener : listeners)
        hardware_->removePropertyListener(listener);
}

// Replaces the whole set of per-device listeners, as the devices may have come or gone since the
// last refresh. New tokens are collected locally and handed over at the end, in one step under the
// lock.
void CoreAudioOutputDeviceMonitor::reattachDeviceListeners()
{
    detachDeviceListeners();
    AudioHardware& hardware = *hardware_;
    const PropertyAddress watched[] = { { kDeviceIsAlive, AudioScope::global }, { kDataSource, AudioScope::output },
        { kJackIsConnected, AudioScope::output } };
    std::vector<PropertyListenerToken> recorded;
    for (AudioObjectID deviceID : allAudioDeviceIDs(hardware)) {
        if (outputChannelCount(hardware, deviceID) < 1)
            continue;
        const auto uid = deviceUID(hardware, deviceID);
        const auto name = deviceName(hardware, deviceID);
        // A jack port with nothing plugged in is watched too, so that plugging in is noticed.
        if (!uid || !name || !classifyOutputDevice(hardware, deviceID, *uid, *name, true))
            continue;
        for (const auto& address : watched) {
            // Not every device has all three properties; a Bluetooth speaker, for example, may
            // have no jack state to watch.
            if (!hardware.hasProperty(deviceID, address))
                continue;
            auto registration = addListener(deviceID, address, &CoreAudioOutputDeviceMonitor::reportFromDeviceListener);
            if (registration.ok())
                recorded.push_back(registration.value());
        }
    }
    std::unique_lock lock(stateLock_);
    // A stop during the loop found none of these new tokens to remove, so they are removed below.
    // After a stop followed by a new start the flag is up again and they are kept; the refresh
    // queued by that start then replaces them.
    if (isMonitoring_) {
        trackedDeviceListeners_.insert(trackedDeviceListeners_.end(), recorded.begin(), recorded.end());
        return;
    }
    lock.unlock();
    for (const auto& listener : recorded)
        hardware_->removePropertyListener(listener);
}

} // namespace tandrel
