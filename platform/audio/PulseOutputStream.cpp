#include "platform/audio/PulseOutputStream.h"

#include "platform/audio/AudioHardware.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tandrel {

namespace {

using WriteAhead = AudioOutputStream::WriteAhead;

// How far the server keeps the stream written ahead (the sink's latency included), and how much it
// asks for at a time (it asks once that much is missing). Per cycle: 40 ms, low latency without
// underruns on a loaded machine, refilled every 10 ms; with 30 ms in hand when the server asks, a
// read batch of the mainloop would starve it, so such a stream is served at once (prompt service).
// In batches: 120 ms, refilled every 40 ms, with 80 ms in hand when the server asks, which outlasts
// a read batch: no prompt service, and the writer wakes a quarter as often. As a player: a second,
// asked for in halves, so that at least half a second is always in hand; that outlasts a stall of
// the writer or of the server's thread that takes in what it writes (PipeWire's).
// Both servers ask the sink for (target - 2 × request) / 2 of latency for such a stream, and
// PipeWire runs its whole graph at the smallest latency asked for: batches and the player's halves
// both keep that at 20 ms, where a second asked for in small requests would slow every stream's
// cycle, and switch it back and forth as captures come and go (which cost the monitor streams up
// to a second of audio).
struct WriteAheadTimes {
    std::chrono::microseconds target;
    std::chrono::microseconds request;
};
constexpr WriteAheadTimes kPerCycle { std::chrono::milliseconds(40), std::chrono::milliseconds(10) };
constexpr WriteAheadTimes kBatches { std::chrono::milliseconds(120), std::chrono::milliseconds(40) };
constexpr WriteAheadTimes kPlayer { std::chrono::milliseconds(1000), std::chrono::milliseconds(480) };
static_assert(kPlayer.target - 2 * kPlayer.request == kBatches.target - 2 * kBatches.request);
static_assert(kPlayer.target - 2 * kPlayer.request <= std::chrono::milliseconds(40));

constexpr const WriteAheadTimes& timesOf(WriteAhead writeAhead)
{
    switch (writeAhead) {
    case WriteAhead::batches:
        return kBatches;
    case WriteAhead::player:
        return kPlayer;
    case WriteAhead::perCycle:
        break;
    }
    return kPerCycle;
}

pa_buffer_attr bufferAttributes(WriteAhead writeAhead, const pa_sample_spec& sampleSpec)
{
    const WriteAheadTimes& times = timesOf(writeAhead);
    pa_buffer_attr attributes {};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(pa_usec_to_bytes(pa_usec_t(times.target.count()), &sampleSpec));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(pa_usec_to_bytes(pa_usec_t(times.request.count()), &sampleSpec));
    attributes.fragsize = std::uint32_t(-1);
    return attributes;
}

// What writing ahead adds to the delay of audio that waits for the stream's requests in a source
// holding its level before each request (a cushion): the server holds the target less half a
// request on average, and the source, drained a request at a time, half a request less than that
// level. Together: the target less a request, what is in hand when the server asks.
constexpr std::chrono::microseconds addedDelay(WriteAhead writeAhead)
{
    const WriteAheadTimes& times = timesOf(writeAhead);
    return (times.target - times.request) - (kPerCycle.target - kPerCycle.request);
}

} // namespace

PulseOutputStream::PulseOutputStream(std::shared_ptr<const PulseConnection> connection,
    std::shared_ptr<const PulseConnection> feeding, SinkResolver resolver, std::shared_ptr<DispatchQueue> eventQueue)
    : connection_(std::move(connection))
    , feeding_(std::move(feeding))
    , resolver_(std::move(resolver))
    , eventQueue_(std::move(eventQueue))
{
}

PulseOutputStream::~PulseOutputStream()
{
    PulseConnection::Lock lock(*connection_);
    running_ = false;
    teardownLocked();
}

AudioStatus PulseOutputStream::setDevice(AudioObjectID device)
{
    auto sink = resolver_(device);
    PulseConnection::Lock lock(*connection_);
    if (running_)
        return kAudioStatusIllegalOperation;
    if (!sink)
        return kAudioStatusBadDevice;
    device_ = device;
    sinkName_ = *sink;
    return kAudioStatusOK;
}

AudioObjectID PulseOutputStream::device() const
{
    PulseConnection::Lock lock(*connection_);
    return device_;
}

AudioStatus PulseOutputStream::setSource(const StreamFormat& format, RenderCallback render)
{
    PulseConnection::Lock lock(*connection_);
    if (running_)
        return kAudioStatusIllegalOperation;
    if (!format.isFloat() || format.bitsPerChannel != 32 || format.channelsPerFrame == 0
        || format.channelsPerFrame > PA_CHANNELS_MAX || !(format.sampleRate > 0))
        return kAudioStatusUnsupportedFormat;
    format_ = format;
    render_ = std::move(render);
    return kAudioStatusOK;
}

