#pragma once

#include "platform/audio/AudioHardware.h"
#include "platform/audio/FrameRing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel {

// The IO clock of one capture: a thread of ours that, once per cycle of `cycleFrames` frames at
// the capture's rate, mixes what its record streams have delivered and calls the started IO procs
// with it. Each stream is primed with a cushion before it counts and trimmed back to it when it
// runs ahead, so streams that the server delivers in bursts mix without gaps; a stream that runs
// dry is silent until primed again. With no channels, the IO procs are called with no input.
//
// Threads: setRings, setIOProcs, start and stop from any thread, take `lock`; the clock thread
// ("PulseCapture") mixes and calls the IO procs on their queues, synchronously, without `lock`.
// stop() does not wait for a call under way; the thread ends on its own.
class PulseCaptureClock {
public:
    struct IOProc {
        IOProcID id = kInvalidIOProcID;
        std::shared_ptr<DispatchQueue> queue;
        IOProcBlock block;
        std::atomic<bool> started { false };
    };

    PulseCaptureClock(double sampleRate, std::uint32_t channels, std::uint32_t cycleFrames);
    ~PulseCaptureClock();
    PulseCaptureClock(const PulseCaptureClock&) = delete;
    PulseCaptureClock& operator=(const PulseCaptureClock&) = delete;

    void setRings(std::vector<std::shared_ptr<FrameRing>> rings);
    void setIOProcs(std::vector<std::shared_ptr<IOProc>> procs);
    void start();
    void stop();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace tandrel
