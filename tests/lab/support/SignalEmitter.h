#pragma once

#include "capture/DSPProcessor.h"
#include "tests/lab/support/ToneSignal.h"
#include "transmitter/AirPlayTransmitter.h"

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace tandrel::lab {

// The capture's emission thread: from frame 0 of `signal` (silence after its end), one DSP quantum
// to the transmitter per 352 frames of real time, until destroyed. The tone may be cut short while
// it runs (endToneAt), for a test that learns only mid-stream where it must end.
class SignalEmitter {
public:
    SignalEmitter(AirPlayTransmitter& transmitter, DSPProcessor& dsp, const ToneSignal& signal)
        : toneEnd_(toneEndFrame(signal))
        , thread_([this, &transmitter, &dsp, signal](const std::stop_token& stop) {
            run(stop, transmitter, dsp, signal);
        })
    {
    }

    static std::uint64_t toneEndFrame(const ToneSignal& signal);
    // Silence from `frame` on; a frame already emitted stays as it went out.
    void endToneAt(std::uint64_t frame) { toneEnd_.store(frame); }
    // Frames handed to the transmitter so far.
    std::uint64_t framesEmitted() const { return emitted_.load(); }
    // The longest this thread woke after a quantum was due, and the longest the transmitter held
    // it in one call: which of the two made a stall the transmitter saw. Microseconds.
    std::int64_t longestLateWakeUs() const { return longestLateWake_.load(); }
    std::int64_t longestCallUs() const { return longestCall_.load(); }

private:
    void run(const std::stop_token& stop, AirPlayTransmitter& transmitter, DSPProcessor& dsp, const ToneSignal& signal);

    std::atomic<std::uint64_t> toneEnd_;
    std::atomic<std::uint64_t> emitted_ { 0 };
    std::atomic<std::int64_t> longestLateWake_ { 0 };
    std::atomic<std::int64_t> longestCall_ { 0 };
    std::jthread thread_; // last: it uses the members above
};

} // namespace tandrel::lab