Status PulseOutputStream::start()
{
    if (connection_->isMainloopThread())
        return audioStatusError(kAudioStatusIllegalOperation, "The output stream cannot start from a render call.");
    // Resolved before taking the mainloop lock: the resolver may hold the last reference to the
    // backend for a moment, and the backend's teardown waits on the server.
    const bool deviceLive = resolver_(device()).has_value();
    PulseConnection::Lock lock(*connection_);
    if (running_)
        return {};
    teardownLocked(); // what a stream that ended left behind
    if (!deviceLive)
        return audioStatusError(kAudioStatusBadDevice, "The output stream has no device.");
    if (!format_ || !render_)
        return audioStatusError(kAudioStatusIllegalOperation, "The output stream has no source.");

    const StreamFormat& format = *format_;
    pa_sample_spec sampleSpec {};
    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
    sampleSpec.rate = std::uint32_t(std::lround(format.sampleRate));
    sampleSpec.channels = std::uint8_t(format.channelsPerFrame);
    pa_channel_map map {};
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);

    // Sized here so that a render never allocates: 100 ms per call at most.
    capacityFrames_ = std::max<std::uint32_t>(sampleSpec.rate / 10, 64);
    storage_.assign(std::size_t(capacityFrames_) * format.channelsPerFrame, 0.0f);
    interleaved_.assign(storage_.size(), 0.0f);
    buffers_.assign(format.bufferCount(), AudioBuffer {});

    stream_ = pa_stream_new(connection_->context(), "Tandrel output", &sampleSpec, &map);
    if (!stream_)
        return audioStatusError(
            kAudioStatusUnknownError, "The output stream could not be made: " + connection_->lastError());
    setPromptService(writeAhead_ == WriteAhead::perCycle);
    connection_->raiseForAudio(); // the writer is the mainloop thread
    pa_stream_set_state_callback(stream_, stateChanged, this);
    pa_stream_set_write_callback(stream_, writable, this);
    pa_stream_set_underflow_callback(stream_, ranDry, this);

    const WriteAhead connectedAhead = writeAhead_;
    const pa_buffer_attr attributes = bufferAttributes(connectedAhead, sampleSpec);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_FAIL_ON_SUSPEND);
    running_ = true;
    ready_ = false;
    if (pa_stream_connect_playback(stream_, sinkName_.c_str(), &attributes, flags, nullptr, nullptr) < 0) {
        running_ = false;
        const std::string reason = connection_->lastError();
        teardownLocked();
        return audioStatusError(kAudioStatusUnknownError, "The output stream could not start: " + reason + ".");
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            ready_ = true;
            if (writeAhead_ != connectedAhead) // changed while the stream was on its way
                applyWriteAheadLocked();
            return {};
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            running_ = false;
            const std::string reason = connection_->lastError();
            teardownLocked();
            return audioStatusError(kAudioStatusUnknownError, "The output stream could not start: " + reason + ".");
        }
        connection_->wait();
    }
}

void PulseOutputStream::stop()
{
    PulseConnection::Lock lock(*connection_);
    if (!running_.exchange(false))
        return;
    // From inside a render call the stream must outlive the call: it is released by the next
    // start or by the destructor.
    if (!connection_->isMainloopThread())
        teardownLocked();
}

bool PulseOutputStream::isRunning() const
{
    return running_.load();
}

