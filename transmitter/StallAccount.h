#pragma once

#include "transmitter/StreamPreRoll.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel {

// What one flush and re-anchoring cost, told in one line: why the stream fell out of step, the
// audio dropped (while the flush ran, and the backlog a stalled capture delivers after it), the
// silence the receivers play across it, and what each side's FLUSH gave. Opened and closed under
// the transmitter's lock; quanta are counted from the sending thread, the line is read on another.
class StallAccount {
public:
    struct Side {
        enum class Result { flushed, failed, notConnected };
        std::string role; // "LEFT"
        std::string name;
        Result result = Result::flushed;
        std::string error; // failed: what the session said
    };

    // The stream fell out of step at `now`, before the flush moves its positions.
    StallAccount(UnixSeconds now, const RTPStreamClock& clock);
    // A quantum that did not go out: it triggered the flush, came while it ran, or came ahead of
    // the clock after it.
    void dropQuantum() { droppedQuanta_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t droppedQuanta() const { return droppedQuanta_.load(std::memory_order_relaxed); }
    // The flush of `flushed` (the position FLUSH named, StreamPreRoll::flushNamed) has re-anchored
    // `clock`.
    void close(const RTPStreamClock& clock, RTPPosition flushed, std::vector<Side> sides);
    // The line, with the quanta dropped so far; after close().
    std::string line() const;

private:
    UnixSeconds sinceLastQuantum_ {};
    UnixSeconds drift_ {};
    UnixSeconds audioEnd_ {}; // when the last audio sent before it plays out
    UnixSeconds resumes_ {}; // when the first real audio after it plays
    RTPPosition flushed_ {};
    std::vector<Side> sides_;
    std::atomic<std::uint64_t> droppedQuanta_ { 0 };
};

} // namespace tandrel
