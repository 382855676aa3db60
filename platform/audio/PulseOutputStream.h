#pragma once

#include "platform/audio/AudioOutputStream.h"
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pa_stream;

namespace tandrel {

class PulseConnection;

// A playback stream of the sound server on one chosen sink, pulled by the server's write requests:
// the render callback runs on the mainloop thread, with the mainloop lock held, and must neither
// block nor call the audio hardware. The stream is never moved: when its sink vanishes or is
// suspended the server ends it, the stream stops and the configuration observers are told on the
// backend's event queue.
//
// Threads: as AudioOutputStream. stop() takes the mainloop lock, so it returns once no render call
// is under way; from inside the render callback it only marks the stream stopped.
class PulseOutputStream final : public AudioOutputStream, public std::enable_shared_from_this<PulseOutputStream> {
public:
    // The sink name of a live output device, or none.
    using SinkResolver = std::function<std::optional<std::string>(AudioObjectID)>;

    // `feeding` is the connection whose reads feed the stream (the capture's): a stream refilled
    // every cycle keeps its read batching off while it plays.
    PulseOutputStream(std::shared_ptr<const PulseConnection> connection,
        std::shared_ptr<const PulseConnection> feeding, SinkResolver resolver,
        std::shared_ptr<DispatchQueue> eventQueue);
    ~PulseOutputStream() override;

    AudioStatus setDevice(AudioObjectID device) override;
    AudioObjectID device() const override;
    AudioStatus setSource(const StreamFormat& format, RenderCallback render) override;
    Status start() override;
    void stop() override;
    bool isRunning() const override;
    void setWriteAhead(WriteAhead writeAhead) override;
    std::uint32_t writeAheadDelayFrames() const override;
    ObserverID addConfigurationObserver(std::function<void()> observer) override;
    void removeConfigurationObserver(ObserverID observer) override;

    // How often the server found the stream's buffer empty while it played, since it was made.
    std::uint64_t underruns() const { return underruns_.load(); }
    // What the server granted the ready stream, in frames: how far it keeps the stream written
    // ahead, its buffer and the sink's latency for it together, and what it asks for at a time.
    // Waits for the server's answer; none before the stream is ready, or from a render call.
    struct Granted {
        std::uint32_t aheadFrames = 0;
        std::uint32_t requestFrames = 0;
    };
    std::optional<Granted> granted() const;

private:
    static void stateChanged(pa_stream* stream, void* userdata);
    static void writable(pa_stream* stream, std::size_t bytes, void* userdata);
    static void ranDry(pa_stream* stream, void* userdata);
    void setPromptService(bool prompt);
    // A ready stream: the sizes and the service that writing ahead or not asks for.
    void applyWriteAheadLocked();
    void renderInto(std::size_t bytes);
    void teardownLocked();
    void tellObservers();

    const std::shared_ptr<const PulseConnection> connection_;
    const std::shared_ptr<const PulseConnection> feeding_;
    const SinkResolver resolver_;
    const std::shared_ptr<DispatchQueue> eventQueue_;

    // Guarded by the mainloop lock.
    AudioObjectID device_ = kAudioObjectUnknown;
    std::string sinkName_;
    std::optional<StreamFormat> format_;
    RenderCallback render_;
    pa_stream* stream_ = nullptr;
    std::vector<float> storage_; // render buffers; sized by start() so a render never allocates
    std::vector<float> interleaved_;
    std::vector<AudioBuffer> buffers_;
    std::uint32_t capacityFrames_ = 0;
    bool ready_ = false; // the stream reached the server's sink: its loss is a change of the chain
    WriteAhead writeAhead_ = WriteAhead::perCycle;
    bool promptService_ = false; // the connection serves our write requests without batching
    std::atomic<std::uint64_t> underruns_ { 0 };
    std::atomic<bool> running_ { false };

    std::mutex observersLock_;
    std::map<ObserverID, std::function<void()>> observers_;
    ObserverID nextObserver_ = 1;
};

} // namespace tandrel