AudioOutputStream::ObserverID PulseOutputStream::addConfigurationObserver(std::function<void()> observer)
{
    std::lock_guard guard(observersLock_);
    const ObserverID id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void PulseOutputStream::removeConfigurationObserver(ObserverID observer)
{
    std::lock_guard guard(observersLock_);
    observers_.erase(observer);
}

void PulseOutputStream::teardownLocked()
{
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    setPromptService(false);
}

// A stream refilled every 10 ms has too little in hand for the capture's read batches: the capture
// connection reads as the server sends while it plays. One written in batches or as a player
// leaves the batching on.
void PulseOutputStream::setPromptService(bool prompt)
{
    if (promptService_ == prompt)
        return;
    promptService_ = prompt;
    // Under our connection's lock: the feeding one comes after it in the lock order.
    PulseConnection::Lock feedingLock(*feeding_);
    if (prompt)
        feeding_->beginPromptService();
    else
        feeding_->endPromptService();
}

void PulseOutputStream::setWriteAhead(WriteAhead writeAhead)
{
    PulseConnection::Lock lock(*connection_);
    if (writeAhead_ == writeAhead)
        return;
    writeAhead_ = writeAhead;
    // A stream on its way to ready is brought to the new sizes by start() once it is ready.
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
        applyWriteAheadLocked();
}

std::uint32_t PulseOutputStream::writeAheadDelayFrames() const
{
    PulseConnection::Lock lock(*connection_);
    if (!format_)
        return 0;
    return std::uint32_t(
        std::lround(format_->sampleRate * std::chrono::duration<double>(addedDelay(writeAhead_)).count()));
}

std::optional<PulseOutputStream::Granted> PulseOutputStream::granted() const
{
    if (connection_->isMainloopThread())
        return std::nullopt; // the answer comes on this thread
    PulseConnection::Lock lock(*connection_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return std::nullopt;
    // The sink's latency for the stream comes with the server's timing report.
    struct Answer {
        const PulseConnection* connection;
        int success = -1;
    } answer { connection_.get() };
    pa_operation* update = pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int success, void* userdata) {
            auto* waiting = static_cast<Answer*>(userdata);
            waiting->success = success;
            waiting->connection->signal();
        },
        &answer);
    connection_->await(update);
    if (!stream_) // stopped meanwhile
        return std::nullopt;
    const pa_timing_info* timing = answer.success > 0 ? pa_stream_get_timing_info(stream_) : nullptr;
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_);
    if (!timing || !attributes)
        return std::nullopt;
    const pa_sample_spec& spec = *pa_stream_get_sample_spec(stream_);
    const std::size_t frameBytes = pa_frame_size(&spec);
    return Granted { std::uint32_t(
                         (attributes->tlength + pa_usec_to_bytes(timing->configured_sink_usec, &spec)) / frameBytes),
        std::uint32_t(attributes->minreq / frameBytes) };
}

void PulseOutputStream::applyWriteAheadLocked()
{
    setPromptService(writeAhead_ == WriteAhead::perCycle);
    const pa_buffer_attr attributes = bufferAttributes(writeAhead_, *pa_stream_get_sample_spec(stream_));
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr))
        pa_operation_unref(operation);
}

void PulseOutputStream::stateChanged(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseOutputStream*>(userdata);
    self->connection_->signal(); // start() waits for the stream to be ready
    // A stream that fails before it is ready (its sink gone or suspended meanwhile) is start()'s
    // error to report, not a change of a running chain.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !self->ready_ || !self->running_.exchange(false))
        return;
    // The sink vanished or was suspended: the chain changed under us.
    self->eventQueue_->async([weak = self->weak_from_this()] {
        if (auto strong = weak.lock())
            strong->tellObservers();
    });
}

void PulseOutputStream::tellObservers()
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard guard(observersLock_);
        for (auto& [id, observer] : observers_)
            observers.push_back(observer);
    }
    for (auto& observer : observers)
        observer();
}

void PulseOutputStream::writable(pa_stream*, std::size_t bytes, void* userdata)
{
    static_cast<PulseOutputStream*>(userdata)->renderInto(bytes);
}

void PulseOutputStream::ranDry(pa_stream*, void* userdata)
{
    static_cast<PulseOutputStream*>(userdata)->underruns_.fetch_add(1);
}

void PulseOutputStream::renderInto(std::size_t bytes)
{
    const StreamFormat& format = *format_;
    const std::uint32_t channels = format.channelsPerFrame;
    const std::size_t frameBytes = sizeof(float) * channels;
    std::size_t framesDue = bytes / frameBytes;
    while (framesDue > 0) {
        const auto frames = std::uint32_t(std::min<std::size_t>(framesDue, capacityFrames_));
        std::fill(storage_.begin(), storage_.begin() + std::ptrdiff_t(frames * channels), 0.0f);
        const std::uint32_t perBuffer = format.channelsPerBuffer();
        for (std::size_t b = 0; b < buffers_.size(); ++b)
            buffers_[b] = AudioBuffer { perBuffer, frames * perBuffer * std::uint32_t(sizeof(float)),
                storage_.data() + b * std::size_t(capacityFrames_) * perBuffer };
        const bool audible = running_.load() && render_(frames, AudioBufferList(buffers_)) == kAudioStatusOK;

        const float* out = storage_.data();
        if (!audible) {
            std::fill(interleaved_.begin(), interleaved_.begin() + std::ptrdiff_t(frames * channels), 0.0f);
            out = interleaved_.data();
        } else if (!format.isInterleaved()) {
            for (std::uint32_t f = 0; f < frames; ++f)
                for (std::uint32_t c = 0; c < channels; ++c)
                    interleaved_[std::size_t(f) * channels + c] = storage_[std::size_t(c) * capacityFrames_ + f];
            out = interleaved_.data();
        }
        if (pa_stream_write(stream_, out, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        framesDue -= frames;
    }
}

} // namespace tandrel
