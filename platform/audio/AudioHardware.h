#pragma once

#include "core/Result.h"
#include "platform/audio/AudioOutputStream.h"
#include "platform/audio/AudioContinuity.h"
#include "platform/audio/AudioTypes.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

// Taps are stereo. A global tap hears every process except the listed ones; a mixdown tap hears
// only the listed ones. Muted-when-tapped silences the tapped processes' normal output for as
// long as an aggregate device reads the tap.
enum class TapMuteBehavior { unmuted, mutedWhenTapped };

class SerialQueue;

struct ProcessTapDescription {
    enum class Kind { globalExcluding, mixdownOf };

    Kind kind = Kind::globalExcluding;
    std::vector<AudioObjectID> processes;
    std::string name;
    std::string uuid; // the aggregate device names the tap by this text
    bool isPrivate = false;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;

    static ProcessTapDescription stereoGlobalExcluding(std::vector<AudioObjectID> processes);
    static ProcessTapDescription stereoMixdownOf(std::vector<AudioObjectID> processes);
};

struct AggregateTap {
    std::string uuid; // a live tap's description uuid
    bool driftCompensation = false; // resample the tap to the aggregate's clock
};

// A device made around taps. With `tapAutoStart` the taps run whenever the device's IO does.
// Its input stream is the stereo mix of its taps at the rate of the output device they hear.
struct AggregateDeviceDescription {
    std::string name;
    std::string uid;
    bool isPrivate = false;
    bool tapAutoStart = false;
    std::vector<AggregateTap> taps;
};

using PropertyListener = std::function<void(std::span<const PropertyAddress> changed)>;

// What addPropertyListener hands back and removePropertyListener takes: the registration itself,
// so the one removed is exactly the one added.
struct PropertyListenerToken {
    std::uint64_t id = 0;
    AudioObjectID object = kAudioObjectUnknown;
    PropertyAddress address;

    explicit operator bool() const { return id != 0; }
    bool operator==(const PropertyListenerToken&) const = default;
};

using IOProcID = std::uint64_t;
inline constexpr IOProcID kInvalidIOProcID = 0;

// Called once per IO cycle with the device's input for that cycle; the buffers are valid only
// during the call.
using IOProcBlock = std::function<void(ConstAudioBufferList input, const AudioTimeStamp& inputTime)>;

// The audio hardware: devices, processes, taps and aggregates as objects with typed properties,
// property listeners, IO procs and output streams. Implemented by SimulatedAudioHardware and,
// on a desktop, by a sound-server backend (docs/audio-layer.md). Any thread may call any method;
// none of them calls back synchronously.
//
// Listeners: a listener runs on the queue it was registered with, once per change, in the order
// of the changes. Removing it stops future deliveries but never waits for a delivery already
// queued, so a listener must check, when it runs, that its owner still wants it.
//
// IO procs: each started IO proc is called on its queue, synchronously from the device's IO
// clock, once per cycle at the device's rate. stopDevice() never waits for a call already under
// way; a call may therefore still run after it returns (never one that had not begun).
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Properties. `qualifier` is the PID for kTranslatePIDToProcessObject and ignored otherwise.
    virtual bool hasProperty(AudioObjectID object, const PropertyAddress& address) = 0;
    virtual Result<bool> isPropertySettable(AudioObjectID object, const PropertyAddress& address) = 0;
    virtual Result<PropertyValue> getProperty(
        AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier)
        = 0;
    virtual AudioStatus setProperty(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value)
        = 0;

    // Typed reads: the property's value, or the status as the error's code.
    Result<std::uint32_t> getUInt32(
        AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier = std::nullopt);
    Result<float> getFloat32(AudioObjectID object, const PropertyAddress& address);
    Result<double> getFloat64(AudioObjectID object, const PropertyAddress& address);
    Result<std::string> getString(AudioObjectID object, const PropertyAddress& address);
    Result<AudioObjectList> getObjectList(AudioObjectID object, const PropertyAddress& address);
    Result<StreamConfiguration> getStreamConfiguration(AudioObjectID object, const PropertyAddress& address);
    Result<StreamFormat> getStreamFormat(AudioObjectID object, const PropertyAddress& address);

    virtual Result<PropertyListenerToken> addPropertyListener(AudioObjectID object, const PropertyAddress& address,
        std::shared_ptr<DispatchQueue> queue, PropertyListener listener)
        = 0;
    virtual AudioStatus removePropertyListener(const PropertyListenerToken& token) = 0;

    virtual Result<AudioObjectID> createProcessTap(const ProcessTapDescription& description) = 0;
    virtual AudioStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual Result<AudioObjectID> createAggregateDevice(const AggregateDeviceDescription& description) = 0;
    virtual AudioStatus destroyAggregateDevice(AudioObjectID device) = 0;

    virtual Result<IOProcID> createIOProc(AudioObjectID device, std::shared_ptr<DispatchQueue> queue, IOProcBlock block)
        = 0;
    virtual AudioStatus destroyIOProc(AudioObjectID device, IOProcID proc) = 0;
    virtual AudioStatus startDevice(AudioObjectID device, IOProcID proc) = 0;
    virtual AudioStatus stopDevice(AudioObjectID device, IOProcID proc) = 0;

    // A pull-model player, not yet routed to any device.
    virtual Result<std::shared_ptr<AudioOutputStream>> createOutputStream() = 0;

    // Whether the device, while it runs, makes every cycle's IO call itself, silent ones included
    // once its source has stopped: a pause in its calls is then a late reader (its input waits in
    // the sound server), never a stopped device, and is not to be filled. A device of the machine
    // that stops calling has stopped: false.
    virtual bool callsEveryCycle(AudioObjectID) { return false; }
    // The stretches of silence the device inserted and of input it dropped.
    virtual AudioContinuity::Counts inputContinuity() { return {}; }

    // A serial queue whose tasks run on the thread that reads the devices' input, between its
    // reads: an IO proc on it, and what its blocks post to it, run without a hand-off to another
    // thread. None where the hardware has no such thread. On that thread only callsEveryCycle may
    // be called (the others would wait for the thread itself, and are refused, with a log line).
    virtual std::shared_ptr<SerialQueue> makeInputQueue(std::string /*label*/) { return nullptr; }
    // False on a thread of the hardware's own, where its calls are refused.
    virtual bool acceptsCallsOnThisThread() const { return true; }
};

Error audioStatusError(AudioStatus status, std::string message);

} // namespace tandrel
