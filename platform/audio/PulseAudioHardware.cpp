#include "platform/audio/PulseAudioHardware.h"

#include "core/DiagnosticLogger.h"
#include "platform/audio/AudioHardwareSupport.h"
#include "platform/audio/PropertyListenerRegistry.h"
#include "platform/audio/PulseCaptureClock.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseDeviceClassifier.h"
#include "platform/audio/PulseOutputStream.h"
#include "platform/audio/PulsePrivateSink.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/audio/PulseSpareStreams.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/realtime/PriorityInheritingMutex.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>
#include <utility>

namespace tandrel {

using namespace audio_property;

namespace {

constexpr const char* kOwnBundleID = "com.quillmarsh.Tandrel";
// How long a record stream that no capture wants any more is kept for one that may.
constexpr std::chrono::milliseconds kSpareStreamLife { 1000 };

void logAudio(const std::string& message, bool isError = false)
{
    DiagnosticLogger::shared().log(LogCategory::capture, message, isError);
}

// IO cycles of 20 ms (960 frames at 48 kHz).
std::uint32_t cycleFramesAt(double rate)
{
    return std::max<std::uint32_t>(std::uint32_t(std::lround(rate / 50.0)), 16);
}

// The fragment the record streams ask for. On PulseAudio two cycles: where the players' latency
// lets the server deliver that seldom, each fragment wakes the mainloop once and makes one task of
// two IO calls (the sink's own latency decides when the players set it lower). PipeWire sends a
// record stream's data a whole fragment at a time, where PulseAudio sends it as the sink renders:
// fragments of one cycle there keep the pauses between the mainloop's batches as short.
std::uint32_t fragmentFramesAt(double rate, bool pipeWire)
{
    return pipeWire ? cycleFramesAt(rate) : 2 * cycleFramesAt(rate);
}

struct PropertyEntry {
    PropertyValue value;
    bool settable = false;
    bool operator==(const PropertyEntry&) const = default;
};
using PropertyMap = std::map<PropertyAddress, PropertyEntry>;

// What one read of the server gives: its sinks, sources and sink inputs.
struct ServerDevice {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    std::string monitorSource; // sinks only
    bool isMonitor = false; // sources only
    double rate = 48000;
    std::uint32_t channels = 2;
    bool mute = false;
    float volume = 1;
    std::uint32_t latencyFrames = 0;
    std::uint32_t card = PA_INVALID_INDEX;
    PulseProperties properties;
    std::optional<PulsePort> activePort;
};

// A sink and a source of the same hardware: one card, or one Bluetooth address or device string
// (a headset's profiles, or devices without a card).
bool sameHardware(const ServerDevice& a, const ServerDevice& b)
{
    if (a.card != PA_INVALID_INDEX && a.card == b.card)
        return true;
    for (const char* key : { "api.bluez5.address", PA_PROP_DEVICE_STRING }) {
        auto left = a.properties.find(key);
        auto right = b.properties.find(key);
        if (left != a.properties.end() && right != b.properties.end() && !left->second.empty()
            && left->second == right->second)
            return true;
    }
    return false;
}

struct ServerSinkInput {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    bool hasClient = false; // sink inputs of modules (combine, loopback) carry other sinks' audio
    std::optional<std::int32_t> pid;
    bool corked = false;
    std::string applicationID;
    std::string binary;
};

struct ServerState {
    bool pipeWire = false; // PipeWire's PulseAudio server
    std::string defaultSink;
    std::string defaultSource;
    std::vector<ServerDevice> sinks;
    std::vector<ServerDevice> sources;
    std::map<std::uint32_t, ServerSinkInput> sinkInputs;

    const ServerDevice* sinkAt(std::uint32_t index) const
    {
        auto it = std::find_if(sinks.begin(), sinks.end(), [&](const ServerDevice& d) { return d.index == index; });
        return it == sinks.end() ? nullptr : &*it;
    }
    const ServerDevice* source(const std::string& name) const
    {
        auto it = std::find_if(sources.begin(), sources.end(), [&](const ServerDevice& d) { return d.name == name; });
        return it == sources.end() ? nullptr : &*it;
    }
};

PulseProperties propertiesOf(const pa_proplist* list)
{
    PulseProperties properties;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state))
        if (const char* value = pa_proplist_gets(list, key))
            properties.emplace(key, value);
    return properties;
}

std::optional<PulsePort> portOf(const char* name, int available)
{
    if (!name)
        return std::nullopt;
    PulsePort port { name, PulsePort::Availability::unknown };
    if (available == PA_PORT_AVAILABLE_YES)
        port.availability = PulsePort::Availability::yes;
    else if (available == PA_PORT_AVAILABLE_NO)
        port.availability = PulsePort::Availability::no;
    return port;
}

std::uint32_t framesOf(pa_usec_t latency, double rate)
{
    return std::uint32_t(double(latency) * rate / 1e6);
}

// The fields pa_sink_info and pa_source_info share; the callers add the sink-only and
// source-only ones.
template <typename Info> ServerDevice serverDeviceOf(const Info& info)
{
    ServerDevice device;
    device.index = info.index;
    device.name = info.name ? info.name : "";
    device.description = info.description ? info.description : device.name;
    device.rate = info.sample_spec.rate;
    device.channels = info.sample_spec.channels;
    device.mute = info.mute != 0;
    device.volume = float(pa_cvolume_avg(&info.volume)) / float(PA_VOLUME_NORM);
    device.latencyFrames = framesOf(info.configured_latency, device.rate);
    device.card = info.card;
    device.properties = propertiesOf(info.proplist);
    if (info.active_port)
        device.activePort = portOf(info.active_port->name, info.active_port->available);
    return device;
}

using Posts = PropertyListenerRegistry::Notices;

// A device of the server as our ids know it.
struct DeviceBinding {
    bool isOutput = false;
    std::string name;
    double rate = 48000;
    std::uint32_t channels = 2;
};

