#pragma once

#include "platform/audio/AudioContinuity.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/clock/MonotonicClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tandrel {

class PulseConnection;

// The IO clock of one capture, driven by the data it reads. Each fragment a record stream delivers
// (dataArrived) runs the cycles of `cycleFrames` frames that have fallen due on the monotonic clock
// at the capture's nominal rate: each cycle mixes what the streams have delivered, and the cycles
// of one event go to every started IO proc as one task on its queue. When no fragment has run a
// cycle for the mainloop's read batch window and 10 ms (40 ms: nothing heard, no input at all, a
// stalled server, a batch of reads that found nothing), a timer of the mainloop runs the due cycles
// instead, from the streams' cushions. So the clock costs no wake-up of its own while audio flows,
// and none per cycle; while it runs it asks the connection to batch its reads.
//
// A late reader is not a stopped source. A cycle waits while a stream that the server is still
// feeding (see PulseRecordStream::Feed) lacks its frames, and the clock then catches up on every
// cycle it owes, however late: nothing the server holds for us is skipped or padded. Only a stream
// that the server no longer feeds (suspended, corked, ended) and that ran dry counts as silent, and
// a stream that sends nothing for a second although fed is given up on, with a log line. A run
// 200 ms or more after the last one is a held thread (the process stopped), not a late server: what
// the reads after it do not bring back, once they stop catching up, is given up on at once and
// counted as lost to the hold. Each stream is primed with a cushion before it counts, so that
// streams that the server delivers in bursts mix without waiting: it counts from the cycle after
// which it still holds that cushion once every cycle due by then has run (a capture that joins a
// running stream between two batches would otherwise spend it on the cycles owed at once). A stream
// cut back is one that stays ahead of the clock for a whole drift window (its rate runs faster than
// the monotonic clock). Each stretch filled or cut is counted in continuity() and logged. With no
// channels, the IO procs are called with no input.
//
// Threads: made, used and destroyed holding the mainloop lock (dataArrived and the timer run on the
// mainloop thread; with a Host of the caller's, wherever that host says). IO procs run on their
// queues (without one: on the mainloop thread; a queue of the connection's runs them on the
// mainloop thread too, right after the read, outside the lock), each call checking that its proc is
// still started; stop() does not wait for calls already posted. isRunning() and continuity(): any
// thread.
class PulseCaptureClock {
public:
    struct IOProc {
        IOProcID id = kInvalidIOProcID;
        std::shared_ptr<DispatchQueue> queue;
        IOProcBlock block;
        std::atomic<bool> started { false };
    };

    // What the clock needs of the loop it runs on: the time, one timer, and the capture's start
    // and end (the connection's batched reads and audio priority), and whether its reads must not
    // wait for a batch (a shortened cycle). Called under the mainloop lock.
    class Host {
    public:
        virtual ~Host() = default;
        virtual MonotonicTime now() const = 0;
        // What the timer calls; set once, before it is first armed.
        virtual void setTimerAction(std::function<void()> action) = 0;
        // Calls the action once at `at`, in place of any time armed before.
        virtual void armTimer(MonotonicTime at) = 0;
        virtual void cancelTimer() = 0;
        virtual void captureStarted() = 0;
        virtual void captureStopped() = 0;
        // Between captureStarted and captureStopped, and each time it changes.
        virtual void setReadsPromptly(bool prompt) = 0;
    };

    // `connection` outlives the clock. `fragmentFrames`: the fragment the record streams ask for
    // (see PulseAudioHardware).
    PulseCaptureClock(const PulseConnection& connection, double sampleRate, std::uint32_t channels,
        std::uint32_t cycleFrames, std::uint32_t fragmentFrames);
    // On a loop of the caller's (a virtual clock).
    PulseCaptureClock(std::unique_ptr<Host> host, double sampleRate, std::uint32_t channels, std::uint32_t cycleFrames,
        std::uint32_t fragmentFrames);
    // What record streams opened from now on ask for: as many cycles as at construction.
    std::uint32_t fragmentFrames() const;
    // The IO cycle from the next one on, at most the cycle it was made with. A shortened cycle is
    // read promptly: its IO calls come every cycle, not every read batch.
    void setCycleFrames(std::uint32_t cycleFrames);
    std::uint32_t cycleFrames() const;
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
