/*
 * Simulates an audio system in memory: devices, processes, taps, aggregates and IO procs live in
 * one table of objects inside a shared Core, and the facade's calls change them under its lock. A
 * device advances a cycle at a time, on a clock thread of its own in real time or through
 * runCycles. A cycle copies what it needs under the lock, releases it, calls IO procs and render
 * callbacks, then takes the lock again to count itself and wake waiters. Notices of changed
 * properties are collected under the lock and posted after it.
 */
#include "platform/audio/SimulatedAudioHardware.h"

#include "core/Contains.h"
#include "platform/audio/AudioHardwareSupport.h"
#include "platform/audio/PropertyListenerRegistry.h"
#include "platform/dispatch/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

namespace tandrel {

using namespace audio_property;

namespace {

using SteadyClock = std::chrono::steady_clock;

struct PropertyEntry {
    PropertyValue value;
    bool settable = false;
};

// One registered callback of a device. Cycles hold it by shared pointer, so destroying the IO proc
// while a cycle has it in its work list leaves the state alive until that cycle is done with it.
struct IOProcState {
    IOProcID id = kInvalidIOProcID;
    std::shared_ptr<DispatchQueue> queue;
    IOProcBlock block;
    std::atomic<bool> started { false };
    // The input handed to the block: sized for one cycle at creation, written only by the
    // device's cycle, which waits for the block to return before it writes again.
    std::vector<std::byte> storage;
    // Points into storage, so storage must keep its size once these are laid out. Stays empty on a
    // device without input, and the block then gets an empty buffer list.
    std::vector<AudioBuffer> buffers;
};

// Shared by an output stream object and the device it plays on.
struct StreamState {
    // Held by the device's cycle around each render call; stop() takes it to wait for the call.
    std::mutex renderMutex;
    // Changed under the core's lock but read without it by the render cycle, which checks it once
    // it holds renderMutex.
    std::atomic<bool> running { false };
    // Written under the core's lock while not running; read by the cycle while running.
    AudioObjectID device = kAudioObjectUnknown;
    std::optional<StreamFormat> format;
    AudioOutputStream::RenderCallback render;
    // Render buffers, sized by start() for the device's cycle; used under renderMutex.
    std::vector<float> storage;
    std::vector<AudioBuffer> buffers;
    std::uint32_t capacityFrames = 0;
    // What is still due after the last cycle, usually a fraction of a frame, when the stream's
    // rate and the device's differ.
    double pendingFrames = 0;

    std::mutex observersMutex;
    std::map<AudioOutputStream::ObserverID, std::function<void()>> observers;
    AudioOutputStream::ObserverID nextObserver = 1;
};

static_assert(std::atomic<bool>::is_always_lock_free); // `running` and `started` are read on IO threads

// The stream whose render callback this thread is inside, or null. renderExclusion compares
// against it, because a callback that stops its own stream already holds renderMutex and would
// block on itself.
thread_local const StreamState* tRenderingStream = nullptr;
// The hardware whose IO proc the calling thread is running. The block may let go of the last
// owner on its queue's thread while the device's thread waits for it to return.
thread_local const void* tDeliveringCore = nullptr;

struct DeviceClock;

// What a cycle needs to run a device. Rate and buffer size stand here as well as in the object's
// properties, and cycles read these copies: writing the nominal rate property changes what clients
// see, not how the device runs.
struct DeviceState {
    bool isAggregate = false;
    double sampleRate = 48000;
    std::uint32_t bufferFrames = 512;
    bool hasOutput = false;
    std::optional<StreamFormat> inputFormat;
    // Aggregates: the output device they hear and clock from, their taps, their input layout.
    AudioObjectID home = kAudioObjectUnknown;
    std::vector<std::string> tapUUIDs;
    TapBufferLayout layout = TapBufferLayout::interleaved;

    std::vector<std::shared_ptr<IOProcState>> procs;
    std::vector<std::shared_ptr<StreamState>> streams;
    SignalGenerator inputSignal;
    InputRenderer inputRenderer;
    OutputListener outputListener;
    // Frames run since the device was added. It moves only when a cycle runs, and gives both the
    // time stamps and the position in the input signal.
    std::uint64_t sampleTime = 0;
    std::uint64_t cyclesRun = 0;
    bool stalled = false;
    bool recording = false;
    DeviceRecording recorded;
    // Shared so that a cycle under way keeps its mutex and work list when the device is removed.
    std::shared_ptr<DeviceClock> clock;
};

struct ProcessState {
    SignalGenerator signal;
    bool runningOutput = false;
    // Advances only in cycles where the process plays on the default output, so a signal that
    // pauses goes on from the frame it had reached.
    std::uint64_t framesPlayed = 0;
};

// An entry of the object table. At most one of device, process and tap is set, and it tells what
// the ID stands for; the system object has none of them and no stored properties either.
struct Object {
    std::map<PropertyAddress, PropertyEntry> properties;
    std::unique_ptr<DeviceState> device;
    std::unique_ptr<ProcessState> process;
    std::optional<ProcessTapDescription> tap;
};

// A process as one output cycle hears it, with its position at the cycle's first frame. Muted
// keeps it out of the device's recording; taps hear it all the same.
struct Player {
    AudioObjectID process = kAudioObjectUnknown;
    SignalGenerator signal;
    std::uint64_t firstFrame = 0;
    bool muted = false;
};

struct Feed {
    TapBufferLayout layout = TapBufferLayout::interleaved;
    std::vector<ProcessTapDescription> taps;
    std::vector<std::shared_ptr<IOProcState>> procs;
};

// The per-cycle work list of one device, reused from cycle to cycle.
struct CycleWork {
    std::vector<Player> players;
    std::vector<Feed> feeds;
    std::vector<std::shared_ptr<StreamState>> streams;
    std::vector<std::shared_ptr<IOProcState>> procs;
    std::vector<float> playerAudio; // players x frames x 2
    std::vector<float> mix;
    std::vector<float> streamMix;
    SignalGenerator inputSignal;
    InputRenderer inputRenderer;
    std::vector<StereoSample> input;
    std::uint64_t inputFirstFrame = 0;
    OutputListener outputListener;
    double streamRate = 0;