// Whatever feeds IO procs: an aggregate over taps, a microphone, or an output device (a clock
// with no input). Its clock and record streams live on the capture connection, and go under its
// lock.
struct Capture {
    explicit Capture(std::shared_ptr<PulseConnection> connection)
        : connection(std::move(connection))
    {
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture()
    {
        PulseConnection::Lock lock(*connection);
        streams.clear();
        clock.reset();
    }

    std::shared_ptr<PulseConnection> connection;
    enum class Kind { aggregate, source, clockOnly };
    Kind kind = Kind::clockOnly;
    std::vector<std::string> tapUUIDs;
    std::string sourceName;
    double rate = 48000;
    std::uint32_t channels = 2;
    std::unique_ptr<PulseCaptureClock> clock;
    std::vector<std::shared_ptr<PulseCaptureClock::IOProc>> procs;
    bool running = false;
    // Record streams by key ("si:<sink input>@<sink>", "src:<source>"), each shared with the
    // other captures that want the same and read through a ring of this capture's own; the keys
    // whose stream the server refused (not retried until the key changes) and the sink inputs this capture
    // holds muted.
    struct Recorded {
        std::shared_ptr<PulseRecordStream> stream;
        std::shared_ptr<PulseRecordStream::Feed> feed;
    };
    std::map<std::string, Recorded> streams;
    std::set<std::string> endedKeys;
    std::set<std::uint32_t> held;

    bool anyStarted() const
    {
        return std::any_of(procs.begin(), procs.end(), [](auto& p) { return p->started.load(); });
    }
    // Tells each stream the fragment the clock wants now (its cycle may have changed). Capture lock.
    void wantFragments()
    {
        for (auto& [key, recorded] : streams)
            recorded.stream->setFragmentWanted(recorded.feed, clock->fragmentFrames());
    }
};

} // namespace

// Two connections: the control one (the server's state, the private sink, output streams) and the
// capture one, whose thread only reads the captures' audio and runs their clocks, so that the
// control work of a server event (a read of every device and client) never delays the audio nor
// runs on its thread. Lock order: the control connection's mainloop lock, the capture
// connection's, then `stateLock`. Fields under "mainloop lock" are touched only with the control
// one held (always the case on its thread); the captures' clocks and record streams, and the spare
// streams, only with the capture one held. Nothing waits for the control connection's answer while
// holding the capture lock: the control thread may be waiting for it.
struct PulseAudioHardware::Impl {
    std::shared_ptr<PulseConnection> connection;
    std::shared_ptr<PulseConnection> captureConnection;
    std::weak_ptr<Impl> self;
    std::shared_ptr<SerialQueue> events = SerialQueue::create("com.quillmarsh.Tandrel.PulseEvents");
    const std::int32_t ownPID = std::int32_t(::getpid());
    std::unique_ptr<PulsePrivateSink> privateSink;

    // Mainloop lock.
    bool refreshing = false;
    bool refreshAgain = false;
    int outstanding = 0;
    ServerState pending;
    ServerState server;
    std::uint64_t refreshStarts = 0;
    std::uint64_t refreshEnds = 0;
    std::map<AudioObjectID, std::shared_ptr<Capture>> captures;
    std::unique_ptr<PulseSpareStreams> spareStreams;
    // Capture lock: the clocks of `captures`, for callsEveryCycle on any thread (the watchdog
    // asks it on the capture thread, which cannot take the control lock).
    std::map<AudioObjectID, const PulseCaptureClock*> clocks;

    // Taken under the capture lock, which the capture thread waits for: its holder must inherit
    // that thread's priority along the chain.
    mutable PriorityInheritingMutex stateLock;
    // A default written here, until the server reports it: PipeWire's server answers the write at
    // once and makes the device the default a moment later, so a report in between still names
    // the old one, and would tell the listeners the default went back and forth.
    struct WrittenDefault {
        AudioObjectID device = kAudioObjectUnknown;
        std::chrono::steady_clock::time_point until;
    };
    std::map<FourCC, WrittenDefault> writtenDefaults;
    std::map<AudioObjectID, PropertyMap> objects; // every object but the system
    PropertyMap system;
    std::vector<AudioObjectID> deviceList;
    std::vector<AudioObjectID> processList;
    std::map<AudioObjectID, DeviceBinding> bindings;
    std::map<std::int32_t, AudioObjectID> processByPID; // the live processes
    std::map<std::string, AudioObjectID> idsByKey; // "sink:<name>", "source:<name>", "pid:<pid>"
    std::map<AudioObjectID, ProcessTapDescription> taps;
    std::vector<AudioObjectID> aggregates;
    PropertyListenerRegistry listeners;
    AudioObjectID nextObjectID = kAudioSystemObject + 1;
    IOProcID nextIOProcID = 1;

    ~Impl();

    // --- the server's state (mainloop lock) ---
    void subscribe();
    void requestRefresh();
    void startRefresh();
    void finishOne();
    void apply(ServerState state);
    void connectionLost();
    // The capture connection failed while the control one runs: the captures read on through a
    // new one, or stop (their applications get their sinks back) when it cannot be made.
    void captureConnectionLost();

    // --- captures (mainloop lock) ---
    void reconcile(Capture& capture);
    void reconcileAll()
    {
        for (auto& [id, capture] : captures)
            reconcile(*capture);
    }
    void stopCapture(Capture& capture);
    AudioStatus setCaptureCycle(AudioObjectID device, const PropertyValue& value);
    // On the capture connection's thread: asks the control connection for a refresh.
    void streamEnded();
    // From the capture connection's thread, which holds its own lock and so cannot take the control
    // one (it comes first): `work` runs on the event queue under the control lock.
    template <class Work> void underControlLock(Work work)
    {
        events->async([weak = self, work = std::move(work)] {
            if (auto impl = weak.lock()) {
                PulseConnection::Lock lock(*impl->connection);
                work(*impl);
            }
        });
    }
    // On either connection's thread, which cannot take the control lock (the capture thread holds
    // its own, which comes after it).
    bool onMainloopThread() const { return connection->isMainloopThread() || captureConnection->isMainloopThread(); }
    // On a mainloop thread a call that waits for the server would wait for that thread itself:
    // refused, and said, since a caller there (a task of a capture's queue) is a mistake.
    bool refusedHere(const char* what) const
    {
        if (!onMainloopThread())
            return false;
        logAudio(std::string("Refused on the sound server's thread: ") + what, true);
        return true;
    }
    std::shared_ptr<PulseRecordStream> recordingOf(const std::string& key, PulseRecordStream::Options options);
    // Runs `action(capture, entry)` for an IO proc of a capture under the mainloop lock; refused on
    // the mainloop thread, which cannot take that lock again.
    template <class Action>
    AudioStatus withIOProc(AudioObjectID device, IOProcID proc, Action action)
    {
        if (refusedHere("an IO proc call"))
            return kAudioStatusIllegalOperation;
        PulseConnection::Lock lock(*connection);
        const auto it = captures.find(device);
        const auto found = findIOProc(it == captures.end() ? nullptr : it->second.get(), proc);
        if (!found.device)
            return found.status;
        return action(*found.device, found.entry);
    }

