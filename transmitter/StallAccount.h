#pragma once

#include "transmitter/StreamPreRoll.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// What one flush and re-anchoring cost, told in one line: why the stream fell out of step, the
// audio dropped until it went on, the silence the receivers play across it, and what each side's
// FLUSH gave. A plain value; the transmitter keeps it under its lock.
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
    void open(UnixSeconds now, const RTPStreamClock& clock);
    // A quantum that did not go out: it triggered the flush or came while it ran.
    void dropQuantum() { ++droppedQuanta_; }
    // The line, once the flush of `flushed` (the pre-roll's first position) has re-anchored `clock`.
    std::string close(const RTPStreamClock& clock, RTPPosition flushed, const std::vector<Side>& sides) const;

private:
    UnixSeconds sinceLastQuantum_ {};
    UnixSeconds drift_ {};
    UnixSeconds audioEnd_ {}; // when the last audio sent before it plays out
    std::uint64_t droppedQuanta_ = 0;
};

} // namespace tandrel