    // Empties the lists but keeps their capacity. It runs at the start of a cycle, so the IO
    // procs, streams and functions of the last cycle are held until the next one begins or the
    // device's clock goes.
    void clear()
    {
        players.clear();
        feeds.clear();
        streams.clear();
        procs.clear();
        inputSignal = nullptr;
        inputRenderer = nullptr;
        outputListener = nullptr;
    }
};

struct DeviceClock {
    std::mutex cycleMutex; // one cycle of the device at a time (clock thread or runCycles)
    CycleWork work;
};

// With process 5 listed, a globalExcluding tap hears everything but 5, and any other kind hears 5
// alone. An empty list therefore means all processes for the first and none for the second.
bool tapHears(const ProcessTapDescription& tap, AudioObjectID process)
{
    const bool listed = contains(tap.processes, process);
    return tap.kind == ProcessTapDescription::Kind::globalExcluding ? !listed : listed;
}

// Stores one sample in the format's own encoding. Integer formats are clamped to -1..1 first,
// since larger values would not fit the type; 32-bit float keeps the value as it is. A format that
// matches no branch leaves the bytes untouched.
void writeSample(std::byte* at, const StreamFormat& format, float value)
{
    const float clamped = std::clamp(value, -1.0f, 1.0f);
    if (format.isFloat() && format.bitsPerChannel == 32) {
        std::memcpy(at, &value, 4);
    } else if (format.isSignedInteger() && format.bitsPerChannel == 16) {
        const auto v = std::int16_t(std::lround(clamped * 32767.0f));
        std::memcpy(at, &v, 2);
    } else if (format.isSignedInteger() && format.bitsPerChannel == 32) {
        // Scaled in double because a float cannot hold 2147483647: it would round up to 2147483648
        // and overflow at full scale.
        const auto v = std::int32_t(std::llround(double(clamped) * 2147483647.0));
        std::memcpy(at, &v, 4);
    } else if (format.isSignedInteger() && format.bitsPerChannel == 24) {
        // Packed as three bytes, low byte first: 0.5 becomes 4194304, which is 0x400000 and is
        // stored as 00 00 40.
        const auto v = std::int32_t(std::lround(clamped * 8388607.0f));
        at[0] = std::byte(v & 0xFF);
        at[1] = std::byte((v >> 8) & 0xFF);
        at[2] = std::byte((v >> 16) & 0xFF);
    }
}

// Lays out buffers for `frames` frames of `format` over `storage`.
void layOutBuffers(const StreamFormat& format, std::uint32_t frames, std::vector<std::byte>& storage,
    std::vector<AudioBuffer>& buffers)
{
    // For 512 frames of stereo 32-bit float, an interleaved format has 8 bytes per frame and gives
    // one buffer of 4096 bytes; a planar one has 4 and gives two of 2048, the second starting at
    // byte 2048.
    const std::uint32_t count = format.bufferCount();
    const std::uint32_t bytes = frames * format.bytesPerFrame;
    storage.assign(std::size_t(bytes) * count, std::byte { 0 });
    buffers.assign(count, AudioBuffer {});
    for (std::uint32_t b = 0; b < count; ++b)
        buffers[b] = AudioBuffer { format.channelsPerBuffer(), bytes, storage.data() + std::size_t(b) * bytes };
}

StreamFormat aggregateFormat(double rate, TapBufferLayout layout)
{
    return layout == TapBufferLayout::planar ? *StreamFormat::standardFloat(rate, 2)
                                             : StreamFormat::interleavedFloat(rate, 2);
}

} // namespace

// The generator keeps no state: the phase comes from the absolute frame number, so consecutive
// cycles join without a jump. At 1000 Hz and 48000 frames a second, frame 12 has phase pi/2 and
// gives the full amplitude on both channels.
SignalGenerator sineSignal(double frequencyHz, float amplitude)
{
    return [frequencyHz, amplitude](std::uint64_t frame, double sampleRate) {
        const double phase = 2 * std::numbers::pi * frequencyHz * double(frame) / sampleRate;
        const auto s = float(amplitude * std::sin(phase));
        return StereoSample { s, s };
    };
}

namespace simulated_device {

SimulatedDevice output(std::string uid, std::string name, FourCC transportType)
{
    SimulatedDevice config;
    config.uid = std::move(uid);
    config.name = std::move(name);
    config.transportType = transportType;
    return config;
}

SimulatedDevice builtInSpeaker(std::string name)
{
    SimulatedDevice config = output("BuiltInSpeakerDevice", std::move(name), audio_transport::kBuiltIn);
    config.dataSource = audio_data_source::kInternalSpeaker;
    config.muteElements = { 0, 1, 2 };
    config.volume = 0.5f;
    return config;
}

SimulatedDevice builtInHeadphoneJack(bool plugged)
{
    SimulatedDevice config = output("BuiltInHeadphoneOutputDevice", "External Headphones", audio_transport::kBuiltIn);
    config.dataSource = audio_data_source::kHeadphones;
    config.jackConnected = plugged;
    config.muteElements = { 0 };
    config.volume = 0.5f;
    return config;
}

SimulatedDevice builtInLineOut(bool plugged)
{
    SimulatedDevice config = output("BuiltInLineOutputDevice", "Line Out", audio_transport::kBuiltIn);
    config.dataSource = audio_data_source::kLineOut;
    config.jackConnected = plugged;
    return config;
}

SimulatedDevice microphone(
    std::string uid, std::string name, FourCC transportType, double sampleRate, std::uint32_t channels)
{
    SimulatedDevice config = output(std::move(uid), std::move(name), transportType);
    // An empty output layout makes addDevice give the device no output side, so it runs input
    // cycles and is not picked as default output.
    config.output = {};
    config.sampleRate = sampleRate;
    config.input = StreamFormat::interleavedFloat(sampleRate, channels);
    return config;
}

} // namespace simulated_device

// The whole simulated system. The facade owns it; clock threads and stream objects share it.
struct SimulatedAudioHardware::Core : std::enable_shared_from_this<Core> {
    ClockMode mode = ClockMode::manual;

    // Guards the object table and the other changing state here except the atomics. It is not held
    // while IO proc blocks, render callbacks, signals or observers run, because they may call the
    // hardware again and the mutex is not recursive.
    mutable std::mutex lock;
    std::condition_variable clockCv; // device activity changed, or closing
    std::condition_variable cycleCv; // a device finished a cycle
    bool closing = false;
    std::vector<std::thread> clockThreads;

    std::map<AudioObjectID, Object> objects;
    std::vector<AudioObjectID> deviceOrder;
    std::vector<AudioObjectID> processOrder;
    // Counts up and is not wound back, so an ID kept past its object's end finds nothing rather
    // than a newer object.
    AudioObjectID nextObjectID = kAudioSystemObject + 1;
    AudioObjectID defaultOutput = kAudioObjectUnknown;
    AudioObjectID defaultInput = kAudioObjectUnknown;
    PropertyListenerRegistry listeners;
    IOProcID nextIOProcID = 1;
    TapBufferLayout tapLayout = TapBufferLayout::interleaved;
    std::map<SimulatedOperation, std::pair<AudioStatus, int>> failures;
    std::map<std::pair<AudioObjectID, PropertyAddress>, AudioStatus> readFailures;
    std::map<std::pair<AudioObjectID, PropertyAddress>, AudioStatus> writeFailures;
    std::atomic<std::size_t> liveStreams { 0 };
    std::atomic<std::size_t> observerCount { 0 };

    // Listener deliveries collected under the lock and posted after it is released.
    using Posts = PropertyListenerRegistry::Notices;

    // --- under lock ---

    std::optional<AudioStatus> consumeFailure(SimulatedOperation operation)
    {
        // After failNext with times 2, the next two calls get the status and the third goes
        // through. The count is lowered after the status is read, so a count of zero or less still
        // fails one call.
        auto it = failures.find(operation);
        if (it == failures.end())
            return std::nullopt;
        const AudioStatus status = it->second.first;
        if (--it->second.second <= 0)
            failures.erase(it);
        return status;
    }

    void collect(Posts& posts, AudioObjectID object, const PropertyAddress& address) const
    {
        listeners.collect(posts, object, address);
    }

    // Null for an unknown ID and for an object that is not a device. The pointer is good only
    // while the lock is held, as removal destroys the state; cycles look it up again whenever they
    // retake the lock.
    DeviceState* device(AudioObjectID id)
    {
        auto it = objects.find(id);
        return it == objects.end() ? nullptr : it->second.device.get();
    }

    // Must name the same selectors as systemProperty, whose default branch treats whatever is left
    // as the PID translation.
    bool isSystemProperty(const PropertyAddress& address) const
    {
        if (address.scope != AudioScope::global || address.element != kAudioElementMain)
            return false;
        switch (address.selector) {
        case kObjectClass:
        case kDeviceList:
        case kDefaultOutputDevice:
        case kDefaultInputDevice:
        case kProcessObjectList:
        case kTranslatePIDToProcessObject:
            return true;
        default:
            return false;
        }
    }

    Result<PropertyValue> systemProperty(const PropertyAddress& address, std::optional<std::uint32_t> qualifier) const
    {
        switch (address.selector) {
        case kObjectClass:
            return PropertyValue { audio_class::kSystem };
        case kDeviceList:
            return PropertyValue { deviceOrder };
        case kDefaultOutputDevice:
            return PropertyValue { defaultOutput };
        case kDefaultInputDevice:
            return PropertyValue { defaultInput };
        case kProcessObjectList:
            return PropertyValue { processOrder };
        default: // kTranslatePIDToProcessObject
            // The PID to look for comes in the qualifier. A PID that no live process has is not an
            // error: the answer is kAudioObjectUnknown.
            if (!qualifier)
                return statusError(kAudioStatusBadPropertySize, "PID translation without a PID");
            for (AudioObjectID id : processOrder) {
                const auto& value = objects.at(id).properties.at(globalAddress(kProcessPID)).value;
                if (std::get<std::uint32_t>(value) == *qualifier)
                    return PropertyValue { id };
            }
            return PropertyValue { std::uint32_t { kAudioObjectUnknown } };
        }
    }

    AudioObjectID firstDevice(bool withOutput) const
    {
        for (AudioObjectID id : deviceOrder) {
            const DeviceState& d = *objects.at(id).device;
            if (!d.isAggregate && (withOutput ? d.hasOutput : d.inputFormat.has_value()))
                return id;
        }
        return kAudioObjectUnknown;
    }

    // Whether a real-time clock has a reason to tick for this device. Its own started IO procs and
    // running streams count, and so do processes playing on it as the default output. Started
    // aggregates count for their home device, since they have no clock thread of their own.
    bool isActive(AudioObjectID id, const DeviceState& d) const
    {
        auto started = [](const DeviceState& state) {
            return std::any_of(state.procs.begin(), state.procs.end(), [](auto& p) { return p->started.load(); });
        };
        if (started(d) || !d.streams.empty())
            return true;
        if (id == defaultOutput) {
            for (AudioObjectID p : processOrder)
                if (objects.at(p).process->runningOutput)
                    return true;
        }
        for (const auto& [otherID, object] : objects)
            if (object.device && object.device->isAggregate && object.device->home == id && started(*object.device))
                return true;
        return false;
    }