    // --- objects (stateLock) ---
    AudioObjectID idFor(const std::string& key)
    {
        auto [it, inserted] = idsByKey.try_emplace(key, nextObjectID);
        if (inserted)
            ++nextObjectID;
        return it->second;
    }
    void collect(Posts& posts, AudioObjectID object, const PropertyAddress& address) const
    {
        listeners.collect(posts, object, address);
    }
    void diff(Posts& posts, AudioObjectID object, const PropertyMap& before, const PropertyMap& after) const
    {
        for (const auto& [address, entry] : before) {
            auto it = after.find(address);
            if (it == after.end() || it->second.value != entry.value)
                collect(posts, object, address);
        }
        for (const auto& [address, entry] : after)
            if (!before.contains(address))
                collect(posts, object, address);
    }
    // The default to publish from a report of the server (stateLock).
    AudioObjectID reportedDefault(FourCC selector, AudioObjectID reported)
    {
        const auto written = writtenDefaults.find(selector);
        if (written == writtenDefaults.end())
            return reported;
        if (reported == written->second.device || std::chrono::steady_clock::now() > written->second.until) {
            writtenDefaults.erase(written);
            return reported;
        }
        return written->second.device;
    }
    void setSystem(Posts& posts, FourCC selector, PropertyValue value)
    {
        PropertyEntry& entry = system[globalAddress(selector)];
        if (entry.value == value)
            return;
        entry.value = std::move(value);
        collect(posts, kAudioSystemObject, globalAddress(selector));
    }
    AudioObjectList currentDeviceList() const
    {
        AudioObjectList list = deviceList;
        list.insert(list.end(), aggregates.begin(), aggregates.end());
        return list;
    }
    const PropertyEntry* find(AudioObjectID object, const PropertyAddress& address) const
    {
        const PropertyMap* map = nullptr;
        if (object == kAudioSystemObject) {
            map = &system;
        } else {
            auto it = objects.find(object);
            if (it == objects.end())
                return nullptr;
            map = &it->second;
        }
        auto entry = map->find(address);
        return entry == map->end() ? nullptr : &entry->second;
    }
    bool exists(AudioObjectID object) const { return object == kAudioSystemObject || objects.contains(object); }
};

// --- Reading the server ---

void PulseAudioHardware::Impl::subscribe()
{
    auto changed = [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        static_cast<Impl*>(userdata)->requestRefresh();
    };
    pa_context_set_subscribe_callback(connection->context(), changed, this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
        | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER
        | PA_SUBSCRIPTION_MASK_CARD);
    if (auto* operation = pa_context_subscribe(connection->context(), mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseAudioHardware::Impl::requestRefresh()
{
    // Events come in bursts: one read at a time, and one more after it if anything changed.
    if (refreshing) {
        refreshAgain = true;
        return;
    }
    startRefresh();
}

void PulseAudioHardware::Impl::startRefresh()
{
    refreshing = true;
    ++refreshStarts;
    pending = ServerState {};
    pa_context* context = connection->context();

    auto serverInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (info) {
            self->pending.pipeWire = info->server_name && std::strstr(info->server_name, "PipeWire");
            self->pending.defaultSink = info->default_sink_name ? info->default_sink_name : "";
            self->pending.defaultSource = info->default_source_name ? info->default_source_name : "";
        }
        self->finishOne();
    };
    auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol != 0) {
            self->finishOne();
            return;
        }
        ServerDevice device = serverDeviceOf(*info);
        device.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
        self->pending.sinks.push_back(std::move(device));
    };
    auto sourceInfo = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol != 0) {
            self->finishOne();
            return;
        }
        ServerDevice device = serverDeviceOf(*info);
        device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        self->pending.sources.push_back(std::move(device));
    };
    auto sinkInputInfo = [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol != 0) {
            self->finishOne();
            return;
        }
        ServerSinkInput input;
        input.index = info->index;
        input.sink = info->sink;
        input.hasClient = info->client != PA_INVALID_INDEX;
        input.corked = info->corked != 0;
        if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
            std::int32_t value = 0;
            const char* end = pid + std::char_traits<char>::length(pid);
            if (auto [at, error] = std::from_chars(pid, end, value); error == std::errc {} && at == end && value > 0)
                input.pid = value;
        }
        if (const char* id = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_ID))
            input.applicationID = id;
        if (const char* binary = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY))
            input.binary = binary;
        self->pending.sinkInputs.emplace(input.index, std::move(input));
    };

    outstanding = 4;
    pa_operation* operations[] = {
        pa_context_get_server_info(context, serverInfo, this),
        pa_context_get_sink_info_list(context, sinkInfo, this),
        pa_context_get_source_info_list(context, sourceInfo, this),
        pa_context_get_sink_input_info_list(context, sinkInputInfo, this),
    };
    for (pa_operation* operation : operations) {
        if (operation)
            pa_operation_unref(operation);
        else
            --outstanding; // the context has failed; connectionLost() clears the state
    }
    if (outstanding == 0)
        refreshing = false;
}

void PulseAudioHardware::Impl::finishOne()
{
    if (--outstanding > 0)
        return;
    apply(std::move(pending));
    pending = ServerState {};
    refreshing = false;
    ++refreshEnds;
    connection->signal();
    if (std::exchange(refreshAgain, false))
        startRefresh();
}

void PulseAudioHardware::Impl::connectionLost()
{
    logAudio("Lost the connection to the PulseAudio server: " + connection->lastError(), true);
    apply(ServerState {});
    for (auto& [id, capture] : captures)
        stopCapture(*capture);
    {
        PulseConnection::Lock captureLock(*captureConnection);
        spareStreams->clear();
    }
    refreshing = false;
    refreshAgain = false;
    connection->signal();
}

void PulseAudioHardware::Impl::captureConnectionLost()
{
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(connection->context())))
        return; // the server went: connectionLost() takes the captures down
    PulseConnection::Lock captureLock(*captureConnection);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(captureConnection->context())))
        return;
    logAudio("Lost the capture connection to the PulseAudio server: " + captureConnection->lastError()
            + "; connecting again.",
        true);
    // Its streams ended with it; the held applications stay on the private sink meanwhile.
    for (auto& [id, capture] : captures) {
        capture->streams.clear();
        capture->endedKeys.clear();
        capture->clock->setFeeds({});
    }
    spareStreams->clear();
    if (auto reconnected = captureConnection->reconnect(); !reconnected) {
        logAudio("The capture cannot record again: " + reconnected.error().message, true);
        for (auto& [id, capture] : captures)
            stopCapture(*capture);
        return;
    }
    logAudio("The capture connection is back; the captures record again.");
    reconcileAll();
}

