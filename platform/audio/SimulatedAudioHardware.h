#pragma once

#include "platform/audio/AudioHardware.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

struct StereoSample {
    float left = 0;
    float right = 0;
};

// Sample number `frame` of a signal at `sampleRate`. Called on the device clock's thread.
using SignalGenerator = std::function<StereoSample(std::uint64_t frame, double sampleRate)>;
// One IO cycle of an input device: fills `frames` at `sampleRate`, the first taken at host time
// `hostTimeNs`. Called on the device clock's thread.
using InputRenderer = std::function<void(std::uint64_t hostTimeNs, double sampleRate, std::span<StereoSample> frames)>;
// What an output device's streams played in one IO cycle, after its mute switches and volume:
// interleaved stereo at the streams' `sampleRate`, from host time `hostTimeNs`. Called on the
// device clock's thread.
using OutputListener
    = std::function<void(std::uint64_t hostTimeNs, double sampleRate, std::span<const float> interleavedStereo)>;
SignalGenerator sineSignal(double frequencyHz, float amplitude);

// One device as plugged in: what it reports through its properties.
struct SimulatedDevice {
    std::string uid;
    std::string name;
    std::optional<FourCC> transportType; // none: the device lacks the property
    StreamConfiguration output { { 2 } }; // no buffers: no output stream
    std::optional<StreamFormat> input; // the input stream's format; none: no input stream
    double sampleRate = 48000;
    std::uint32_t bufferFrameSize = 512; // frames per IO cycle
    bool hasAliveProperty = true;
    std::optional<bool> hidden = false; // none: the device lacks the property
    std::optional<FourCC> dataSource; // output data source
    std::optional<bool> jackConnected; // output jack; none: no jack property
    std::vector<AudioElement> muteElements; // output scope elements that have a mute switch
    bool muteSettable = true;
    std::optional<float> volume; // virtual main volume, output scope
    bool volumeSettable = true;
    std::uint32_t inputLatencyFrames = 0;
    std::uint32_t inputSafetyOffsetFrames = 0;
};

// Ready-made devices of every kind the program tells apart.
namespace simulated_device {
SimulatedDevice output(std::string uid, std::string name, FourCC transportType);
// "BuiltInSpeakerDevice", data source internal speaker, mute on elements 0-2, volume 0.5.
SimulatedDevice builtInSpeaker(std::string name = "MacBook Pro Speakers");
// A built-in jack port with its own device: headphones or line out, plugged or not.
SimulatedDevice builtInHeadphoneJack(bool plugged);
SimulatedDevice builtInLineOut(bool plugged);
// Input only, interleaved 32-bit float.
SimulatedDevice microphone(
    std::string uid, std::string name, FourCC transportType, double sampleRate = 48000, std::uint32_t channels = 1);
} // namespace simulated_device

struct SimulatedProcess {
    std::int32_t pid = 0;
    std::string bundleID;
    SignalGenerator signal; // none: silence
    bool runningOutput = false;
};

// Operations whose next calls can be made to fail.
enum class SimulatedOperation {
    createProcessTap,
    createAggregateDevice,
    createIOProc,
    startDevice,
    addPropertyListener,
    createOutputStream,
    setOutputStreamDevice,
    startOutputStream,
};

enum class TapBufferLayout { interleaved, planar };

// What a device audibly played while recording: processes' audio at the device rate and the
// output streams' audio at the streams' rate, both interleaved stereo after the device's mute
// switches and volume.
struct DeviceRecording {
    std::vector<float> processAudio;
    std::vector<float> streamAudio;
};

// An in-process audio system that behaves like the real one in what the program relies on:
// objects, properties, listeners on queues, hot-plug, taps that hear and may mute processes,
// aggregate devices over taps, IO procs called at the device rate, output streams rendered on
// the device's thread, and failures on demand.
//
// Clocks: every physical device has an IO clock of `bufferFrameSize` frames per cycle at its rate.
// An output device's cycle plays the processes that run output (they play on the default output
// device), renders the output streams routed to it and feeds the aggregates made while it was the
// default output; an input device's cycle feeds its own IO procs with its signal. In realTime
// mode a thread per device runs the cycles whenever the device has work; in manual mode nothing
// runs until runCycles() is called.
//
// Threads: every method, any thread, takes the internal lock briefly. runCycles() blocks until
// the IO procs it calls have returned.
class SimulatedAudioHardware final : public AudioHardware {
public:
    enum class ClockMode { manual, realTime };
    static std::shared_ptr<SimulatedAudioHardware> create(ClockMode mode = ClockMode::manual);
    ~SimulatedAudioHardware() override;