    // Writes a value and collects a notice only when it is new or differs from the stored one, so
    // setting mute to the value it has tells nobody. A property that did not exist is added as not
    // settable.
    void setStored(Posts& posts, AudioObjectID id, Object& object, const PropertyAddress& address, PropertyValue value)
    {
        auto [it, inserted] = object.properties.try_emplace(address, PropertyEntry { value, false });
        if (!inserted) {
            if (it->second.value == value)
                return;
            it->second.value = std::move(value);
        }
        collect(posts, id, address);
    }

    // --- without lock ---

    static void tellObservers(StreamState& stream)
    {
        // Works on a copy of the list, with the mutex released, so that an observer may restart
        // its stream or remove itself. One removed by another thread just after the copy can still
        // be called once.
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard guard(stream.observersMutex);
            for (auto& [id, observer] : stream.observers)
                observers.push_back(observer);
        }
        for (auto& observer : observers)
            observer();
    }

    void clockLoop(AudioObjectID id);
    void runCycle(AudioObjectID id);
    void runOutputCycle(AudioObjectID id, DeviceClock& clock);
    void runInputCycle(AudioObjectID id, DeviceClock& clock);
    void deliver(const std::shared_ptr<IOProcState>& proc, const AudioTimeStamp& time);
    static void render(StreamState& stream, std::uint32_t deviceFrames, double deviceRate, std::vector<float>& mix,
        std::uint32_t& mixFrames);
};

// --- Output streams ---

namespace {

// The stream object a client holds. Its working state is shared with the device that plays it:
// start puts the state on the device's list, and stop, removeDevice or postConfigurationChange
// takes it off again. The core lives at least as long as the stream, even past the facade.
class SimulatedOutputStream final : public AudioOutputStream {
public:
    explicit SimulatedOutputStream(std::shared_ptr<SimulatedAudioHardware::Core> core)
        : core_(std::move(core))
        , state_(std::make_shared<StreamState>())
    {
        core_->liveStreams.fetch_add(1);
    }

    ~SimulatedOutputStream() override
    {
        stop();
        std::lock_guard guard(state_->observersMutex);
        core_->observerCount.fetch_sub(state_->observers.size());
        core_->liveStreams.fetch_sub(1);
    }

    AudioStatus setDevice(AudioObjectID device) override
    {
        std::lock_guard guard(core_->lock);
        if (auto failure = core_->consumeFailure(SimulatedOperation::setOutputStreamDevice))
            return *failure;
        // A running stream sits on its old device's list, from which stop removes it by this ID;
        // changing the ID now would leave it there.
        if (state_->running)
            return kAudioStatusIllegalOperation;
        const DeviceState* d = core_->device(device);
        if (!d || d->isAggregate || !d->hasOutput)
            return kAudioStatusBadDevice;
        state_->device = device;
        return kAudioStatusOK;
    }

    AudioObjectID device() const override
    {
        std::lock_guard guard(core_->lock);
        return state_->device;
    }

    AudioStatus setSource(const StreamFormat& format, RenderCallback render) override
    {
        auto exclusion = renderExclusion();
        std::lock_guard guard(core_->lock);
        if (state_->running)
            return kAudioStatusIllegalOperation;
        // The render step reads and mixes the callback's samples as 32-bit floats and needs at
        // least one channel, so other formats are turned away here.
        if (!format.isFloat() || format.bitsPerChannel != 32 || format.channelsPerFrame == 0)
            return kAudioStatusUnsupportedFormat;
        state_->format = format;
        state_->render = std::move(render);
        return kAudioStatusOK;
    }

    Status start() override
    {
        auto exclusion = renderExclusion(); // a render of the previous run may still be under way
        std::unique_lock guard(core_->lock);
        if (state_->running)
            return {};
        if (auto failure = core_->consumeFailure(SimulatedOperation::startOutputStream))
            return audioStatusError(
                *failure, "The output stream could not start (code " + std::to_string(*failure) + ").");
        DeviceState* d = core_->device(state_->device);
        if (!d)
            return audioStatusError(kAudioStatusBadDevice, "The output stream has no device.");
        if (!state_->format || !state_->render)
            return audioStatusError(kAudioStatusIllegalOperation, "The output stream has no source.");
        // Sized here so that the render cycle never allocates.
        const StreamFormat& format = *state_->format;
        // For 512 device frames at 48000 and a source at 44100: 470.4, rounded up to 471, plus 2
        // gives 473. The spare frames leave room for the remainder carried between cycles.
        state_->capacityFrames
            = std::uint32_t(std::ceil(double(d->bufferFrames) * format.sampleRate / d->sampleRate)) + 2;
        state_->storage.assign(std::size_t(state_->capacityFrames) * format.channelsPerFrame, 0.0f);
        state_->buffers.assign(format.bufferCount(), AudioBuffer {});
        state_->pendingFrames = 0;
        state_->running = true;
        d->streams.push_back(state_);
        guard.unlock();
        core_->clockCv.notify_all();
        return {};
    }

    // Clears the flag and takes the stream off its device first, then waits for a render call that
    // had already begun. The core's lock is given up before the wait, as a callback that calls the
    // hardware needs it to finish.
    void stop() override
    {
        {
            std::lock_guard guard(core_->lock);
            if (!state_->running)
                return;
            state_->running = false;
            if (DeviceState* d = core_->device(state_->device))
                std::erase(d->streams, state_);
        }
        renderExclusion(); // returns once no render call is under way
    }

    bool isRunning() const override { return state_->running.load(); }
    // The simulated device renders on its own clock and is never starved by a writer.
    void setWriteAhead(WriteAhead) override { }

    ObserverID addConfigurationObserver(std::function<void()> observer) override
    {
        std::lock_guard guard(state_->observersMutex);
        const ObserverID id = state_->nextObserver++;
        state_->observers.emplace(id, std::move(observer));
        core_->observerCount.fetch_add(1);
        return id;
    }

    void removeConfigurationObserver(ObserverID observer) override
    {
        std::lock_guard guard(state_->observersMutex);
        if (state_->observers.erase(observer) > 0)
            core_->observerCount.fetch_sub(1);
    }

private:
    // Keeps the render routine out while the source or the render buffers change. Lock order:
    // renderMutex before the core's lock, as in a render callback that calls the hardware.
    std::unique_lock<std::mutex> renderExclusion()
    {
        if (tRenderingStream == state_.get())
            return {};
        return std::unique_lock(state_->renderMutex);
    }

    std::shared_ptr<SimulatedAudioHardware::Core> core_;
    std::shared_ptr<StreamState> state_;
};

} // namespace

// --- Clocks and cycles ---

void SimulatedAudioHardware::Core::clockLoop(AudioObjectID id)
{
    setCurrentThreadName("SimDeviceIO");
    // The lock is held except while waiting and during runCycle, so a change made under it cannot
    // slip in between the checks and the wait and have its wake-up missed.
    std::unique_lock guard(lock);
    auto next = SteadyClock::now();
    while (!closing) {
        DeviceState* d = device(id);
        if (!d)
            return; // unplugged
        if (d->stalled || !isActive(id, *d)) {
            clockCv.wait(guard);
            // The schedule starts again from now; otherwise the device would try to catch up on
            // the time it was idle.
            next = SteadyClock::now();
            continue;
        }
        const auto now = SteadyClock::now();
        if (now < next) {
            clockCv.wait_until(guard, next);
            continue;
        }
        // 512 frames at 48000 make a period of about 10.7 ms. A cycle due 30 ms ago moves next on
        // by one period, and the missed ones run back to back; one due 50 ms ago is past the limit
        // of about 42.7 ms, and the next is set one period from now.
        const auto period = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(double(d->bufferFrames) / d->sampleRate));
        // A device that fell far behind (a blocked IO proc) skips ahead instead of bursting.
        next = (now - next > 4 * period) ? now + period : next + period;
        guard.unlock();
        runCycle(id);
        guard.lock();
    }
}

// Runs one cycle on the calling thread, be it a clock thread or a caller of runCycles. An
// aggregate's ID is exchanged for its home device, and a stalled, removed or unknown device runs
// nothing and counts nothing. Callbacks run with cycleMutex held, so they must not run another
// cycle of the same device.
void SimulatedAudioHardware::Core::runCycle(AudioObjectID id)
{
    std::shared_ptr<DeviceClock> clock;
    bool output = false;
    {
        std::lock_guard guard(lock);
        DeviceState* d = device(id);
        if (d && d->isAggregate) {
            id = d->home; // an aggregate runs on the clock of the device it hears
            d = device(id);
        }
        if (!d || d->stalled)
            return;
        clock = d->clock;
        output = d->hasOutput;
    }
    {
        std::lock_guard cycle(clock->cycleMutex);
        if (output)
            runOutputCycle(id, *clock);
        else
            runInputCycle(id, *clock);
    }
    // Counted after the callbacks have returned, so whoever waits for the count finds their work
    // done.
    std::lock_guard guard(lock);
    if (DeviceState* d = device(id)) {
        ++d->cyclesRun;
        cycleCv.notify_all();
    }
}

