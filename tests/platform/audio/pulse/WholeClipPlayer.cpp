/*
 * Hands a clip to a PulseAudio server in full while the stream is corked, checks that the server
 * holds all of it, and lets it play only later. The constructor goes through mainloop, context,
 * stream, write and timing query in that order, and the first step that fails records its reason
 * and ends the setup. play() then uncorks and drains the same stream. Server answers arrive on the
 * mainloop's thread, so the code holds the mainloop lock around its libpulse calls and gives it up
 * only inside waitLocked().
 */
#include "tests/platform/audio/pulse/WholeClipPlayer.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <thread>

namespace tandrel::testing {

namespace {

// Flags that a server's answer sets; read under the mainloop's lock.
void setFlag(pa_stream*, int success, void* flag) { *static_cast<int*>(flag) = success ? 1 : -1; }

} // namespace

// Reports failure through error_ rather than by throwing, so a half-built object still reaches the
// destructor, which releases whatever was created. Each early return after the lock is taken must
// unlock first, or the mainloop's thread would stay blocked.
WholeClipPlayer::WholeClipPlayer(
    std::span<const float> clip, std::uint32_t rate, std::uint8_t channels, const std::string& sink)
{
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_ || pa_threaded_mainloop_start(mainloop_) < 0) {
        fail("cannot start a mainloop");
        return;
    }
    pa_threaded_mainloop_lock(mainloop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "tandrel test clip player");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        fail("cannot connect to the server");
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }
    // The wait ends on a failed or terminated context too, so a refused connection is reported at
    // once instead of after ten seconds. The state is then read again because the wait being over
    // does not mean READY.
    if (!waitLocked([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))
                              || pa_context_get_state(context_) == PA_CONTEXT_READY; },
            std::chrono::seconds(10))
        || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        fail("the connection to the server never became ready");
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }

    const pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, rate, channels };
    const auto bytes = std::uint32_t(clip.size_bytes());
    // The whole clip fits in the buffer, and the stream would not start on less of it.
    pa_buffer_attr attributes {};
    // A one-second stereo clip at 48000 Hz is 48000 * 2 * 4 = 384000 bytes, and all three fields
    // get that number. The fields set to -1 leave the choice to the server.
    attributes.maxlength = bytes;
    attributes.tlength = bytes;
    attributes.prebuf = bytes;
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    stream_ = pa_stream_new(context_, "whole clip", &spec, nullptr);
    if (!stream_
        || pa_stream_connect_playback(stream_, sink.c_str(), &attributes, PA_STREAM_START_CORKED, nullptr, nullptr)
            < 0) {
        fail("cannot open a stream on " + sink);
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }
    if (!waitLocked([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))
                              || pa_stream_get_state(stream_) == PA_STREAM_READY; },
            std::chrono::seconds(10))
        || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        fail("the stream on " + sink + " never became ready");
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_);
    // The server may grant less than was asked for. A shorter buffer could not take the clip in
    // one write, so this is refused before anything is written.
    if (!granted || granted->tlength < bytes || pa_stream_writable_size(stream_) < bytes) {
        fail("the server grants " + std::to_string(granted ? granted->tlength : 0) + " bytes of buffer, not the clip's "
            + std::to_string(bytes));
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }
    if (pa_stream_write(stream_, clip.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        fail("cannot write the clip");
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }
    // The server's own count of what it holds, asked after the write: the whole clip.
    int updated = 0;
    pa_operation* update = pa_stream_update_timing_info(stream_, setFlag, &updated);
    if (update)
        pa_operation_unref(update);
    // updated stays 0 until setFlag runs, then turns 1 or -1, so a refusal also ends the wait;
    // only 1 lets the timing be read.
    const bool answered = update && waitLocked([&] { return updated != 0; }, std::chrono::seconds(10));
    const pa_timing_info* timing = answered && updated > 0 ? pa_stream_get_timing_info(stream_) : nullptr;
    // A corrupt index cannot be trusted for the subtraction below. With valid ones, write minus
    // read is what is queued: 384000 for the clip above, since a corked stream has consumed
    // nothing.
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
        fail("the server never told what it holds");
    else if (timing->write_index - timing->read_index != std::int64_t(bytes))
        fail("the server holds " + std::to_string(timing->write_index - timing->read_index)
            + " bytes before the start, not the clip's " + std::to_string(bytes));
    pa_threaded_mainloop_unlock(mainloop_);
}

// Stream goes before context, and both under the lock. The lock must be released before the stop,
// which joins the mainloop's thread: that thread needs the lock to finish.
WholeClipPlayer::~WholeClipPlayer()
{
    if (!mainloop_)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

// After a failed setup stream_ may be null, so an earlier error returns before it is touched and
// beforeStart is not called. Otherwise beforeStart runs with the mainloop lock held, directly
// before the uncork request.
bool WholeClipPlayer::play(const std::function<void()>& beforeStart, std::chrono::milliseconds limit)
{
    if (!error_.empty())
        return false;
    pa_threaded_mainloop_lock(mainloop_);
    beforeStart();
    int uncorked = 0;
    int drained = 0;
    // The server takes these in order: the drain is answered once the clip has played out.
    pa_operation* cork = pa_stream_cork(stream_, 0, setFlag, &uncorked);
    pa_operation* drain = pa_stream_drain(stream_, setFlag, &drained);
    for (pa_operation* operation : { cork, drain })
        if (operation)
            pa_operation_unref(operation);
    // Waiting for the drain alone is enough: its answer follows the uncork's, so both flags are
    // set by then. A refusal also makes drained nonzero, which is why the signs are checked
    // separately below.
    bool played = cork && drain && waitLocked([&] { return drained != 0; }, limit);
    if (!cork || !drain)
        fail("cannot start the stream");
    else if (!played)
        fail("the clip did not play out within " + std::to_string(limit.count()) + " ms");
    else if (uncorked < 0 || drained < 0) {
        fail("the server refused to start or drain the stream");
        played = false;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return played;
}

// Later failures are often consequences of the first, so they are dropped. The context's last
// error text is appended when there is one; before a context exists, the message stands alone.
void WholeClipPlayer::fail(const std::string& what)
{
    if (!error_.empty())
        return;
    error_ = what;
    if (context_ && pa_context_errno(context_) != 0)
        error_ += std::string(": ") + pa_strerror(pa_context_errno(context_));
}

// Must be called with the lock held once, and returns with it held in both outcomes. done is
// evaluated under the lock, and before the deadline, so a condition that already holds succeeds
// without a sleep.
bool WholeClipPlayer::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Polled: the answers come on the mainloop's thread, which needs the lock released.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pa_threaded_mainloop_unlock(mainloop_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(mainloop_);
    }
    return true;
}

} // namespace tandrel::testing
