#pragma once

#include "platform/audio/FrameRing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_stream;

namespace tandrel {

class PulseConnection;

// One record stream of the sound server in 32-bit float at a chosen rate and channel count,
// feeding a FrameRing per reader: either a source (a microphone, a sink's monitor) or, with a
// sink input given, the monitor of that one sink input (what one application plays, wherever it
// plays). Captures that want the same audio read one stream: one that takes over from another
// hears on at once, where a new stream would take PipeWire 100 ms and more to start.
// The server converts to our format. The server sends a fragment at a time, and the read callback
// takes everything readable at once: one wake-up per fragment. A shared stream asks for the
// shortest fragment its readers want: a reader on short IO cycles (a calibration's isolation) that
// joins a stream opened for long ones would otherwise get its audio in the long fragments.
//
// Threads: made, used and destroyed on any thread holding the mainloop lock; its callbacks run on
// the mainloop thread. `onEnded` is called there once, when the server ends or refuses the stream.
class PulseRecordStream {
public:
    // What the stream hands one reader: the frames read, and whether the server is sending more.
    // A stream whose source is suspended, whose sink input is corked, or that has ended sends
    // nothing until that changes; any other stream that is short of frames is only late.
    // Fields other than the ring: mainloop lock.
    struct Feed {
        std::shared_ptr<FrameRing> ring;
        bool ended = false;
        bool suspended = false;
        bool corked = false;
        // Frames that did not fit into the ring (a reader that stalled for a second).
        std::uint64_t overflowFrames = 0;

        bool isDelivering() const { return !ended && !suspended && !corked; }
    };

    struct Options {
        std::string sourceName;
        std::optional<std::uint32_t> monitoredSinkInput;
        double sampleRate = 48000;
        std::uint32_t channels = 2;
        std::uint32_t fragmentFrames = 960;
        std::function<void()> onEnded;
    };

    // None when libpulse refuses the stream at once (the reason is in the context's error).
    static std::unique_ptr<PulseRecordStream> open(const PulseConnection& connection, Options options);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // A reader: a feed with a ring of its own, fed from now on, and `onData`, called on the
    // mainloop thread after each read that wrote into it; it wants fragments of `fragmentFrames`.
    std::shared_ptr<Feed> addReader(std::function<void()> onData, std::uint32_t fragmentFrames);
    void setFragmentWanted(const std::shared_ptr<Feed>& feed, std::uint32_t fragmentFrames);
    void removeReader(const std::shared_ptr<Feed>& feed);
    bool hasReaders() const { return !readers_.empty(); }
    bool hasEnded() const { return state_.ended; }
    // It ended after the server had started it, rather than refusing it.
    bool endedAfterStarting() const { return state_.ended && started_; }
    // The monitored sink input is corked (the owner reads that from the server).
    void setCorked(bool corked);

private:
    PulseRecordStream() = default;
    static void stateChanged(pa_stream* stream, void* userdata);
    static void readable(pa_stream* stream, std::size_t readableBytes, void* userdata);
    static void suspendedChanged(pa_stream* stream, void* userdata);
    // Hands the stream's ended, suspended and corked state on to every reader.
    void publishState();
    // Asks the server for the fragment the readers want, once the stream is ready.
    void askFragment();

    struct Reader {
        std::shared_ptr<Feed> feed;
        std::function<void()> onData;
        std::uint32_t fragmentFrames = 0;
    };

    pa_stream* stream_ = nullptr;
    std::uint32_t rate_ = 48000;
    std::uint32_t channels_ = 2;
    std::uint32_t fragmentFrames_ = 0; // the readers' shortest (the last ones' while it has none); mainloop lock
    std::uint32_t askedFrames_ = 0; // what the server was asked for last; mainloop lock
    std::vector<Reader> readers_; // mainloop lock
    std::function<void()> onEnded_;
    bool started_ = false; // mainloop lock
    Feed state_; // the stream's own state, without a ring; mainloop lock
};

} // namespace tandrel