// Calls one IO proc and returns when its block has. With a queue the call is made there through
// sync, which is why the lambda may capture by reference and why the buffers may be refilled in
// the next cycle.
void SimulatedAudioHardware::Core::deliver(const std::shared_ptr<IOProcState>& proc, const AudioTimeStamp& time)
{
    auto call = [this, &proc, &time] {
        // Checked on the queue itself, just before the call: a stop made there after the cycle
        // took its list still keeps the block from running.
        if (!proc->started.load())
            return;
        // Saved and put back rather than cleared, because a block may itself run cycles of another
        // simulated system on this thread.
        const void* outer = std::exchange(tDeliveringCore, this);
        proc->block(ConstAudioBufferList(proc->buffers), time);
        tDeliveringCore = outer;
    };
    if (proc->queue)
        proc->queue->sync(call);
    else
        call();
}

// Asks one stream for its share of the cycle and adds it to the mix. Frames count at the stream's
// own rate and nothing is resampled, so mixFrames can differ from the device's frames. A stream
// stopped since the cycle copied its list leaves the mix as it is.
void SimulatedAudioHardware::Core::render(StreamState& stream, std::uint32_t deviceFrames, double deviceRate,
    std::vector<float>& mix, std::uint32_t& mixFrames)
{
    std::lock_guard guard(stream.renderMutex);
    if (!stream.running.load())
        return;
    const StreamFormat& format = *stream.format;
    // A source at 44100 on a 48000 device with 512 frames is due 470.4 frames: the first cycle
    // asks for 470 and carries 0.4, the second 470 and carries 0.8, the third 471 and carries 0.2.
    const double due = stream.pendingFrames + double(deviceFrames) * format.sampleRate / deviceRate;
    const auto frames = std::min(std::uint32_t(due), stream.capacityFrames);
    stream.pendingFrames = due - double(frames);

    // Cleared each time so that frames the callback leaves unwritten are silent instead of the
    // last cycle's audio.
    std::fill(stream.storage.begin(), stream.storage.end(), 0.0f);
    const std::uint32_t channelsPerBuffer = format.channelsPerBuffer();
    for (std::size_t b = 0; b < stream.buffers.size(); ++b)
        stream.buffers[b] = AudioBuffer { channelsPerBuffer, frames * channelsPerBuffer * 4,
            stream.storage.data() + b * stream.capacityFrames * channelsPerBuffer };
    tRenderingStream = &stream;
    const AudioStatus status = stream.render(frames, AudioBufferList(stream.buffers));
    tRenderingStream = nullptr;
    if (status != kAudioStatusOK)
        return;

    // What reaches the speakers: the first two channels (a mono stream on both).
    auto sample = [&](std::uint32_t frame, std::uint32_t channel) {
        channel = std::min(channel, format.channelsPerFrame - 1);
        const auto* data = static_cast<const float*>(stream.buffers[format.isInterleaved() ? 0 : channel].data);
        return format.isInterleaved() ? data[frame * format.channelsPerFrame + channel] : data[frame];
    };
    if (mix.size() < std::size_t(frames) * 2)
        mix.resize(std::size_t(frames) * 2, 0.0f);
    for (std::uint32_t f = 0; f < frames; ++f) {
        mix[2 * f] += sample(f, 0);
        mix[2 * f + 1] += sample(f, 1);
    }
    mixFrames = std::max(mixFrames, frames);
}

// One cycle of a device with an output side, in this order: copy the state under the lock, make
// the processes' audio, feed the aggregates' IO procs, call the device's own, render the streams,
// tell the output listener, and record. Most changes made after the copy show in the next cycle;
// stops are noticed sooner, through the started and running flags.
void SimulatedAudioHardware::Core::runOutputCycle(AudioObjectID id, DeviceClock& clock)
{
    CycleWork& work = clock.work;
    work.clear();
    std::uint32_t frames = 0;
    double rate = 0;
    AudioTimeStamp time;
    float gainLeft = 1;
    float gainRight = 1;
    bool recording = false;
    {
        std::lock_guard guard(lock);
        DeviceState* d = device(id);
        if (!d || d->stalled)
            return;
        frames = d->bufferFrames;
        rate = d->sampleRate;
        time.sampleTime = double(d->sampleTime);
        // Manual mode derives the host time from the frames run, which makes it repeatable: frame
        // 512 at 48000 is about 10.67 ms, however long the caller took to get there.
        time.hostTimeNs = mode == ClockMode::realTime
            ? std::uint64_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count())
            : std::uint64_t(double(d->sampleTime) / rate * 1e9);
        d->sampleTime += frames;

        // Processes play on the default output alone; on any other device the player list stays
        // empty and taps hear silence.
        if (id == defaultOutput) {
            for (AudioObjectID p : processOrder) {
                ProcessState& process = *objects.at(p).process;
                if (!process.runningOutput)
                    continue;
                work.players.push_back(Player { p, process.signal, process.framesPlayed, false });
                process.framesPlayed += frames;
            }
        }
        for (AudioObjectID a : deviceOrder) {
            const DeviceState& aggregate = *objects.at(a).device;
            if (!aggregate.isAggregate || aggregate.home != id)
                continue;
            Feed feed;
            feed.layout = aggregate.layout;
            for (const auto& proc : aggregate.procs)
                if (proc->started.load())
                    feed.procs.push_back(proc);
            // An aggregate nobody reads is left out, which also means its taps mute nothing.
            if (feed.procs.empty())
                continue;
            // The UUIDs are looked up afresh in each cycle, so one whose tap has been destroyed
            // matches nothing. With no tap left the IO procs are still called, with silence.
            for (const auto& uuid : aggregate.tapUUIDs)
                for (const auto& [tapID, object] : objects)
                    if (object.tap && object.tap->uuid == uuid)
                        feed.taps.push_back(*object.tap);
            // Muted when tapped: silent on the speakers while an aggregate reads the tap.
            for (const auto& tap : feed.taps)
                if (tap.muteBehavior == TapMuteBehavior::mutedWhenTapped)
                    for (Player& player : work.players)
                        player.muted = player.muted || tapHears(tap, player.process);
            work.feeds.push_back(std::move(feed));
        }
        for (const auto& proc : d->procs)
            if (proc->started.load())
                work.procs.push_back(proc);
        work.streams = d->streams;
        work.outputListener = d->outputListener;
        work.streamRate = 0;
        for (const auto& stream : d->streams)
            if (stream->running.load() && stream->format) {
                work.streamRate = stream->format->sampleRate;
                break;
            }

        // Mute and volume are read from the properties themselves, so setProperty and
        // changeProperty take effect in the next cycle. std::get throws on another type: mute must
        // stay a 32-bit unsigned integer and volume a float.
        Object& object = objects.at(id);
        auto flag = [&](AudioElement element) {
            auto it = object.properties.find(outputAddress(kMute, element));
            return it != object.properties.end() && std::get<std::uint32_t>(it->second.value) != 0;
        };
        auto volume = object.properties.find(outputAddress(kVirtualMainVolume));
        const float scalar = volume == object.properties.end() ? 1.0f : std::get<float>(volume->second.value);
        // With volume 0.5 and only mute element 1 set, the gains are 0 on the left and 0.5 on the
        // right. A missing mute counts as off and a missing volume as 1.
        gainLeft = flag(0) || flag(1) ? 0.0f : scalar;
        gainRight = flag(0) || flag(2) ? 0.0f : scalar;
        recording = d->recording;
    }

    // Processes' audio, one block of frames per player.
    const std::size_t block = std::size_t(frames) * 2;
    // Player p's sample for frame f is at p * block + 2 * f, plus 1 for the right: with 512
    // frames, the right sample of player 1 at frame 3 is at 1024 + 6 + 1 = 1031. A process without
    // a signal stays at zero.
    work.playerAudio.assign(work.players.size() * block, 0.0f);
    for (std::size_t p = 0; p < work.players.size(); ++p) {
        const Player& player = work.players[p];
        if (!player.signal)
            continue;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const StereoSample s = player.signal(player.firstFrame + f, rate);
            work.playerAudio[p * block + 2 * f] = s.left;
            work.playerAudio[p * block + 2 * f + 1] = s.right;
        }
    }

    // Aggregates over taps hear the mix of the processes their taps hear.
    for (Feed& feed : work.feeds) {
        // Summed tap by tap, so a process that two taps hear counts twice. Neither the device's
        // gain nor the muting applies to what taps hear.
        work.mix.assign(block, 0.0f);
        for (const auto& tap : feed.taps)
            for (std::size_t p = 0; p < work.players.size(); ++p)
                if (tapHears(tap, work.players[p].process))
                    for (std::size_t i = 0; i < block; ++i)
                        work.mix[i] += work.playerAudio[p * block + i];
        for (const auto& proc : feed.procs) {
            if (feed.layout == TapBufferLayout::interleaved) {
                // The sizes match because an aggregate takes its home's buffer size when it is
                // created, its IO procs are laid out for that size, and neither device's size
                // changes afterwards.
                std::memcpy(proc->buffers[0].data, work.mix.data(), block * sizeof(float));
            } else {
                auto* left = static_cast<float*>(proc->buffers[0].data);
                auto* right = static_cast<float*>(proc->buffers[1].data);
                for (std::uint32_t f = 0; f < frames; ++f) {
                    left[f] = work.mix[2 * f];
                    right[f] = work.mix[2 * f + 1];
                }
            }
            deliver(proc, time);
        }
    }
    // IO procs on the output device itself have no input.
    for (const auto& proc : work.procs)
        deliver(proc, time);

    std::uint32_t streamFrames = 0;
    std::fill(work.streamMix.begin(), work.streamMix.end(), 0.0f);
    for (const auto& stream : work.streams)
        render(*stream, frames, rate, work.streamMix, streamFrames);
    if (work.outputListener && streamFrames > 0) {
        work.mix.resize(std::size_t(streamFrames) * 2);
        for (std::size_t f = 0; f < streamFrames; ++f) {
            work.mix[2 * f] = work.streamMix[2 * f] * gainLeft;
            work.mix[2 * f + 1] = work.streamMix[2 * f + 1] * gainRight;
        }
        work.outputListener(time.hostTimeNs, work.streamRate, std::span<const float>(work.mix.data(), 2 * streamFrames));
    }

    if (!recording)
        return;
    // What the processes put on the speakers: one muted by a tap in use is left out here, though
    // the tap heard it above.
    work.mix.assign(block, 0.0f);
    for (std::size_t p = 0; p < work.players.size(); ++p)
        if (!work.players[p].muted)
            for (std::size_t i = 0; i < block; ++i)
                work.mix[i] += work.playerAudio[p * block + i];
    std::lock_guard guard(lock);
    DeviceState* d = device(id);
    if (!d || !d->recording)
        return;
    for (std::size_t f = 0; f < frames; ++f) {
        d->recorded.processAudio.push_back(work.mix[2 * f] * gainLeft);
        d->recorded.processAudio.push_back(work.mix[2 * f + 1] * gainRight);
    }
    for (std::size_t f = 0; f < streamFrames; ++f) {
        d->recorded.streamAudio.push_back(work.streamMix[2 * f] * gainLeft);
        d->recorded.streamAudio.push_back(work.streamMix[2 * f + 1] * gainRight);
    }
}