void PulseAudioHardware::Impl::apply(ServerState state)
{
    server = std::move(state);
    Posts posts;
    {
        std::lock_guard guard(stateLock);
        std::map<AudioObjectID, PropertyMap> next;
        for (AudioObjectID id : aggregates)
            next[id] = objects[id];
        for (const auto& [id, tap] : taps)
            next[id] = objects[id];
        bindings.clear();

        std::vector<AudioObjectID> devices;
        auto addDevice = [&](const ServerDevice& d, bool output) {
            const AudioObjectID id = idFor((output ? "sink:" : "source:") + d.name);
            const PulseDeviceTraits traits = classifyPulseDevice(d.properties, d.activePort);
            PropertyMap& p = next[id];
            p[globalAddress(kObjectClass)] = { audio_class::kDevice };
            p[globalAddress(kName)] = { d.description };
            p[globalAddress(kDeviceUID)] = { d.name };
            p[globalAddress(kTransportType)] = { traits.transport };
            p[globalAddress(kDeviceIsAlive)] = { std::uint32_t { 1 } };
            p[globalAddress(kDeviceIsHidden)] = { std::uint32_t { 0 } };
            p[globalAddress(kNominalSampleRate)] = { d.rate };
            p[globalAddress(kBufferFrameSize)] = { cycleFramesAt(d.rate) };
            const StreamConfiguration configuration { { d.channels } };
            const StreamFormat format = StreamFormat::interleavedFloat(d.rate, d.channels);
            if (output) {
                p[outputAddress(kStreamConfiguration)] = { configuration };
                p[outputAddress(kStreamFormat)] = { format };
                p[inputAddress(kStreamConfiguration)] = { StreamConfiguration {} };
                if (traits.dataSource)
                    p[outputAddress(kDataSource)] = { *traits.dataSource };
                if (traits.jackConnected)
                    p[outputAddress(kJackIsConnected)] = { std::uint32_t { *traits.jackConnected } };
                p[outputAddress(kMute)] = { std::uint32_t { d.mute }, true };
                p[outputAddress(kVirtualMainVolume)] = { d.volume, true };
                p[outputAddress(kLatency)] = { d.latencyFrames };
            } else {
                p[inputAddress(kStreamConfiguration)] = { configuration };
                p[inputAddress(kStreamFormat)] = { format };
                p[outputAddress(kStreamConfiguration)] = { StreamConfiguration {} };
                p[inputAddress(kLatency)] = { d.latencyFrames };
                p[inputAddress(kSafetyOffset)] = { std::uint32_t { 0 } };
            }
            bindings[id] = DeviceBinding { output, d.name, d.rate, d.channels };
            devices.push_back(id);
            return id;
        };
        AudioObjectID defaultOutput = kAudioObjectUnknown;
        AudioObjectID defaultInput = kAudioObjectUnknown;
        std::vector<std::pair<AudioObjectID, const ServerDevice*>> outputs;
        std::vector<std::pair<AudioObjectID, const ServerDevice*>> inputs;
        for (const ServerDevice& sink : server.sinks) {
            if (sink.name == privateSink->name())
                continue; // ours, and silent by design
            const AudioObjectID id = addDevice(sink, true);
            outputs.emplace_back(id, &sink);
            if (sink.name == server.defaultSink)
                defaultOutput = id;
        }
        for (const ServerDevice& source : server.sources) {
            if (source.isMonitor)
                continue;
            const AudioObjectID id = addDevice(source, false);
            inputs.emplace_back(id, &source);
            if (source.name == server.defaultSource)
                defaultInput = id;
        }
        auto relate = [&](const auto& devices, const auto& others) {
            for (const auto& [id, device] : devices) {
                AudioObjectList related;
                for (const auto& [otherID, other] : others)
                    if (sameHardware(*device, *other))
                        related.push_back(otherID);
                next[id][globalAddress(kRelatedDevices)] = { std::move(related) };
            }
        };
        relate(outputs, inputs);
        relate(inputs, outputs);

        // Processes: one per PID with sink inputs, and this program.
        struct Grouped {
            std::string bundleID;
            bool running = false;
        };
        std::map<std::int32_t, Grouped> grouped;
        grouped[ownPID].bundleID = kOwnBundleID;
        for (const auto& [index, input] : server.sinkInputs) {
            if (!input.hasClient || !input.pid)
                continue;
            Grouped& g = grouped[*input.pid];
            if (g.bundleID.empty())
                g.bundleID = !input.applicationID.empty() ? input.applicationID : input.binary;
            g.running = g.running || !input.corked;
        }
        processByPID.clear();
        std::vector<AudioObjectID> processes;
        for (AudioObjectID id : processList) // those that stay keep their place
            for (const auto& [pid, g] : grouped)
                if (auto known = idsByKey.find("pid:" + std::to_string(pid));
                    known != idsByKey.end() && known->second == id)
                    processes.push_back(id);
        for (const auto& [pid, g] : grouped) {
            const AudioObjectID id = idFor("pid:" + std::to_string(pid));
            processByPID[pid] = id;
            if (std::find(processes.begin(), processes.end(), id) == processes.end())
                processes.push_back(id);
            PropertyMap& p = next[id];
            p[globalAddress(kObjectClass)] = { audio_class::kProcess };
            p[globalAddress(kProcessPID)] = { std::uint32_t(pid) };
            p[globalAddress(kProcessBundleID)] = { g.bundleID };
            p[globalAddress(kProcessIsRunningOutput)] = { std::uint32_t { g.running } };
        }

        for (const auto& [id, map] : objects)
            diff(posts, id, map, next.contains(id) ? next.at(id) : PropertyMap {});
        for (const auto& [id, map] : next)
            if (!objects.contains(id))
                diff(posts, id, PropertyMap {}, map);
        objects = std::move(next);
        deviceList = std::move(devices);
        processList = std::move(processes);
        setSystem(posts, kDeviceList, currentDeviceList());
        setSystem(posts, kDefaultOutputDevice, reportedDefault(kDefaultOutputDevice, defaultOutput));
        setSystem(posts, kDefaultInputDevice, reportedDefault(kDefaultInputDevice, defaultInput));
        setSystem(posts, kProcessObjectList, processList);
    }
    reconcileAll();
    posts.post();
}

// --- Captures ---

void PulseAudioHardware::Impl::stopCapture(Capture& capture)
{
    PulseConnection::Lock captureLock(*captureConnection);
    for (auto& proc : capture.procs)
        proc->started = false;
    const bool wasRunning = std::exchange(capture.running, false);
    capture.clock->stop();
    reconcile(capture);
    // The measure of the trade of reading, processing and sending on one thread (docs/audio-layer.md).
    if (wasRunning)
        logAudio("Capture stopped; the capture thread was away from its polls "
            + std::to_string(captureConnection->longestAbsence().count()) + " us at most so far");
}

