#pragma once

#include "platform/clock/MonotonicClock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tandrel {

// Counts the stretches of silence put into a stream of audio and of audio thrown away from it,
// for telemetry, and logs them: at most one summary line a second, so that a stalled machine
// does not flood the log. A stretch that happens within a second of the last line is logged with
// the next record() or flush() a second on.
//
// Threads: any; a mutex guards the counts (taken a few times a second at most while audio flows
// without fault: only record() and flush() take it, and only where a stretch happened or is owed).
class AudioContinuity {
public:
    struct Counts {
        std::uint64_t insertedStretches = 0;
        std::uint64_t insertedFrames = 0;
        std::uint64_t droppedStretches = 0;
        std::uint64_t droppedFrames = 0;
        bool operator==(const Counts&) const = default;
    };
    enum class Kind { inserted, dropped };
    using Log = std::function<void(const std::string& line)>;
    using Now = std::function<MonotonicTime()>;

    // `subject` begins each line ("Capture"); `rate` turns frames into milliseconds.
    AudioContinuity(std::string subject, double rate, Log log, Now now = [] { return MonotonicClock::now(); });

    // `frames` of silence inserted, or of audio dropped, for `reason`. `extends`: the stretch goes
    // on from the last one of this kind (the frames add up, the stretch is not counted again).
    void record(Kind kind, std::uint64_t frames, const char* reason, bool extends = false);
    // Logs what was recorded and not yet logged, once a second has passed since the last line.
    void flush();
    Counts counts() const;

private:
    void logLocked(MonotonicTime now);

    const std::string subject_;
    const double rate_;
    const Log log_;
    const Now now_;
    mutable std::mutex lock_;
    Counts total_;
    Counts unlogged_;
    const char* insertedReason_ = "";
    const char* droppedReason_ = "";
    std::optional<MonotonicTime> lastLine_;
};

} // namespace tandrel
