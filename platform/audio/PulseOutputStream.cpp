#include "platform/audio/PulseOutputStream.h"

#include "platform/audio/AudioHardware.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tandrel {

PulseOutputStream::PulseOutputStream(
    std::shared_ptr<const PulseConnection> connection, SinkResolver resolver, std::shared_ptr<DispatchQueue> eventQueue)
    : connection_(std::move(connection))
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
    connection_->beginPromptService();
    connection_->raiseForAudio(); // the writer is the mainloop thread
    pa_stream_set_state_callback(stream_, stateChanged, this);
    pa_stream_set_write_callback(stream_, writable, this);

    // 40 ms in the server: low latency without underruns on a loaded machine.
    pa_buffer_attr attributes {};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(pa_usec_to_bytes(40000, &sampleSpec));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(pa_usec_to_bytes(10000, &sampleSpec));
    attributes.fragsize = std::uint32_t(-1);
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
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    connection_->endPromptService();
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