// An aggregate's IO cycle, down to a millisecond and up to the one it was made with; the clock
// reads promptly while it is shortened.
AudioStatus PulseAudioHardware::Impl::setCaptureCycle(AudioObjectID device, const PropertyValue& value)
{
    const auto* frames = std::get_if<std::uint32_t>(&value);
    PulseConnection::Lock lock(*connection);
    auto it = captures.find(device);
    if (it == captures.end() || it->second->kind != Capture::Kind::aggregate) {
        std::lock_guard guard(stateLock);
        return exists(device) ? kAudioStatusIllegalOperation : kAudioStatusBadObject;
    }
    if (!frames)
        return kAudioStatusBadPropertySize;
    Capture& capture = *it->second;
    if (*frames < std::uint32_t(capture.rate / 1000) || *frames > cycleFramesAt(capture.rate))
        return kAudioStatusIllegalOperation;
    {
        PulseConnection::Lock captureLock(*captureConnection);
        capture.clock->setCycleFrames(*frames);
        capture.wantFragments();
    }
    Posts posts;
    {
        std::lock_guard guard(stateLock);
        PropertyEntry& entry = objects[device][globalAddress(kBufferFrameSize)];
        if (entry.value != value) {
            entry.value = value;
            collect(posts, device, globalAddress(kBufferFrameSize));
        }
    }
    posts.post();
    return kAudioStatusOK;
}

void PulseAudioHardware::Impl::reconcile(Capture& capture)
{
    PulseConnection::Lock captureLock(*captureConnection);
    std::map<std::string, PulseRecordStream::Options> desired;
    std::map<std::string, bool> corked; // by stream key, for the streams of sink inputs
    std::set<std::uint32_t> mutedNow;
    auto options = [&](std::string sourceName, std::optional<std::uint32_t> sinkInput) {
        PulseRecordStream::Options o;
        o.sourceName = std::move(sourceName);
        o.monitoredSinkInput = sinkInput;
        o.sampleRate = capture.rate;
        o.channels = capture.channels;
        o.fragmentFrames = capture.clock->fragmentFrames();
        o.onEnded = [this] { streamEnded(); };
        return o;
    };

    if (capture.running && capture.kind == Capture::Kind::source) {
        if (server.source(capture.sourceName))
            desired.emplace("src:" + capture.sourceName, options(capture.sourceName, std::nullopt));
    } else if (capture.running && capture.kind == Capture::Kind::aggregate) {
        std::vector<ProcessTapDescription> live;
        std::map<std::int32_t, AudioObjectID> processes;
        {
            std::lock_guard guard(stateLock);
            for (const auto& uuid : capture.tapUUIDs)
                for (const auto& [id, tap] : taps)
                    if (tap.uuid == uuid)
                        live.push_back(tap);
            processes = processByPID;
        }
        auto hears = [&](const ProcessTapDescription& tap, const ServerSinkInput& input) {
            std::optional<AudioObjectID> process;
            if (input.pid)
                if (auto it = processes.find(*input.pid); it != processes.end())
                    process = it->second;
            const bool listed
                = process && std::find(tap.processes.begin(), tap.processes.end(), *process) != tap.processes.end();
            if (tap.kind == ProcessTapDescription::Kind::mixdownOf)
                return listed;
            // A global tap never hears this program's own streams (its local outputs).
            return !listed && input.pid != ownPID;
        };
        for (const auto& [index, input] : server.sinkInputs) {
            if (!input.hasClient)
                continue;
            bool heard = false;
            bool muted = false;
            for (const auto& tap : live) {
                if (!hears(tap, input))
                    continue;
                heard = true;
                muted = muted || tap.muteBehavior == TapMuteBehavior::mutedWhenTapped;
            }
            const ServerDevice* sink = server.sinkAt(input.sink);
            if (!heard || !sink)
                continue;
            if (muted) {
                mutedNow.insert(index);
                if (capture.held.insert(index).second)
                    privateSink->hold(index, sink->name, [this] { requestRefresh(); });
                // Recorded once the move is done (a move ends the streams on the old sink); a stream
                // that refuses to move, or keeps going elsewhere, is recorded where it plays, heard
                // but not muted, rather than never heard at all.
                if (sink->name != privateSink->name()) {
                    privateSink->strayed(index, sink->name);
                    if (!privateSink->refusedMove(index))
                        continue;
                }
            }
            const std::string key = "si:" + std::to_string(index) + "@" + std::to_string(sink->index);
            desired.emplace(key, options(sink->monitorSource, index));
            corked[key] = input.corked;
        }
    }

    for (auto it = capture.held.begin(); it != capture.held.end();) {
        if (mutedNow.contains(*it)) {
            ++it;
            continue;
        }
        if (server.sinkInputs.contains(*it))
            privateSink->release(*it);
        else
            privateSink->forget(*it);
        it = capture.held.erase(it);
    }

    for (auto it = capture.streams.begin(); it != capture.streams.end();) {
        auto& [stream, feed] = it->second;
        // The server ends a sink input's streams when it moves the input, and one moved away and
        // back between two reads of the server keeps its key: a stream that had started is
        // recorded again while its key stands. One refused from the start waits for its key to change.
        if (stream->hasEnded() && !stream->endedAfterStarting())
            capture.endedKeys.insert(it->first);
        if (!desired.contains(it->first) || stream->hasEnded()) {
            stream->removeReader(feed);
            if (!stream->hasReaders())
                spareStreams->keep(it->first, std::move(stream));
            it = capture.streams.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(capture.endedKeys, [&](const std::string& key) { return !desired.contains(key); });
    for (auto& [key, o] : desired) {
        if (capture.streams.contains(key) || capture.endedKeys.contains(key))
            continue;
        if (auto stream = recordingOf(key, std::move(o))) {
            // The clock outlives the reader: both belong to the capture, which removes it first.
            auto feed = stream->addReader(
                [clock = capture.clock.get()] { clock->dataArrived(); }, capture.clock->fragmentFrames());
            capture.streams.emplace(key, Capture::Recorded { std::move(stream), std::move(feed) });
        } else {
            logAudio("Cannot record " + key + ": " + captureConnection->lastError(), true);
        }
    }
    std::vector<std::shared_ptr<PulseRecordStream::Feed>> feeds;
    for (auto& [key, recorded] : capture.streams) {
        // A corked sink input sends nothing: the clock does not wait for it.
        recorded.stream->setCorked(corked.contains(key) && corked[key]);
        feeds.push_back(recorded.feed);
    }
    capture.clock->setFeeds(std::move(feeds));
}

std::shared_ptr<PulseRecordStream> PulseAudioHardware::Impl::recordingOf(
    const std::string& key, PulseRecordStream::Options options)
{
    // Another capture's stream of the same audio, one kept since the last capture let it go, or
    // a new one.
    for (auto& [id, other] : captures)
        if (auto it = other->streams.find(key); it != other->streams.end() && !it->second.stream->hasEnded())
            return it->second.stream;
    if (auto spare = spareStreams->take(key))
        return spare;
    return PulseRecordStream::open(*captureConnection, std::move(options));
}

void PulseAudioHardware::Impl::streamEnded()
{
    underControlLock([](Impl& impl) { impl.requestRefresh(); });
}

PulseAudioHardware::Impl::~Impl()
{
    PulseConnection::Lock lock(*connection);
    connection->setOnFailure(nullptr);
    captureConnection->setOnFailure(nullptr);
    pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
    // A read under way calls back into this object: let it finish (output streams may keep the
    // connection running after us).
    refreshAgain = false;
    while (refreshing && PA_CONTEXT_IS_GOOD(pa_context_get_state(connection->context())))
        connection->wait();
    {
        PulseConnection::Lock captureLock(*captureConnection);
        for (auto& [id, capture] : captures) {
            capture->running = false;
            capture->clock->stop();
            capture->streams.clear();
        }
        clocks.clear();
        captures.clear();
        spareStreams.reset();
    }
    privateSink->unload();
}

// --- Facade ---

Result<std::shared_ptr<PulseAudioHardware>> PulseAudioHardware::create()
{
    auto connected = PulseConnection::connect("Tandrel");
    if (!connected.ok()) {
        logAudio(connected.error().message, true);
        return connected.error();
    }
    auto captureConnected = PulseConnection::connect("Tandrel", "PulseCapture");
    if (!captureConnected.ok()) {
        logAudio(captureConnected.error().message, true);
        return captureConnected.error();
    }
    auto impl = std::make_shared<Impl>();
    impl->self = impl;
    impl->connection = std::shared_ptr<PulseConnection>(std::move(connected.value()));
    impl->captureConnection = std::shared_ptr<PulseConnection>(std::move(captureConnected.value()));
    impl->privateSink = std::make_unique<PulsePrivateSink>(*impl->connection);
    impl->spareStreams = std::make_unique<PulseSpareStreams>(*impl->captureConnection, kSpareStreamLife);
    impl->connection->setOnFailure([raw = impl.get()] { raw->connectionLost(); });
    impl->captureConnection->setOnFailure(
        [raw = impl.get()] { raw->underControlLock([](Impl& impl) { impl.captureConnectionLost(); }); });
    {
        PulseConnection::Lock lock(*impl->connection);
        impl->privateSink->unloadLeftovers();
        impl->subscribe();
        impl->requestRefresh();
        while (impl->refreshEnds == 0 && PA_CONTEXT_IS_GOOD(pa_context_get_state(impl->connection->context())))
            impl->connection->wait();
        if (impl->refreshEnds == 0)
            return Error { "PulseAudio", -1,
                "The PulseAudio server closed the connection: " + impl->connection->lastError() + "." };
    }
    return std::shared_ptr<PulseAudioHardware>(new PulseAudioHardware(std::move(impl)));
}

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

PulseAudioHardware::~PulseAudioHardware() = default;

std::string PulseAudioHardware::privateSinkName() const
{
    return impl_->privateSink->name();
}

void PulseAudioHardware::synchronize()
{
    if (impl_->refusedHere("synchronize"))
        return;
    PulseConnection::Lock lock(*impl_->connection);
    impl_->requestRefresh();
    // The read that answers is the one just started, or the one queued behind a read under way.
    const std::uint64_t target = impl_->refreshStarts + (impl_->refreshAgain ? 1 : 0);
    while (impl_->refreshEnds < target && PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->connection->context())))
        impl_->connection->wait();
}