    // AudioHardware
    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override;
    Result<bool> isPropertySettable(AudioObjectID object, const PropertyAddress& address) override;
    Result<PropertyValue> getProperty(
        AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier) override;
    AudioStatus setProperty(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) override;
    Result<PropertyListenerToken> addPropertyListener(AudioObjectID object, const PropertyAddress& address,
        std::shared_ptr<DispatchQueue> queue, PropertyListener listener) override;
    AudioStatus removePropertyListener(const PropertyListenerToken& token) override;
    Result<AudioObjectID> createProcessTap(const ProcessTapDescription& description) override;
    AudioStatus destroyProcessTap(AudioObjectID tap) override;
    Result<AudioObjectID> createAggregateDevice(const AggregateDeviceDescription& description) override;
    AudioStatus destroyAggregateDevice(AudioObjectID device) override;
    Result<IOProcID> createIOProc(
        AudioObjectID device, std::shared_ptr<DispatchQueue> queue, IOProcBlock block) override;
    AudioStatus destroyIOProc(AudioObjectID device, IOProcID proc) override;
    AudioStatus startDevice(AudioObjectID device, IOProcID proc) override;
    AudioStatus stopDevice(AudioObjectID device, IOProcID proc) override;
    Result<std::shared_ptr<AudioOutputStream>> createOutputStream() override;
    bool callsEveryCycle(AudioObjectID device) override;

    // Every device makes each cycle's IO call itself while it runs, as a sound server's capture
    // does (a pause in its calls is then a late reader); false by default, as a machine's device.
    void setCallsEveryCycle(bool calls) { callsEveryCycle_.store(calls); }

    // Hot-plug. The first output device added becomes the default output, the first input device
    // the default input. Removing a device clears its alive flag, drops it from the device list,
    // moves the defaults to the first remaining device, and stops the output streams routed to
    // it, whose configuration observers are told on the calling thread.
    AudioObjectID addDevice(const SimulatedDevice& config);
    void removeDevice(AudioObjectID device);
    // Sets (or adds) a property as the system would, telling the listeners when it changed.
    void changeProperty(AudioObjectID object, const PropertyAddress& address, PropertyValue value);
    // A change in the output chain: the device's streams stop and their observers are told.
    void postConfigurationChange(AudioObjectID device);
    // A stalled device runs no cycles (a sleeping or wedged device).
    void setDeviceStalled(AudioObjectID device, bool stalled);
    void setInputSignal(AudioObjectID device, SignalGenerator signal);
    // In place of a signal: the input of each cycle as a whole (a simulated room).
    void setInputRenderer(AudioObjectID device, InputRenderer renderer);
    void setOutputListener(AudioObjectID device, OutputListener listener);
    // Layout of the input of aggregate devices created from now on.
    void setTapBufferLayout(TapBufferLayout layout);

    AudioObjectID addProcess(const SimulatedProcess& config);
    void setProcessRunningOutput(AudioObjectID process, bool running);
    // The process exits: its object leaves the process list; taps stop hearing it.
    void terminateProcess(AudioObjectID process);

    // Failures on demand: the next `times` calls of the operation fail with `status`.
    void failNext(SimulatedOperation operation, AudioStatus status, int times = 1);
    // Until cleared (kAudioStatusOK), reads or writes of one property fail with `status`.
    void setPropertyReadFailure(AudioObjectID object, const PropertyAddress& address, AudioStatus status);
    void setPropertyWriteFailure(AudioObjectID object, const PropertyAddress& address, AudioStatus status);

    // Manual clock: runs `cycles` IO cycles of a physical device on the calling thread.
    void runCycles(AudioObjectID device, std::size_t cycles);
    // Waits until the device has run `cycles` more cycles (any clock); false at the time limit.
    bool waitForCycles(AudioObjectID device, std::uint64_t cycles, std::chrono::milliseconds limit);

    void startRecording(AudioObjectID device);
    DeviceRecording takeRecording(AudioObjectID device);

    // Counters that let a test prove nothing leaks.
    std::size_t liveTapCount() const;
    std::size_t liveAggregateCount() const;
    std::size_t liveIOProcCount() const;
    std::size_t runningIOProcCount() const;
    std::size_t listenerCount() const;
    std::size_t liveOutputStreamCount() const;
    std::size_t configurationObserverCount() const;

    struct Core;

private:
    explicit SimulatedAudioHardware(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
    std::atomic<bool> callsEveryCycle_ { false };
};

} // namespace tandrel