// One cycle of a device without an output side. The input is made once as stereo frames and then
// written for each started IO proc in the device's format, so all of them get the same samples.
void SimulatedAudioHardware::Core::runInputCycle(AudioObjectID id, DeviceClock& clock)
{
    CycleWork& work = clock.work;
    work.clear();
    std::uint32_t frames = 0;
    double rate = 0;
    StreamFormat format;
    AudioTimeStamp time;
    {
        std::lock_guard guard(lock);
        DeviceState* d = device(id);
        if (!d || d->stalled || !d->inputFormat)
            return;
        frames = d->bufferFrames;
        rate = d->sampleRate;
        format = *d->inputFormat;
        time.sampleTime = double(d->sampleTime);
        time.hostTimeNs = mode == ClockMode::realTime
            ? std::uint64_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count())
            : std::uint64_t(double(d->sampleTime) / rate * 1e9);
        work.inputSignal = d->inputSignal;
        work.inputRenderer = d->inputRenderer;
        work.inputFirstFrame = d->sampleTime;
        d->sampleTime += frames;
        for (const auto& proc : d->procs)
            if (proc->started.load())
                work.procs.push_back(proc);
    }
    work.input.assign(frames, StereoSample {});
    // A renderer takes precedence over a signal and is called even when no IO proc is started; the
    // signal is evaluated only when someone listens.
    if (work.inputRenderer)
        work.inputRenderer(time.hostTimeNs, rate, work.input);
    else if (work.inputSignal && !work.procs.empty())
        for (std::uint32_t f = 0; f < frames; ++f)
            work.input[f] = work.inputSignal(work.inputFirstFrame + f, rate);
    const std::uint32_t bytesPerSample = format.channelsPerFrame == 0 ? 0 : (format.bitsPerChannel + 7) / 8;
    for (const auto& proc : work.procs) {
        for (std::uint32_t f = 0; f < frames && bytesPerSample > 0; ++f) {
            const StereoSample s = work.input[f];
            for (std::uint32_t c = 0; c < format.channelsPerFrame; ++c) {
                // Left and right alternate over the channels: a mono device gets the left, a
                // four-channel one left, right, left, right.
                const float value = c % 2 == 0 ? s.left : s.right;
                auto* base = static_cast<std::byte*>(proc->buffers[format.isInterleaved() ? 0 : c].data);
                // For 16-bit stereo, frame 3 of channel 1 lies at byte 3 * 4 + 2 = 14 when
                // interleaved, and at 3 * 2 = 6 of the second buffer when planar.
                const std::size_t offset = format.isInterleaved()
                    ? std::size_t(f) * format.bytesPerFrame + std::size_t(c) * bytesPerSample
                    : std::size_t(f) * format.bytesPerFrame;
                writeSample(base + offset, format, value);
            }
        }
        deliver(proc, time);
    }
}

// --- Facade ---

std::shared_ptr<SimulatedAudioHardware> SimulatedAudioHardware::create(ClockMode mode)
{
    auto core = std::make_shared<Core>();
    core->mode = mode;
    // The system object is in the table like any other so that look-ups and listeners find it; its
    // property values are worked out on demand by systemProperty.
    core->objects.emplace(kAudioSystemObject, Object {});
    return std::shared_ptr<SimulatedAudioHardware>(new SimulatedAudioHardware(std::move(core)));
}

SimulatedAudioHardware::SimulatedAudioHardware(std::shared_ptr<Core> core)
    : core_(std::move(core))
{
}

// Ends the clock threads. They own the core together with the facade, so one that is detached can
// finish its loop after this object is gone.
SimulatedAudioHardware::~SimulatedAudioHardware()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(core_->lock);
        // Set under the lock, so a clock thread either sees it before it waits or gets the wake-up
        // below.
        core_->closing = true;
        threads.swap(core_->clockThreads);
    }
    core_->clockCv.notify_all();
    for (auto& thread : threads) {
        // A render callback may drop the last owner on the device's own thread, an IO proc on its
        // queue's thread while a device's thread waits for it: joining would wait forever.
        if (thread.get_id() == std::this_thread::get_id() || tDeliveringCore == core_.get())
            thread.detach();
        else
            thread.join();
    }
}

bool SimulatedAudioHardware::hasProperty(AudioObjectID object, const PropertyAddress& address)
{
    std::lock_guard guard(core_->lock);
    auto it = core_->objects.find(object);
    if (it == core_->objects.end())
        return false;
    if (object == kAudioSystemObject)
        return core_->isSystemProperty(address);
    return it->second.properties.contains(address);
}

Result<bool> SimulatedAudioHardware::isPropertySettable(AudioObjectID object, const PropertyAddress& address)
{
    std::lock_guard guard(core_->lock);
    auto it = core_->objects.find(object);
    if (it == core_->objects.end())
        return statusError(kAudioStatusBadObject, "settability of " + fourCCText(address.selector));
    if (object == kAudioSystemObject) {
        if (!core_->isSystemProperty(address))
            return statusError(kAudioStatusUnknownProperty, "settability of " + fourCCText(address.selector));
        return address.selector == kDefaultOutputDevice || address.selector == kDefaultInputDevice;
    }
    auto entry = it->second.properties.find(address);
    if (entry == it->second.properties.end())
        return statusError(kAudioStatusUnknownProperty, "settability of " + fourCCText(address.selector));
    return entry->second.settable;
}

Result<PropertyValue> SimulatedAudioHardware::getProperty(
    AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier)
{
    std::lock_guard guard(core_->lock);
    const std::string what = "read of " + fourCCText(address.selector);
    auto it = core_->objects.find(object);
    if (it == core_->objects.end())
        return statusError(kAudioStatusBadObject, what);
    // Comes before the check whether the property exists, so a failure can also be set for one the
    // object lacks. The object itself must exist.
    if (auto failure = core_->readFailures.find({ object, address }); failure != core_->readFailures.end())
        return statusError(failure->second, what);
    if (object == kAudioSystemObject) {
        if (!core_->isSystemProperty(address))
            return statusError(kAudioStatusUnknownProperty, what);
        return core_->systemProperty(address, qualifier);
    }
    auto entry = it->second.properties.find(address);
    if (entry == it->second.properties.end())
        return statusError(kAudioStatusUnknownProperty, what);
    return entry->second.value;
}