bool PulseAudioHardware::hasProperty(AudioObjectID object, const PropertyAddress& address)
{
    std::lock_guard guard(impl_->stateLock);
    if (object == kAudioSystemObject && address == globalAddress(kTranslatePIDToProcessObject))
        return true;
    if (object == kAudioSystemObject && address == globalAddress(kObjectClass))
        return true;
    return impl_->find(object, address) != nullptr;
}

Result<bool> PulseAudioHardware::isPropertySettable(AudioObjectID object, const PropertyAddress& address)
{
    std::lock_guard guard(impl_->stateLock);
    const std::string what = "settability of " + fourCCText(address.selector);
    if (!impl_->exists(object))
        return statusError(kAudioStatusBadObject, what);
    if (object == kAudioSystemObject
        && (address == globalAddress(kDefaultOutputDevice) || address == globalAddress(kDefaultInputDevice)))
        return true;
    const PropertyEntry* entry = impl_->find(object, address);
    if (!entry)
        return statusError(kAudioStatusUnknownProperty, what);
    return entry->settable;
}

Result<PropertyValue> PulseAudioHardware::getProperty(
    AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier)
{
    std::lock_guard guard(impl_->stateLock);
    const std::string what = "read of " + fourCCText(address.selector);
    if (!impl_->exists(object))
        return statusError(kAudioStatusBadObject, what);
    if (object == kAudioSystemObject) {
        if (address == globalAddress(kObjectClass))
            return PropertyValue { audio_class::kSystem };
        if (address == globalAddress(kTranslatePIDToProcessObject)) {
            if (!qualifier)
                return statusError(kAudioStatusBadPropertySize, "PID translation without a PID");
            auto it = impl_->processByPID.find(std::int32_t(*qualifier));
            return PropertyValue { it == impl_->processByPID.end() ? kAudioObjectUnknown : it->second };
        }
    }
    const PropertyEntry* entry = impl_->find(object, address);
    if (!entry)
        return statusError(kAudioStatusUnknownProperty, what);
    return entry->value;
}

AudioStatus PulseAudioHardware::setProperty(
    AudioObjectID object, const PropertyAddress& address, const PropertyValue& value)
{
    Impl& impl = *impl_;
    if (impl.refusedHere("setProperty"))
        return kAudioStatusIllegalOperation;
    const bool isDefault = object == kAudioSystemObject
        && (address == globalAddress(kDefaultOutputDevice) || address == globalAddress(kDefaultInputDevice));
    if (address == globalAddress(kBufferFrameSize))
        return impl.setCaptureCycle(object, value);
    std::string name;
    std::uint32_t channels = 2;
    {
        std::lock_guard guard(impl.stateLock);
        if (!impl.exists(object))
            return kAudioStatusBadObject;
        const PropertyEntry* entry = impl.find(object, address);
        if (!isDefault) {
            if (!entry)
                return kAudioStatusUnknownProperty;
            if (!entry->settable)
                return kAudioStatusIllegalOperation;
            if (entry->value.index() != value.index())
                return kAudioStatusBadPropertySize;
            if (entry->value == value)
                return kAudioStatusOK; // a write that changes nothing tells no listener
            name = impl.bindings.at(object).name;
            channels = impl.bindings.at(object).channels;
        } else {
            const auto* id = std::get_if<std::uint32_t>(&value);
            if (!id)
                return kAudioStatusBadPropertySize;
            auto binding = impl.bindings.find(*id);
            const bool output = address.selector == kDefaultOutputDevice;
            if (binding == impl.bindings.end() || binding->second.isOutput != output)
                return kAudioStatusBadDevice;
            name = binding->second.name;
        }
    }

    pa_context* context = impl.connection->context();
    bool done = false;
    {
        PulseConnection::Lock lock(*impl.connection);
        done = impl.connection->awaitSuccess([&](auto answer, void* userdata) -> pa_operation* {
            if (address.selector == kDefaultOutputDevice)
                return pa_context_set_default_sink(context, name.c_str(), answer, userdata);
            if (address.selector == kDefaultInputDevice)
                return pa_context_set_default_source(context, name.c_str(), answer, userdata);
            if (address.selector == kMute)
                return pa_context_set_sink_mute_by_name(
                    context, name.c_str(), std::get<std::uint32_t>(value) != 0 ? 1 : 0, answer, userdata);
            pa_cvolume volume;
            const auto level
                = pa_volume_t(std::lround(std::clamp(std::get<float>(value), 0.0f, 1.0f) * PA_VOLUME_NORM));
            pa_cvolume_set(&volume, channels, level);
            return pa_context_set_sink_volume_by_name(context, name.c_str(), &volume, answer, userdata);
        });
    }
    if (!done)
        return kAudioStatusUnknownError;

    // The server's event brings the same value later; readers see it at once.
    Posts posts;
    {
        std::lock_guard guard(impl.stateLock);
        if (isDefault) {
            impl.writtenDefaults[address.selector]
                = { std::get<std::uint32_t>(value), std::chrono::steady_clock::now() + std::chrono::seconds(2) };
            impl.setSystem(posts, address.selector, value);
        } else if (auto it = impl.objects.find(object); it != impl.objects.end()) {
            PropertyEntry& entry = it->second[address];
            if (entry.value != value) {
                entry.value = value;
                impl.collect(posts, object, address);
            }
        }
    }
    posts.post();
    return kAudioStatusOK;
}

