#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/audio/AudioContinuity.h"
#include "platform/audio/PulseRecordStream.h"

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
// runs the due cycles instead. So the clock costs no wake-up of its own while audio flows, and
// none per cycle; while it runs it asks the connection to batch its reads.
//
// A late reader is not a stopped source. A cycle waits while a stream that the server is still
// feeding (see PulseRecordStream::Feed) lacks its frames, and the clock then catches up on every
// cycle it owes, however late: nothing the server holds for us is skipped or padded. Only a
// stream that the server no longer feeds (suspended, corked, ended) and that ran dry counts as
// silent, and a stream that sends nothing for a second although fed is given up on, with a log
// line. Each stream is primed with a cushion before it counts, so that streams that the server
// delivers in bursts mix without waiting; a stream cut back is one that stays ahead of the clock
// for a whole drift window (its rate runs faster than the monotonic clock). Each stretch filled
// or cut is counted in continuity() and logged. With no channels, the IO procs are called with
// no input.
//
// Threads: made, used and destroyed holding the mainloop lock (dataArrived and the timer run on
// the mainloop thread). IO procs run on their queues (without one: on the mainloop thread), each
// call checking that its proc is still started; stop() does not wait for calls already posted.
// isRunning() and continuity(): any thread.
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

    void setFeeds(std::vector<std::shared_ptr<PulseRecordStream::Feed>> feeds);
    void setIOProcs(std::vector<std::shared_ptr<IOProc>> procs);
    void start();
    void stop();
    // A record stream has written into its ring: runs the cycles due by now.
    void dataArrived();
    // Started and not stopped: while it runs, IO calls that pause are late, not ended (it runs
    // silent cycles itself once its streams are starved).
    bool isRunning() const;
    const AudioContinuity& continuity() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace tandrel