// Writes as a client would, with the checks that changeProperty skips: set write failures,
// settability and the type of the value. The notices are posted once the lock is released, as
// listeners may read the property back.
AudioStatus SimulatedAudioHardware::setProperty(
    AudioObjectID object, const PropertyAddress& address, const PropertyValue& value)
{
    Core::Posts posts;
    {
        std::lock_guard guard(core_->lock);
        auto it = core_->objects.find(object);
        if (it == core_->objects.end())
            return kAudioStatusBadObject;
        if (auto failure = core_->writeFailures.find({ object, address }); failure != core_->writeFailures.end())
            return failure->second;
        if (object == kAudioSystemObject) {
            const bool output = address.selector == kDefaultOutputDevice;
            if (!core_->isSystemProperty(address))
                return kAudioStatusUnknownProperty;
            if (!output && address.selector != kDefaultInputDevice)
                return kAudioStatusIllegalOperation;
            const auto* id = std::get_if<std::uint32_t>(&value);
            if (!id)
                return kAudioStatusBadPropertySize;
            // A default has to be a device with the matching side, and aggregates are refused.
            // Streams and aggregates stay where they are when the default output changes, but
            // processes play on the new device from its next cycle.
            const DeviceState* d = core_->device(*id);
            if (!d || d->isAggregate || !(output ? d->hasOutput : d->inputFormat.has_value()))
                return kAudioStatusBadDevice;
            AudioObjectID& current = output ? core_->defaultOutput : core_->defaultInput;
            if (current != *id) {
                current = *id;
                core_->collect(posts, kAudioSystemObject, address);
            }
        } else {
            auto entry = it->second.properties.find(address);
            if (entry == it->second.properties.end())
                return kAudioStatusUnknownProperty;
            if (!entry->second.settable)
                return kAudioStatusIllegalOperation;
            // The alternative held by the stored value fixes the property's type, which the
            // std::get calls in a cycle rely on.
            if (entry->second.value.index() != value.index())
                return kAudioStatusBadPropertySize;
            core_->setStored(posts, object, it->second, address, value);
        }
    }
    posts.post();
    core_->clockCv.notify_all();
    return kAudioStatusOK;
}

Result<PropertyListenerToken> SimulatedAudioHardware::addPropertyListener(AudioObjectID object,
    const PropertyAddress& address, std::shared_ptr<DispatchQueue> queue, PropertyListener listener)
{
    std::lock_guard guard(core_->lock);
    if (auto failure = core_->consumeFailure(SimulatedOperation::addPropertyListener))
        return statusError(*failure, "listener on " + fourCCText(address.selector));
    if (!core_->objects.contains(object))
        return statusError(kAudioStatusBadObject, "listener on " + fourCCText(address.selector));
    return core_->listeners.add(object, address, std::move(queue), std::move(listener));
}

AudioStatus SimulatedAudioHardware::removePropertyListener(const PropertyListenerToken& token)
{
    std::lock_guard guard(core_->lock);
    return core_->listeners.remove(token);
}

Result<AudioObjectID> SimulatedAudioHardware::createProcessTap(const ProcessTapDescription& description)
{
    std::lock_guard guard(core_->lock);
    if (auto failure = core_->consumeFailure(SimulatedOperation::createProcessTap))
        return statusError(*failure, "process tap creation");
    // As the real system does, a tap naming an object that is not a live process fails.
    for (AudioObjectID process : description.processes)
        if (!contains(core_->processOrder, process))
            return statusError(kAudioStatusBadObject, "process tap creation");
    const AudioObjectID id = core_->nextObjectID++;
    Object object;
    object.properties[globalAddress(kObjectClass)] = { audio_class::kProcessTap };
    object.properties[globalAddress(kName)] = { description.name };
    object.tap = description;
    core_->objects.emplace(id, std::move(object));
    return id;
}

// Aggregates that name the tap stay and keep their IO procs; from the next output cycle they no
// longer hear it, and it no longer mutes anything.
AudioStatus SimulatedAudioHardware::destroyProcessTap(AudioObjectID tap)
{
    std::lock_guard guard(core_->lock);
    auto it = core_->objects.find(tap);
    if (it == core_->objects.end() || !it->second.tap)
        return kAudioStatusBadObject;
    core_->objects.erase(it);
    return kAudioStatusOK;
}

// Builds an aggregate that reads the given taps on the clock of the current default output. Every
// tap must be alive by UUID, and nothing is stored until all of them have been checked.
Result<AudioObjectID> SimulatedAudioHardware::createAggregateDevice(const AggregateDeviceDescription& description)
{
    Core::Posts posts;
    AudioObjectID id = kAudioObjectUnknown;
    {
        std::lock_guard guard(core_->lock);
        if (auto failure = core_->consumeFailure(SimulatedOperation::createAggregateDevice))
            return statusError(*failure, "aggregate device creation");
        auto state = std::make_unique<DeviceState>();
        state->isAggregate = true;
        for (const auto& tap : description.taps) {
            const bool live = std::any_of(core_->objects.begin(), core_->objects.end(),
                [&](const auto& entry) { return entry.second.tap && entry.second.tap->uuid == tap.uuid; });
            if (!live)
                return statusError(kAudioStatusBadObject, "aggregate device creation");
            state->tapUUIDs.push_back(tap.uuid);
        }
        // Chosen once: a later change of the default output does not move the aggregate, which
        // then hears no processes, since they play on the new default.
        state->home = core_->defaultOutput;
        if (const DeviceState* home = core_->device(state->home)) {
            state->sampleRate = home->sampleRate;
            state->bufferFrames = home->bufferFrames;
        }
        state->layout = core_->tapLayout;
        const StreamFormat format = aggregateFormat(state->sampleRate, state->layout);
        state->inputFormat = format;

        id = core_->nextObjectID++;
        Object object;
        auto& p = object.properties;
        p[globalAddress(kObjectClass)] = { audio_class::kAggregateDevice };
        p[globalAddress(kName)] = { description.name };
        p[globalAddress(kDeviceUID)] = { description.uid };
        p[globalAddress(kTransportType)] = { audio_transport::kAggregate };
        p[globalAddress(kDeviceIsAlive)] = { std::uint32_t { 1 } };
        p[globalAddress(kDeviceIsHidden)] = { std::uint32_t { 0 } };
        p[globalAddress(kNominalSampleRate)] = { state->sampleRate };
        p[globalAddress(kBufferFrameSize)] = { state->bufferFrames };
        p[inputAddress(kStreamConfiguration)] = { StreamConfiguration {
            format.isInterleaved() ? std::vector<std::uint32_t> { 2 } : std::vector<std::uint32_t> { 1, 1 } } };
        p[outputAddress(kStreamConfiguration)] = { StreamConfiguration {} };
        p[inputAddress(kStreamFormat)] = { format };
        object.device = std::move(state);
        object.device->clock = std::make_shared<DeviceClock>();
        core_->objects.emplace(id, std::move(object));
        core_->deviceOrder.push_back(id);
        core_->collect(posts, kAudioSystemObject, globalAddress(kDeviceList));
    }
    posts.post();
    return id;
}

AudioStatus SimulatedAudioHardware::destroyAggregateDevice(AudioObjectID device)
{
    Core::Posts posts;
    {
        std::lock_guard guard(core_->lock);
        DeviceState* d = core_->device(device);
        if (!d || !d->isAggregate)
            return kAudioStatusBadDevice;
        // A cycle may have these in its work list already; the flag keeps deliver from calling
        // them after the device has gone.
        for (auto& proc : d->procs)
            proc->started = false;
        core_->objects.erase(device);
        std::erase(core_->deviceOrder, device);
        core_->collect(posts, kAudioSystemObject, globalAddress(kDeviceList));
    }
    posts.post();
    return kAudioStatusOK;
}

Result<IOProcID> SimulatedAudioHardware::createIOProc(
    AudioObjectID device, std::shared_ptr<DispatchQueue> queue, IOProcBlock block)
{
    std::lock_guard guard(core_->lock);
    if (auto failure = core_->consumeFailure(SimulatedOperation::createIOProc))
        return statusError(*failure, "IO proc creation");
    DeviceState* d = core_->device(device);
    if (!d)
        return statusError(kAudioStatusBadDevice, "IO proc creation");
    if (!block)
        return statusError(kAudioStatusIllegalOperation, "IO proc creation");
    auto proc = std::make_shared<IOProcState>();
    proc->id = core_->nextIOProcID++;
    proc->queue = std::move(queue);
    proc->block = std::move(block);
    if (d->inputFormat)
        layOutBuffers(*d->inputFormat, d->bufferFrames, proc->storage, proc->buffers);
    d->procs.push_back(proc);
    return proc->id;
}

