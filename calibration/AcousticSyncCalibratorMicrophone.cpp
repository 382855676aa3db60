/*
 * Chooses the microphone for a calibration and reads its sample rate and input latency. The choice
 * goes through the device list once, drops the devices that fail a check, and then picks from the
 * rest by order of preference. Properties are read from the hardware on each call and nothing is
 * kept. A failed read has a fixed meaning in each helper: it may rule the device out, count as
 * zero, or leave the device in the running.
 */
#include "calibration/AcousticSyncCalibrator.h"

#include "core/AsciiCase.h"
#include "core/Contains.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/AudioHardwareSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace tandrel::AcousticSyncCalibrator {

namespace {

using namespace audio_property;

// The program's own devices, the system's default-device aggregate, loopback and conferencing
// drivers: never a calibration microphone.
constexpr std::array<std::string_view, 8> excludedMicSubstrings
    = { "tandrel", "cadefaultdeviceaggregate", "teams", "msloopback", "blackhole", "loopback", "soundflower",
          "zoomaudio" };

// A rate of 16000 Hz carries frequencies up to 8000 Hz, well above the chirps' highest, 3100 Hz.
constexpr double kMinimumInputRate = 16000;
constexpr double kFallbackRate = 48000;
// A floor for the divisor in the latency computation, so a rate of 0 cannot divide by zero.
constexpr double kMinimumLatencyRate = 8000;
constexpr double kMaximumInputLatencyMs = 150;

bool isBluetooth(FourCC transport)
{
    return transport == audio_transport::kBluetooth || transport == audio_transport::kBluetoothLE;
}

// A missing property or a failed read counts as alive.
bool isAlive(AudioHardware& hardware, AudioObjectID device)
{
    if (!hardware.hasProperty(device, globalAddress(kDeviceIsAlive)))
        return true;
    const auto alive = hardware.getUInt32(device, globalAddress(kDeviceIsAlive));
    return !alive.ok() || *alive != 0;
}

// A missing property or a failed read counts as visible; as with the alive check, a device is not
// dropped merely because it gives no answer.
bool isHidden(AudioHardware& hardware, AudioObjectID device)
{
    if (!hardware.hasProperty(device, globalAddress(kDeviceIsHidden)))
        return false;
    const auto hidden = hardware.getUInt32(device, globalAddress(kDeviceIsHidden));
    return hidden.ok() && *hidden != 0;
}

// The total is checked as well as the list, since a device can report buffers that hold no
// channels.
bool hasInputChannels(AudioHardware& hardware, AudioObjectID device)
{
    const auto configuration = hardware.getStreamConfiguration(device, inputAddress(kStreamConfiguration));
    return configuration.ok() && !configuration->bufferChannels.empty() && configuration->totalChannels() > 0;
}

std::optional<std::string> readString(AudioHardware& hardware, AudioObjectID device, FourCC selector)
{
    auto text = hardware.getString(device, globalAddress(selector));
    return text.ok() ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// Only the device's texts are lowercased here, so the words in the list must be lowercase
// themselves or they would never match. A match anywhere in either text is enough.
bool containsExcludedWord(const std::string& uid, const std::string& name)
{
    const std::string lowerUID = asciiLowercased(uid);
    const std::string lowerName = asciiLowercased(name);
    return std::any_of(excludedMicSubstrings.begin(), excludedMicSubstrings.end(),
        [&](std::string_view word) { return contains(lowerUID, word) || contains(lowerName, word); });
}

// A Bluetooth microphone belongs to a speaker when its own UID, or the UID of a device of the
// same hardware (the headset's output, which has another UID on Linux), is excluded.
bool belongsToExcludedSpeaker(AudioHardware& hardware, AudioObjectID device, const std::string& uid,
    const std::set<std::string>& excludedOutputUIDs)
{
    if (excludedOutputUIDs.contains(uid))
        return true;
    // When the related devices cannot be read, only the microphone's own UID counts, and the
    // device stays eligible.
    const auto related = hardware.getObjectList(device, globalAddress(kRelatedDevices));
    if (!related.ok())
        return false;
    // A related device whose UID cannot be read is passed over and does not exclude the
    // microphone.
    return std::any_of(related->begin(), related->end(), [&](AudioObjectID other) {
        const auto otherUID = readString(hardware, other, kDeviceUID);
        return otherUID && excludedOutputUIDs.contains(*otherUID);
    });
}

// The speaker check applies to Bluetooth alone: a microphone on another permitted transport stays
// eligible even if its UID is among the excluded ones. The order of the last condition also spares
// other devices the related-device reads.
bool transportAllowed(AudioHardware& hardware, AudioObjectID device, FourCC transport, const std::string& uid,
    const std::set<std::string>& excludedOutputUIDs)
{
    if (transport == audio_transport::kAirPlay || transport == audio_transport::kAggregate
        || transport == audio_transport::kVirtual)
        return false;
    return !isBluetooth(transport) || !belongsToExcludedSpeaker(hardware, device, uid, excludedOutputUIDs);
}

// Zero stands for a missing property and a failed read as well as a real zero; callers cannot tell
// them apart.
std::uint32_t readUInt32(AudioHardware& hardware, AudioObjectID device, const PropertyAddress& address)
{
    if (!hardware.hasProperty(device, address))
        return 0;
    const auto value = hardware.getUInt32(device, address);
    return value.ok() ? *value : 0;
}

} // namespace

double inputSampleRate(AudioHardware& hardware, AudioObjectID device)
{
    const auto format = hardware.getStreamFormat(device, inputAddress(kStreamFormat));
    // A format that can be read but gives a rate of 0 is treated like a failed read and falls
    // through to the nominal rate.
    if (format.ok() && format->sampleRate > 0)
        return format->sampleRate;
    const auto nominal = hardware.getFloat64(device, globalAddress(kNominalSampleRate));
    if (nominal.ok() && *nominal > 0)
        return *nominal;
    return kFallbackRate;
}

double inputHardwareLatencyMs(AudioHardware& hardware, AudioObjectID device, double sampleRate)
{
    const std::uint32_t latency = readUInt32(hardware, device, inputAddress(kLatency));
    const std::uint32_t safetyOffset = readUInt32(hardware, device, inputAddress(kSafetyOffset));
    std::uint32_t bufferFrames = readUInt32(hardware, device, inputAddress(kBufferFrameSize));
    // Tries the global scope when the input scope gives no buffer size, so that the buffer is not
    // left out of the latency.
    if (bufferFrames == 0)
        bufferFrames = readUInt32(hardware, device, globalAddress(kBufferFrameSize));
    // Added as doubles because the sum of three 32-bit counts could wrap. For example 100 + 44 +
    // 512 = 656 frames, which at 48000 Hz is about 13.7 ms.
    const double frames = double(latency) + double(safetyOffset) + double(bufferFrames);
    const double ms = frames / std::max(sampleRate, kMinimumLatencyRate) * 1000;
    const double capped = std::min(ms, kMaximumInputLatencyMs);
    // A NaN rate passes through both the maximum and the minimum above and ends here as 0.
    return capped < 0 || std::isnan(capped) ? 0 : capped;
}

std::optional<PhysicalMicrophoneDevice> resolvePreferredPhysicalMicrophone(
    AudioHardware& hardware, const std::set<std::string>& excludedOutputUIDs)
{
    std::vector<PhysicalMicrophoneDevice> candidates;
    for (AudioObjectID device : CoreAudioOutputDeviceMonitor::allAudioDeviceIDs(hardware)) {
        if (!isAlive(hardware, device) || isHidden(hardware, device) || !hasInputChannels(hardware, device))
            continue;
        // The UID is required, since the exclusion by word and by speaker both depend on it.
        const auto uid = readString(hardware, device, kDeviceUID);
        if (!uid)
            continue;
        const auto name = readString(hardware, device, kName);
        if (!name || containsExcludedWord(*uid, *name))
            continue;
        const FourCC transport = CoreAudioOutputDeviceMonitor::transportType(hardware, device);
        if (!transportAllowed(hardware, device, transport, *uid, excludedOutputUIDs))
            continue;
        // The same rate goes into the latency computation below, so the stored rate and latency
        // belong together.
        const double rate = inputSampleRate(hardware, device);
        if (rate < kMinimumInputRate)
            continue;
        candidates.push_back({ device, *uid, *name, rate, transport, transport == audio_transport::kBuiltIn,
            inputHardwareLatencyMs(hardware, device, rate) });
    }

    // The search keeps the order of the device list, so among equally preferred microphones the
    // first one listed wins.
    auto first = [&](auto predicate) { return std::find_if(candidates.begin(), candidates.end(), predicate); };
    auto chosen = first([](const PhysicalMicrophoneDevice& d) { return d.isBuiltIn; });
    if (chosen == candidates.end())
        chosen = first([](const PhysicalMicrophoneDevice& d) { return !isBluetooth(d.transportType); });
    // Any candidates left at this point are all Bluetooth, and the first is taken. With no
    // candidates, begin equals end and the next check returns nothing.
    if (chosen == candidates.end())
        chosen = candidates.begin();
    if (chosen == candidates.end())
        return std::nullopt;
    return *chosen;
}

} // namespace tandrel::AcousticSyncCalibrator