Result<PropertyListenerToken> PulseAudioHardware::addPropertyListener(AudioObjectID object,
    const PropertyAddress& address, std::shared_ptr<DispatchQueue> queue, PropertyListener listener)
{
    std::lock_guard guard(impl_->stateLock);
    if (!impl_->exists(object))
        return statusError(kAudioStatusBadObject, "listener on " + fourCCText(address.selector));
    return impl_->listeners.add(object, address, std::move(queue), std::move(listener));
}

AudioStatus PulseAudioHardware::removePropertyListener(const PropertyListenerToken& token)
{
    std::lock_guard guard(impl_->stateLock);
    return impl_->listeners.remove(token);
}

Result<AudioObjectID> PulseAudioHardware::createProcessTap(const ProcessTapDescription& description)
{
    std::lock_guard guard(impl_->stateLock);
    // As on other systems, a tap naming an object that is not a live process fails.
    for (AudioObjectID process : description.processes)
        if (std::find(impl_->processList.begin(), impl_->processList.end(), process) == impl_->processList.end())
            return statusError(kAudioStatusBadObject, "process tap creation");
    const AudioObjectID id = impl_->nextObjectID++;
    PropertyMap& p = impl_->objects[id];
    p[globalAddress(kObjectClass)] = { audio_class::kProcessTap };
    p[globalAddress(kName)] = { description.name };
    impl_->taps.emplace(id, description);
    return id;
}

AudioStatus PulseAudioHardware::destroyProcessTap(AudioObjectID tap)
{
    if (impl_->refusedHere("destroyProcessTap"))
        return kAudioStatusIllegalOperation;
    PulseConnection::Lock lock(*impl_->connection);
    {
        std::lock_guard guard(impl_->stateLock);
        if (impl_->taps.erase(tap) == 0)
            return kAudioStatusBadObject;
        impl_->objects.erase(tap);
    }
    impl_->reconcileAll(); // an aggregate stops hearing the tap, and stops muting for it
    return kAudioStatusOK;
}

Result<AudioObjectID> PulseAudioHardware::createAggregateDevice(const AggregateDeviceDescription& description)
{
    if (impl_->refusedHere("createAggregateDevice"))
        return statusError(kAudioStatusIllegalOperation, "aggregate device creation");
    auto capture = std::make_shared<Capture>(impl_->captureConnection);
    capture->kind = Capture::Kind::aggregate;
    AudioObjectID id = kAudioObjectUnknown;
    Posts posts;
    PulseConnection::Lock lock(*impl_->connection);
    PulseConnection::Lock captureLock(*impl_->captureConnection);
    {
        std::lock_guard guard(impl_->stateLock);
        for (const auto& tap : description.taps) {
            const bool live = std::any_of(impl_->taps.begin(), impl_->taps.end(),
                [&](const auto& entry) { return entry.second.uuid == tap.uuid; });
            if (!live)
                return statusError(kAudioStatusBadObject, "aggregate device creation");
            capture->tapUUIDs.push_back(tap.uuid);
        }
        // The aggregate runs at the rate of the output device its taps are heard on.
        const auto home = std::get<std::uint32_t>(impl_->system[globalAddress(kDefaultOutputDevice)].value);
        if (auto binding = impl_->bindings.find(home); binding != impl_->bindings.end())
            capture->rate = binding->second.rate;
        capture->channels = 2;
        capture->clock = std::make_unique<PulseCaptureClock>(*impl_->captureConnection, capture->rate, 2,
            cycleFramesAt(capture->rate), fragmentFramesAt(capture->rate, impl_->server.pipeWire));

        id = impl_->nextObjectID++;
        const StreamFormat format = StreamFormat::interleavedFloat(capture->rate, 2);
        PropertyMap& p = impl_->objects[id];
        p[globalAddress(kObjectClass)] = { audio_class::kAggregateDevice };
        p[globalAddress(kName)] = { description.name };
        p[globalAddress(kDeviceUID)] = { description.uid };
        p[globalAddress(kTransportType)] = { audio_transport::kAggregate };
        p[globalAddress(kDeviceIsAlive)] = { std::uint32_t { 1 } };
        p[globalAddress(kDeviceIsHidden)] = { std::uint32_t { 0 } };
        p[globalAddress(kNominalSampleRate)] = { capture->rate };
        p[globalAddress(kBufferFrameSize)] = { cycleFramesAt(capture->rate), true };
        p[inputAddress(kStreamConfiguration)] = { StreamConfiguration { { 2 } } };
        p[outputAddress(kStreamConfiguration)] = { StreamConfiguration {} };
        p[inputAddress(kStreamFormat)] = { format };
        impl_->aggregates.push_back(id);
        impl_->setSystem(posts, kDeviceList, impl_->currentDeviceList());
    }
    impl_->clocks.emplace(id, capture->clock.get());
    impl_->captures.emplace(id, std::move(capture));
    posts.post();
    return id;
}

AudioStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID device)
{
    if (impl_->refusedHere("destroyAggregateDevice"))
        return kAudioStatusIllegalOperation;
    Posts posts;
    PulseConnection::Lock lock(*impl_->connection);
    auto it = impl_->captures.find(device);
    if (it == impl_->captures.end() || it->second->kind != Capture::Kind::aggregate)
        return kAudioStatusBadDevice;
    impl_->stopCapture(*it->second);
    {
        PulseConnection::Lock captureLock(*impl_->captureConnection);
        impl_->clocks.erase(device);
    }
    impl_->captures.erase(it);
    {
        std::lock_guard guard(impl_->stateLock);
        impl_->objects.erase(device);
        std::erase(impl_->aggregates, device);
        impl_->setSystem(posts, kDeviceList, impl_->currentDeviceList());
    }
    posts.post();
    return kAudioStatusOK;
}

Result<IOProcID> PulseAudioHardware::createIOProc(
    AudioObjectID device, std::shared_ptr<DispatchQueue> queue, IOProcBlock block)
{
    if (impl_->refusedHere("createIOProc"))
        return statusError(kAudioStatusIllegalOperation, "IO proc creation");
    PulseConnection::Lock lock(*impl_->connection);
    PulseConnection::Lock captureLock(*impl_->captureConnection);
    auto it = impl_->captures.find(device);
    if (it == impl_->captures.end()) {
        // A device of the server: a microphone's IO procs record it; an output device's only tick.
        std::lock_guard guard(impl_->stateLock);
        auto binding = impl_->bindings.find(device);
        if (binding == impl_->bindings.end())
            return statusError(kAudioStatusBadDevice, "IO proc creation");
        auto capture = std::make_shared<Capture>(impl_->captureConnection);
        capture->kind = binding->second.isOutput ? Capture::Kind::clockOnly : Capture::Kind::source;
        capture->sourceName = binding->second.name;
        capture->rate = binding->second.rate;
        capture->channels = binding->second.isOutput ? 0 : binding->second.channels;
        capture->clock = std::make_unique<PulseCaptureClock>(*impl_->captureConnection, capture->rate,
            capture->channels, cycleFramesAt(capture->rate), fragmentFramesAt(capture->rate, impl_->server.pipeWire));
        impl_->clocks.emplace(device, capture->clock.get());
        it = impl_->captures.emplace(device, std::move(capture)).first;
    }
    if (!block)
        return statusError(kAudioStatusIllegalOperation, "IO proc creation");
    Capture& capture = *it->second;
    auto proc = std::make_shared<PulseCaptureClock::IOProc>();
    {
        std::lock_guard guard(impl_->stateLock);
        proc->id = impl_->nextIOProcID++;
    }
    proc->queue = std::move(queue);
    proc->block = std::move(block);
    capture.procs.push_back(proc);
    capture.clock->setIOProcs(capture.procs);
    return proc->id;
}

AudioStatus PulseAudioHardware::destroyIOProc(AudioObjectID device, IOProcID proc)
{
    return impl_->withIOProc(device, proc, [&](Capture& capture, auto entry) {
        (*entry)->started = false;
        capture.procs.erase(entry);
        {
            PulseConnection::Lock captureLock(*impl_->captureConnection);
            capture.clock->setIOProcs(capture.procs);
        }
        if (capture.running && !capture.anyStarted())
            impl_->stopCapture(capture);
        if (capture.kind != Capture::Kind::aggregate && capture.procs.empty()) {
            {
                PulseConnection::Lock captureLock(*impl_->captureConnection);
                impl_->clocks.erase(device);
            }
            impl_->captures.erase(device);
        }
        return kAudioStatusOK;
    });
}

AudioStatus PulseAudioHardware::startDevice(AudioObjectID device, IOProcID proc)
{
    return impl_->withIOProc(device, proc, [&](Capture& capture, auto entry) {
        if (capture.kind == Capture::Kind::aggregate) {
            bool mutes = false;
            {
                std::lock_guard guard(impl_->stateLock);
                for (const auto& [id, tap] : impl_->taps)
                    if (tap.muteBehavior == TapMuteBehavior::mutedWhenTapped
                        && std::find(capture.tapUUIDs.begin(), capture.tapUUIDs.end(), tap.uuid)
                            != capture.tapUUIDs.end())
                        mutes = true;
            }
            if (mutes && !impl_->privateSink->ensureLoaded())
                return kAudioStatusUnknownError;
        }
        (*entry)->started = true;
        if (!capture.running) {
            capture.running = true;
            {
                PulseConnection::Lock captureLock(*impl_->captureConnection);
                capture.clock->start();
            }
            impl_->reconcile(capture);
        }
        return kAudioStatusOK;
    });
}

AudioStatus PulseAudioHardware::stopDevice(AudioObjectID device, IOProcID proc)
{
    return impl_->withIOProc(device, proc, [&](Capture& capture, auto entry) {
        (*entry)->started = false;
        if (capture.running && !capture.anyStarted())
            impl_->stopCapture(capture);
        return kAudioStatusOK;
    });
}

bool PulseAudioHardware::callsEveryCycle(AudioObjectID device)
{
    // The capture lock alone: on its own thread it is free between reads, where a capture's queue
    // runs the watchdog that asks.
    PulseConnection::Lock captureLock(*impl_->captureConnection);
    const auto it = impl_->clocks.find(device);
    return it != impl_->clocks.end() && it->second->isRunning();
}

std::shared_ptr<SerialQueue> PulseAudioHardware::makeInputQueue(std::string label)
{
    return impl_->captureConnection->makeQueue(std::move(label));
}

bool PulseAudioHardware::acceptsCallsOnThisThread() const
{
    return !impl_->onMainloopThread();
}

AudioContinuity::Counts PulseAudioHardware::inputContinuity()
{
    if (impl_->refusedHere("inputContinuity"))
        return {};
    PulseConnection::Lock lock(*impl_->connection);
    AudioContinuity::Counts sum;
    for (const auto& [id, capture] : impl_->captures) {
        const auto counts = capture->clock->continuity().counts();
        sum.insertedStretches += counts.insertedStretches;
        sum.insertedFrames += counts.insertedFrames;
        sum.droppedStretches += counts.droppedStretches;
        sum.droppedFrames += counts.droppedFrames;
    }
    return sum;
}

Result<std::shared_ptr<AudioOutputStream>> PulseAudioHardware::createOutputStream()
{
    auto resolver = [weak = std::weak_ptr<Impl>(impl_)](AudioObjectID device) -> std::optional<std::string> {
        auto impl = weak.lock();
        if (!impl)
            return std::nullopt;
        std::lock_guard guard(impl->stateLock);
        auto it = impl->bindings.find(device);
        if (it == impl->bindings.end() || !it->second.isOutput)
            return std::nullopt;
        return it->second.name;
    };
    return std::shared_ptr<AudioOutputStream>(
        std::make_shared<PulseOutputStream>(
            impl_->connection, impl_->captureConnection, std::move(resolver), impl_->events));
}

} // namespace tandrel