// Keeps the block from being called again but does not wait for a call under way, so a block may
// destroy its own IO proc.
AudioStatus SimulatedAudioHardware::destroyIOProc(AudioObjectID device, IOProcID proc)
{
    std::lock_guard guard(core_->lock);
    const auto found = findIOProc(core_->device(device), proc);
    if (!found.device)
        return found.status;
    (*found.entry)->started = false;
    found.device->procs.erase(found.entry);
    return kAudioStatusOK;
}

// Marks the IO proc as started and wakes the clocks, since this may be what the device, or an
// aggregate's home, was idle for.
AudioStatus SimulatedAudioHardware::startDevice(AudioObjectID device, IOProcID proc)
{
    {
        std::lock_guard guard(core_->lock);
        if (auto failure = core_->consumeFailure(SimulatedOperation::startDevice))
            return *failure;
        const auto found = findIOProc(core_->device(device), proc);
        if (!found.device)
            return found.status;
        (*found.entry)->started = true;
    }
    core_->clockCv.notify_all();
    return kAudioStatusOK;
}

// No clock needs waking: one with nothing left to run goes to sleep on its next pass. As with
// destroyIOProc, a block under way is not waited for.
AudioStatus SimulatedAudioHardware::stopDevice(AudioObjectID device, IOProcID proc)
{
    std::lock_guard guard(core_->lock);
    const auto found = findIOProc(core_->device(device), proc);
    if (!found.device)
        return found.status;
    (*found.entry)->started = false;
    return kAudioStatusOK;
}

bool SimulatedAudioHardware::callsEveryCycle(AudioObjectID)
{
    return callsEveryCycle_.load();
}

Result<std::shared_ptr<AudioOutputStream>> SimulatedAudioHardware::createOutputStream()
{
    {
        std::lock_guard guard(core_->lock);
        if (auto failure = core_->consumeFailure(SimulatedOperation::createOutputStream))
            return statusError(*failure, "output stream creation");
    }
    // Made outside the lock, as the stream's constructor only raises an atomic count. It has
    // neither device nor source at first, and start reports an error until both are set.
    return std::shared_ptr<AudioOutputStream>(std::make_shared<SimulatedOutputStream>(core_));
}

// Turns the configuration into properties for clients and a DeviceState for the cycles, and
// announces the device. While there is no default output, a device with an output side becomes it,
// and likewise for input, each with a notice of its own.
AudioObjectID SimulatedAudioHardware::addDevice(const SimulatedDevice& config)
{
    Core::Posts posts;
    AudioObjectID id = kAudioObjectUnknown;
    {
        std::lock_guard guard(core_->lock);
        id = core_->nextObjectID++;
        Object object;
        auto& p = object.properties;
        p[globalAddress(kObjectClass)] = { audio_class::kDevice };
        p[globalAddress(kName)] = { config.name };
        p[globalAddress(kDeviceUID)] = { config.uid };
        if (config.transportType)
            p[globalAddress(kTransportType)] = { *config.transportType };
        if (config.hasAliveProperty)
            p[globalAddress(kDeviceIsAlive)] = { std::uint32_t { 1 } };
        if (config.hidden)
            p[globalAddress(kDeviceIsHidden)] = { std::uint32_t { *config.hidden } };
        p[globalAddress(kNominalSampleRate)] = { config.sampleRate };
        p[globalAddress(kBufferFrameSize)] = { config.bufferFrameSize };
        p[outputAddress(kStreamConfiguration)] = { config.output };
        if (!config.output.bufferChannels.empty())
            p[outputAddress(kStreamFormat)]
                = { StreamFormat::interleavedFloat(config.sampleRate, config.output.totalChannels()) };
        if (config.dataSource)
            p[outputAddress(kDataSource)] = { *config.dataSource };
        if (config.jackConnected)
            p[outputAddress(kJackIsConnected)] = { std::uint32_t { *config.jackConnected } };
        for (AudioElement element : config.muteElements)
            p[outputAddress(kMute, element)] = { std::uint32_t { 0 }, config.muteSettable };
        if (config.volume)
            p[outputAddress(kVirtualMainVolume)] = { *config.volume, config.volumeSettable };
        if (config.input) {
            std::vector<std::uint32_t> buffers(config.input->bufferCount(), config.input->channelsPerBuffer());
            p[inputAddress(kStreamConfiguration)] = { StreamConfiguration { std::move(buffers) } };
            p[inputAddress(kStreamFormat)] = { *config.input };
            p[inputAddress(kLatency)] = { config.inputLatencyFrames };
            p[inputAddress(kSafetyOffset)] = { config.inputSafetyOffsetFrames };
        } else {
            p[inputAddress(kStreamConfiguration)] = { StreamConfiguration {} };
        }

        auto state = std::make_unique<DeviceState>();
        state->sampleRate = config.sampleRate;
        state->bufferFrames = config.bufferFrameSize;
        state->hasOutput = !config.output.bufferChannels.empty();
        state->inputFormat = config.input;
        state->clock = std::make_shared<DeviceClock>();
        object.device = std::move(state);
        const bool hasOutput = object.device->hasOutput;
        const bool hasInput = config.input.has_value();
        core_->objects.emplace(id, std::move(object));
        core_->deviceOrder.push_back(id);
        core_->collect(posts, kAudioSystemObject, globalAddress(kDeviceList));
        if (hasOutput && core_->defaultOutput == kAudioObjectUnknown) {
            core_->defaultOutput = id;
            core_->collect(posts, kAudioSystemObject, globalAddress(kDefaultOutputDevice));
        }
        if (hasInput && core_->defaultInput == kAudioObjectUnknown) {
            core_->defaultInput = id;
            core_->collect(posts, kAudioSystemObject, globalAddress(kDefaultInputDevice));
        }
        // The thread's first step is to take the lock, so it goes on once the device is fully
        // registered. In manual mode only runCycles moves the device.
        if (core_->mode == ClockMode::realTime)
            core_->clockThreads.emplace_back([core = core_, id] { core->clockLoop(id); });
    }
    posts.post();
    return id;
}

// Unplugs a device; aggregates are ignored here. Its streams are marked stopped and their
// observers told last, without the lock, when the device is out of the table and a new default has
// been chosen, so an observer can move its stream straight to that default.
void SimulatedAudioHardware::removeDevice(AudioObjectID device)
{
    Core::Posts posts;
    std::vector<std::shared_ptr<StreamState>> streams;
    {
        std::lock_guard guard(core_->lock);
        auto it = core_->objects.find(device);
        if (it == core_->objects.end() || !it->second.device || it->second.device->isAggregate)
            return;
        Object& object = it->second;
        if (object.properties.contains(globalAddress(kDeviceIsAlive)))
            core_->setStored(posts, device, object, globalAddress(kDeviceIsAlive), std::uint32_t { 0 });
        DeviceState& d = *object.device;
        for (auto& proc : d.procs)
            proc->started = false;
        streams.swap(d.streams);
        for (auto& stream : streams)
            stream->running = false;
        core_->objects.erase(it);
        std::erase(core_->deviceOrder, device);
        core_->collect(posts, kAudioSystemObject, globalAddress(kDeviceList));
        if (core_->defaultOutput == device) {
            core_->defaultOutput = core_->firstDevice(true);
            core_->collect(posts, kAudioSystemObject, globalAddress(kDefaultOutputDevice));
        }
        if (core_->defaultInput == device) {
            core_->defaultInput = core_->firstDevice(false);
            core_->collect(posts, kAudioSystemObject, globalAddress(kDefaultInputDevice));
        }
    }
    core_->clockCv.notify_all();
    posts.post();
    for (auto& stream : streams)
        Core::tellObservers(*stream);
}

// Changes a property from the system's side: no check of settability or type, and a missing
// property is added. Only the stored value changes, so a new sample rate reaches listeners while
// the cycles keep theirs; mute and volume do take effect.
void SimulatedAudioHardware::changeProperty(AudioObjectID object, const PropertyAddress& address, PropertyValue value)
{
    Core::Posts posts;
    {
        std::lock_guard guard(core_->lock);
        auto it = core_->objects.find(object);
        if (it == core_->objects.end() || object == kAudioSystemObject)
            return;
        core_->setStored(posts, object, it->second, address, std::move(value));
    }
    posts.post();
}

