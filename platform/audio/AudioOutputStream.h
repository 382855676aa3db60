#pragma once

#include "core/Result.h"
#include "platform/audio/AudioTypes.h"

#include <cstdint>
#include <functional>

namespace tandrel {

// A pull-model player on one output device: once started, the device's render thread calls the
// render callback for every cycle with the number of frames it wants and the buffers to fill, in
// the stream's format (one buffer per channel for a non-interleaved format). The stream converts
// to the device's own rate; the callback always sees the stream's rate.
//
// A change in the output chain (the device vanishing, its format changing) stops the stream and
// notifies the configuration observers on the thread that noticed it; start() may then be
// called again.
//
// Threads: setDevice, setSource, start, stop and the observer calls from any thread (not from
// the render callback, except stop()); isRunning any thread, wait-free. stop() returns once no
// render call is under way, unless it is called from the render callback itself.
class AudioOutputStream {
public:
    // Real-time: must not block, allocate or log. A status other than 0 renders silence.
    using RenderCallback = std::function<AudioStatus(std::uint32_t frameCount, AudioBufferList output)>;
    using ObserverID = std::uint64_t;

    virtual ~AudioOutputStream() = default;

    // Routes the stream to a device; rejected with kAudioStatusBadDevice for an object that is
    // not a live output device, and with kAudioStatusIllegalOperation while running.
    virtual AudioStatus setDevice(AudioObjectID device) = 0;
    virtual AudioObjectID device() const = 0;
    // The render source and its format; kAudioStatusIllegalOperation while running.
    virtual AudioStatus setSource(const StreamFormat& format, RenderCallback render) = 0;
    virtual Status start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // How much audio the device keeps written ahead of what it plays. Any time; a running stream
    // changes at once.
    enum class WriteAhead {
        perCycle, // refilled every device cycle: the shortest delay
        batches, // refilled about every 40 ms, for an output whose delay is long anyway: fewer wake-ups
        player, // half a second and more in hand, as a media player keeps: a busy machine does not starve it
    };
    virtual void setWriteAhead(WriteAhead writeAhead) = 0;
    // The frames, at the stream's rate, that the current write-ahead adds on average, against a
    // stream written per cycle, to the delay of audio from a source that holds its level before
    // each request (a cushion) and is drained a request at a time; 0 before the source's format
    // is set, and for a device that pulls every cycle whatever is asked.
    virtual std::uint32_t writeAheadDelayFrames() const { return 0; }

    virtual ObserverID addConfigurationObserver(std::function<void()> observer) = 0;
    virtual void removeConfigurationObserver(ObserverID observer) = 0;
};

} // namespace tandrel
