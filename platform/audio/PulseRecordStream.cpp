#include "platform/audio/PulseRecordStream.h"

#include "core/DiagnosticLogger.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace tandrel {

std::unique_ptr<PulseRecordStream> PulseRecordStream::open(const PulseConnection& connection, Options options)
{
    pa_sample_spec sampleSpec {};
    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
    sampleSpec.rate = std::uint32_t(std::lround(options.sampleRate));
    sampleSpec.channels = std::uint8_t(options.channels);
    pa_channel_map map {};
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);

    std::unique_ptr<PulseRecordStream> record(new PulseRecordStream);
    record->stream_ = pa_stream_new(connection.context(), "Tandrel capture", &sampleSpec, &map);
    if (!record->stream_)
        return nullptr;
    record->rate_ = sampleSpec.rate;
    record->fragmentFrames_ = record->askedFrames_ = options.fragmentFrames;
    record->channels_ = options.channels;
    record->onEnded_ = std::move(options.onEnded);
    if (options.monitoredSinkInput)
        pa_stream_set_monitor_stream(record->stream_, *options.monitoredSinkInput);
    pa_stream_set_state_callback(record->stream_, stateChanged, record.get());
    pa_stream_set_read_callback(record->stream_, readable, record.get());
    pa_stream_set_suspended_callback(record->stream_, suspendedChanged, record.get());

    pa_buffer_attr attributes {};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = options.fragmentFrames * std::uint32_t(pa_frame_size(&sampleSpec));
    attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    // Not moved: a monitor belongs to one sink, and the owner decides where to read next.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(record->stream_, options.sourceName.c_str(), &attributes, flags) < 0)
        return nullptr;
    return record;
}

std::shared_ptr<PulseRecordStream::Feed> PulseRecordStream::addReader(
    std::function<void()> onData, std::uint32_t fragmentFrames)
{
    auto feed = std::make_shared<Feed>(state_);
    // One second of room: the clock that reads the ring catches up long before it fills.
    feed->ring = std::make_shared<FrameRing>(rate_, channels_);
    readers_.push_back({ feed, std::move(onData), fragmentFrames });
    askFragment();
    return feed;
}

void PulseRecordStream::setFragmentWanted(const std::shared_ptr<Feed>& feed, std::uint32_t fragmentFrames)
{
    for (Reader& reader : readers_)
        if (reader.feed == feed)
            reader.fragmentFrames = fragmentFrames;
    askFragment();
}

void PulseRecordStream::removeReader(const std::shared_ptr<Feed>& feed)
{
    std::erase_if(readers_, [&](const Reader& reader) { return reader.feed == feed; });
    askFragment();
}

void PulseRecordStream::askFragment()
{
    if (!readers_.empty())
        fragmentFrames_ = std::min_element(readers_.begin(), readers_.end(), [](const Reader& a, const Reader& b) {
            return a.fragmentFrames < b.fragmentFrames;
        })->fragmentFrames;
    // A stream still being set up gets the attributes it was opened with; the change follows
    // once it is ready.
    if (fragmentFrames_ == askedFrames_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    pa_buffer_attr attributes {};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = fragmentFrames_ * std::uint32_t(sizeof(float) * channels_);
    attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    if (auto* operation = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr)) {
        pa_operation_unref(operation);
        askedFrames_ = fragmentFrames_;
    }
}

void PulseRecordStream::setCorked(bool corked)
{
    state_.corked = corked;
    publishState();
}

void PulseRecordStream::publishState()
{
    for (const Reader& reader : readers_) {
        reader.feed->ended = state_.ended;
        reader.feed->suspended = state_.suspended;
        reader.feed->corked = state_.corked;
    }
}

PulseRecordStream::~PulseRecordStream()
{
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PulseRecordStream::stateChanged(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        self->started_ = true;
        // What a reader that stops reading has before the server drops audio: the measure of how
        // long the capture thread may be away from its reads.
        if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream)) {
            const double milliseconds = 1000.0 * double(granted->maxlength) / double(sizeof(float) * self->channels_)
                / double(self->rate_);
            DiagnosticLogger::shared().log(LogCategory::capture,
                "Record stream ready: the server keeps up to " + std::to_string(std::lround(milliseconds))
                    + " ms of it for a late reader");
        }
        self->state_.suspended = pa_stream_is_suspended(stream) > 0;
        self->publishState();
        self->askFragment();
    }
    if (PA_STREAM_IS_GOOD(state) || self->state_.ended)
        return;
    self->state_.ended = true;
    self->publishState();
    if (self->onEnded_)
        self->onEnded_();
}

void PulseRecordStream::suspendedChanged(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    self->state_.suspended = pa_stream_is_suspended(stream) > 0;
    self->publishState();
}

void PulseRecordStream::readable(pa_stream* stream, std::size_t readableBytes, void* userdata)
{
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const std::size_t frameBytes = sizeof(float) * self->channels_;
    const void* data = nullptr;
    std::size_t bytes = 0;
    bool wrote = false;
    // Takes the pieces that make up what libpulse says is readable, and no more: each libpulse
    // call costs a getpid for its fork check, so neither a readable-size query between the pieces
    // nor a last peek that would find nothing.
    std::size_t left = readableBytes;
    while (left > 0 && pa_stream_peek(stream, &data, &bytes) >= 0 && bytes > 0) {
        // A hole (no data for a stretch) is silence.
        const std::size_t frames = bytes / frameBytes;
        for (const Reader& reader : self->readers_) {
            Feed& feed = *reader.feed;
            feed.overflowFrames += frames - feed.ring->write(static_cast<const float*>(data), frames);
        }
        pa_stream_drop(stream);
        wrote = true;
        left -= std::min(bytes, left);
    }
    if (!wrote)
        return;
    for (const Reader& reader : self->readers_)
        if (reader.onData)
            reader.onData();
}

} // namespace tandrel