// Stops the streams on a device and tells their observers, while the device itself stays. The list
// is swapped out first, so a stream that an observer starts again goes onto a fresh list.
void SimulatedAudioHardware::postConfigurationChange(AudioObjectID device)
{
    std::vector<std::shared_ptr<StreamState>> streams;
    {
        std::lock_guard guard(core_->lock);
        DeviceState* d = core_->device(device);
        if (!d)
            return;
        streams.swap(d->streams);
        for (auto& stream : streams)
            stream->running = false;
    }
    for (auto& stream : streams)
        Core::tellObservers(*stream);
}

// A stalled device keeps its IO procs and streams but runs no cycles, by clock or by hand, and its
// sample time stands still. Its clock thread sleeps through the stall, so ending one has to wake
// it.
void SimulatedAudioHardware::setDeviceStalled(AudioObjectID device, bool stalled)
{
    {
        std::lock_guard guard(core_->lock);
        if (DeviceState* d = core_->device(device))
            d->stalled = stalled;
    }
    core_->clockCv.notify_all();
}

// Used from the next cycle on; the cycle under way works with its own copy. An empty function
// gives silence.
void SimulatedAudioHardware::setInputSignal(AudioObjectID device, SignalGenerator signal)
{
    std::lock_guard guard(core_->lock);
    if (DeviceState* d = core_->device(device))
        d->inputSignal = std::move(signal);
}

void SimulatedAudioHardware::setInputRenderer(AudioObjectID device, InputRenderer renderer)
{
    std::lock_guard guard(core_->lock);
    if (DeviceState* d = core_->device(device))
        d->inputRenderer = std::move(renderer);
}

void SimulatedAudioHardware::setOutputListener(AudioObjectID device, OutputListener listener)
{
    std::lock_guard guard(core_->lock);
    if (DeviceState* d = core_->device(device))
        d->outputListener = std::move(listener);
}

// Read when an aggregate is created; existing ones keep their layout, as their IO procs' buffers
// were laid out for it.
void SimulatedAudioHardware::setTapBufferLayout(TapBufferLayout layout)
{
    std::lock_guard guard(core_->lock);
    core_->tapLayout = layout;
}

AudioObjectID SimulatedAudioHardware::addProcess(const SimulatedProcess& config)
{
    Core::Posts posts;
    AudioObjectID id = kAudioObjectUnknown;
    {
        std::lock_guard guard(core_->lock);
        id = core_->nextObjectID++;
        Object object;
        object.properties[globalAddress(kObjectClass)] = { audio_class::kProcess };
        object.properties[globalAddress(kProcessPID)] = { std::uint32_t(config.pid) };
        object.properties[globalAddress(kProcessBundleID)] = { config.bundleID };
        object.properties[globalAddress(kProcessIsRunningOutput)] = { std::uint32_t { config.runningOutput } };
        object.process = std::make_unique<ProcessState>();
        object.process->signal = config.signal;
        object.process->runningOutput = config.runningOutput;
        core_->objects.emplace(id, std::move(object));
        core_->processOrder.push_back(id);
        core_->collect(posts, kAudioSystemObject, globalAddress(kProcessObjectList));
    }
    core_->clockCv.notify_all();
    posts.post();
    return id;
}

// Sets both the flag the cycles read and the property clients read, which changeProperty would
// leave apart. A notice goes out only when the property changes.
void SimulatedAudioHardware::setProcessRunningOutput(AudioObjectID process, bool running)
{
    Core::Posts posts;
    {
        std::lock_guard guard(core_->lock);
        auto it = core_->objects.find(process);
        if (it == core_->objects.end() || !it->second.process)
            return;
        it->second.process->runningOutput = running;
        core_->setStored(posts, process, it->second, globalAddress(kProcessIsRunningOutput), std::uint32_t { running });
    }
    core_->clockCv.notify_all();
    posts.post();
}

// Taps that list the process keep its ID, which matches nothing from now on because IDs are not
// reused. A clock left without work notices on its next pass.
void SimulatedAudioHardware::terminateProcess(AudioObjectID process)
{
    Core::Posts posts;
    {
        std::lock_guard guard(core_->lock);
        auto it = core_->objects.find(process);
        if (it == core_->objects.end() || !it->second.process)
            return;
        core_->objects.erase(it);
        std::erase(core_->processOrder, process);
        core_->collect(posts, kAudioSystemObject, globalAddress(kProcessObjectList));
    }
    posts.post();
}

void SimulatedAudioHardware::failNext(SimulatedOperation operation, AudioStatus status, int times)
{
    std::lock_guard guard(core_->lock);
    core_->failures[operation] = { status, times };
}

// Makes each read of this property fail until kAudioStatusOK is given, unlike failNext, which
// counts down. The stored value and its notices are not affected.
void SimulatedAudioHardware::setPropertyReadFailure(
    AudioObjectID object, const PropertyAddress& address, AudioStatus status)
{
    std::lock_guard guard(core_->lock);
    if (status == kAudioStatusOK)
        core_->readFailures.erase({ object, address });
    else
        core_->readFailures[{ object, address }] = status;
}

void SimulatedAudioHardware::setPropertyWriteFailure(
    AudioObjectID object, const PropertyAddress& address, AudioStatus status)
{
    std::lock_guard guard(core_->lock);
    if (status == kAudioStatusOK)
        core_->writeFailures.erase({ object, address });
    else
        core_->writeFailures[{ object, address }] = status;
}

// Runs the cycles one after another on the calling thread; when it returns, the blocks and render
// calls of these cycles have finished. With a real-time clock running as well, the two take turns
// through cycleMutex.
void SimulatedAudioHardware::runCycles(AudioObjectID device, std::size_t cycles)
{
    for (std::size_t i = 0; i < cycles; ++i)
        core_->runCycle(device);
}

// Counts from now: with 10 cycles run, asking for 3 waits for 13, and a cycle under way counts as
// the first. False means an unknown device or the limit reached.
bool SimulatedAudioHardware::waitForCycles(AudioObjectID device, std::uint64_t cycles, std::chrono::milliseconds limit)
{
    std::unique_lock guard(core_->lock);
    DeviceState* d = core_->device(device);
    if (!d)
        return false;
    const std::uint64_t target = d->cyclesRun + cycles;
    // The wait gives up the lock, so the device is looked up anew each time; if it is removed, the
    // wait lasts until the limit.
    return core_->cycleCv.wait_for(guard, limit, [&] {
        const DeviceState* current = core_->device(device);
        return current && current->cyclesRun >= target;
    });
}

void SimulatedAudioHardware::startRecording(AudioObjectID device)
{
    std::lock_guard guard(core_->lock);
    if (DeviceState* d = core_->device(device)) {
        d->recording = true;
        d->recorded = {};
    }
}

// Hands over what has been recorded so far and leaves the recording running, so the next call gets
// the audio after this one. An unknown device gives an empty recording.
DeviceRecording SimulatedAudioHardware::takeRecording(AudioObjectID device)
{
    std::lock_guard guard(core_->lock);
    DeviceState* d = core_->device(device);
    return d ? std::exchange(d->recorded, {}) : DeviceRecording {};
}

std::size_t SimulatedAudioHardware::liveTapCount() const
{
    std::lock_guard guard(core_->lock);
    return std::size_t(std::count_if(
        core_->objects.begin(), core_->objects.end(), [](const auto& entry) { return entry.second.tap.has_value(); }));
}

std::size_t SimulatedAudioHardware::liveAggregateCount() const
{
    std::lock_guard guard(core_->lock);
    return std::size_t(std::count_if(core_->objects.begin(), core_->objects.end(),
        [](const auto& entry) { return entry.second.device && entry.second.device->isAggregate; }));
}

std::size_t SimulatedAudioHardware::liveIOProcCount() const
{
    std::lock_guard guard(core_->lock);
    std::size_t count = 0;
    for (const auto& [id, object] : core_->objects)
        if (object.device)
            count += object.device->procs.size();
    return count;
}

std::size_t SimulatedAudioHardware::runningIOProcCount() const
{
    std::lock_guard guard(core_->lock);
    std::size_t count = 0;
    for (const auto& [id, object] : core_->objects)
        if (object.device)
            for (const auto& proc : object.device->procs)
                count += proc->started.load() ? 1 : 0;
    return count;
}

std::size_t SimulatedAudioHardware::listenerCount() const
{
    std::lock_guard guard(core_->lock);
    return core_->listeners.size();
}

// Streams count from construction to destruction, running or not. The count is atomic because it
// is raised and lowered without the core's lock.
std::size_t SimulatedAudioHardware::liveOutputStreamCount() const
{
    return core_->liveStreams.load();
}

std::size_t SimulatedAudioHardware::configurationObserverCount() const
{
    return core_->observerCount.load();
}

} // namespace tandrel
