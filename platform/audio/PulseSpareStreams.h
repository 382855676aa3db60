#pragma once

#include "platform/audio/PulseRecordStream.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace tandrel {

class PulseConnection;

// Record streams that the last capture reading them let go of while the server still runs them,
// kept a moment for a capture that wants the same one. PipeWire takes 100 ms and more to start a
// record stream (its session manager links it first), and a capture built right after another
// went (a calibration's isolation left after a failure) would begin with that much silence;
// PipeWire also keeps a sink input's monitor stream through the input's moves, so a stream kept
// here may still serve after one (PulseAudio ends it, and an ended stream is dropped).
//
// Threads: everything under the mainloop lock; streams go after `life` on a mainloop timer.
class PulseSpareStreams {
public:
    PulseSpareStreams(const PulseConnection& connection, std::chrono::milliseconds life);
    ~PulseSpareStreams();
    PulseSpareStreams(const PulseSpareStreams&) = delete;
    PulseSpareStreams& operator=(const PulseSpareStreams&) = delete;

    // Keeps a stream under its capture key; one that has ended is dropped.
    void keep(const std::string& key, std::shared_ptr<PulseRecordStream> stream);
    // The stream kept under `key`, if one still runs.
    std::shared_ptr<PulseRecordStream> take(const std::string& key);
    void clear();
    std::size_t size() const { return spares_.size(); }

private:
    struct Spare {
        std::shared_ptr<PulseRecordStream> stream;
        pa_usec_t until = 0;
    };
    static void expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
    void arm();

    const PulseConnection& connection_;
    const pa_usec_t life_;
    std::map<std::string, Spare> spares_;
    pa_time_event* timer_ = nullptr;
};

} // namespace tandrel
