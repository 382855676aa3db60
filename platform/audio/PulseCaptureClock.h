#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/audio/FrameRing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandrel {

class PulseConnection;

// The IO clock of one capture, driven by the data it reads. Each fragment a record stream
// delivers (dataArrived) runs the cycles of `cycleFrames` frames that have fallen due on the
// monotonic clock at the capture's nominal rate: each cycle mixes what the streams have delivered,
// and the cycles of one event go to every started IO proc as one task on its queue. When no
// fragment has run a cycle for 50 ms (a fragment, or the mainloop's read batch window when
// longer, and 10 ms: nothing heard, no input at all, a stalled server), a timer of the mainloop
// runs the due cycles instead, on what the cushions hold. So the clock costs no wake-up of its own while audio flows, and none per
// cycle; while it runs it asks the connection to batch its reads.
//
// Each stream is primed with a cushion before it counts and trimmed back to it when it runs
// ahead, so streams that the server delivers in bursts mix without gaps; a stream that runs dry
// is silent until primed again. With no channels, the IO procs are called with no input.
//
// Threads: made, used and destroyed holding the mainloop lock (dataArrived and the timer run on
// the mainloop thread). IO procs run on their queues (without one: on the mainloop thread), each
// call checking that its proc is still started; stop() does not wait for calls already posted.
class PulseCaptureClock {
public:
    struct IOProc {
        IOProcID id = kInvalidIOProcID;
        std::shared_ptr<DispatchQueue> queue;
        IOProcBlock block;
        std::atomic<bool> started { false };
    };

    // `connection` outlives the clock.
    PulseCaptureClock(const PulseConnection& connection, double sampleRate, std::uint32_t channels,
        std::uint32_t cycleFrames);
    // The fragment to ask of the record streams: two cycles, so that where the players' latency
    // lets the server deliver that seldom, each fragment wakes the mainloop once and makes one
    // task of two IO calls. (20 ms of capture delay more than one cycle; the sink's own latency
    // decides when the players set it lower.)
    std::uint32_t fragmentFrames() const;
    ~PulseCaptureClock();
    PulseCaptureClock(const PulseCaptureClock&) = delete;
    PulseCaptureClock& operator=(const PulseCaptureClock&) = delete;

    void setRings(std::vector<std::shared_ptr<FrameRing>> rings);
    void setIOProcs(std::vector<std::shared_ptr<IOProc>> procs);
    void start();
    void stop();
    // A record stream has written into its ring: runs the cycles due by now.
    void dataArrived();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace tandrel
